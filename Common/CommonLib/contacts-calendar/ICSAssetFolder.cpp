#include "contacts-calendar/ICSAssetFolder.h"

#include <sstream>

#include <boost/make_shared.hpp>
#include <strings.h>
#include <unistd.h>

#include "assets/AssetBases.h"
#include "contacts-calendar/ICSAssets.h"
#include "core/ErrorLogFile.h"
#include "core/KVAppInfo.h"
#include "core/KVFileSystem.h"
#include "core/Limits.h"
#include "core/RunFolder.h"
#include "core/StringUtilities.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

namespace {

// RFC 5545 requires every calendar to name the product that made it.
std::string CalendarHeader() {
    boost::shared_ptr<IAppInfo> info = GetAppInfoHolder();
    const std::string product = info ? info->GetProductName() : std::string("Velquist");
    const std::string version = info ? info->GetVersion() : std::string(VELQUIST_VERSION);
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//" + product + "//" + product + " " + version + "//EN\r\n";
}

const char kCalendarFooter[] = "END:VCALENDAR\r\n";
const char kCalendarEnd[] = "END:VCALENDAR";

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && strcasecmp(text.c_str() + text.size() - suffix.size(), suffix.c_str()) == 0;
}

// Makes the single file an open calendar that new items continue: a new file
// gets the header; an existing one loses its closing END:VCALENDAR line, so a
// folder written again stays one well-formed calendar. The file is only cut
// short, never written anew: a rewrite that failed halfway would lose every
// event already in it.
bool OpenSingleFileCalendar(const std::string& path, ICalZoneUse& zones) {
    if (IsMissingOrEmptyFile(path)) return AppendToFile(path, CalendarHeader());
    // Read and cut through one descriptor: what is cut is what was read.
    KVFileSystem::FileDescriptor file = KVFileSystem::OpenFile(path, KVFileSystem::FileOpening::kExistingFile);
    if (!file) return false;
    std::string text;
    if (!ReadWholeOpenFile(file.Get(), path, VelquistLimits::kMaxCalendarFileBytes, "ICSAsset", "calendar", text))
        return false;
    zones.AddDefined(text);
    const std::string::size_type end = text.find_last_not_of("\r\n \t");
    const std::string trimmed = end == std::string::npos ? std::string() : text.substr(0, end + 1);
    if (!EndsWithNoCase(trimmed, kCalendarEnd)) return true;  // still open: continue it
    const off_t length = static_cast<off_t>(trimmed.size() - (sizeof kCalendarEnd - 1));
    return ::ftruncate(file.Get(), length) == 0;
}

}  // namespace

ICSAssetFolder::ICSAssetFolder(const std::string& path, const boost::weak_ptr<IAssetStore>& store,
                               const boost::weak_ptr<IAssetFolderMutable>& parent, bool singleFile,
                               int defaultFolderFlag, bool taskFolder)
    : AssetFolderBase(std::wstring(), path, store, parent, defaultFolderFlag),
      m_singleFile(singleFile),
      m_taskFolder(taskFolder) {
    SetFolderType(taskFolder ? FolderTypeTasks : FolderTypeCalendar);
}

bool ICSAssetFolder::ShouldHandleThisFile(const fs::path& path) { return HasExtensionNoCase(path.string(), ".ics"); }

bool ICSAssetFolder::IsItemFile(const fs::path& path) {
    return ShouldHandleThisFile(path) && IsVisibleExistingEntry(path);
}

int ICSAssetFolder::LoadContents() {
    boost::recursive_mutex::scoped_lock lock(FolderMutex());
    const int64_t count =
        CountDirectoryItems(GetStoragePath(), [this](const fs::path& path) { return IsItemFile(path); });
    SetAssetCount(count);
    if (count >= 1) SetFolderType(m_taskFolder ? FolderTypeTasks : FolderTypeCalendar);
    return 0;
}

std::string ICSAssetFolder::ItemPath(const std::wstring& fileName) const {
    return (fs::path(GetStoragePath()) / WideToPathString(fileName)).string();
}

std::wstring ICSAssetFolder::MapFileName(const boost::shared_ptr<IAsset>& asset) {
    std::wstring name = m_singleFile ? GetDisplayName(true) : (asset ? asset->GetName() : std::wstring());
    const std::wstring suffix = (m_singleFile ? std::wstring() : L"_" + std::to_wstring(GetAssetCount() + 1)) + L".ics";
    return FitNameBeforeSuffix(MakeSafeFileName(name), suffix) + suffix;
}

std::wstring ICSAssetFolder::MakeUniqueSubFolderName(const std::wstring& name) {
    return MakeUniqueChildFileName(name, std::wstring());
}

std::string ICSAssetFolder::ChildStoragePath(const std::wstring& name) { return DirectoryChildPath(*this, name); }

boost::shared_ptr<IAssetFolderMutable> ICSAssetFolder::CreateAssetFolder(const std::wstring& name, int folderType,
                                                                         const std::string& folderId) {
    boost::shared_ptr<IAssetFolderMutable> self = shared_from_this();
    return CreateDirectoryChildFolder(
        *this, name, folderType, folderId, "ICSAssetFolder : CreateAssetFolder", [&](const std::string& path) {
            return boost::make_shared<ICSAssetFolder>(path, GetStoreWeakPtr(), self, m_singleFile,
                                                      DefaultFolderFlagClear, m_taskFolder);
        });
}

bool ICSAssetFolder::PrepareSingleFile() {
    if (m_singleFileOpen) return true;
    std::string path = ItemPath(MapFileName(boost::shared_ptr<IAsset>()));
    m_singleFileZones = ICalZoneUse();
    if (!OpenSingleFileCalendar(path, m_singleFileZones)) {
        ReportErrorLine("ICSAssetFolder : AddAsset", "cannot prepare the calendar %s", path.c_str());
        return false;
    }
    m_singleFileOpen = true;
    return true;
}

AddAssetResult ICSAssetFolder::AddAsset(boost::shared_ptr<IAsset> asset, boost::shared_ptr<IProgressPresenter>,
                                        boost::shared_ptr<ILogger>, boost::shared_ptr<ICancelable>,
                                        const std::string&) {
    AddAssetResult result;
    result.status = AddAssetStatusNotSupported;
    std::ostringstream converted;
    bool ok = false;
    if (m_taskFolder) {
        boost::shared_ptr<ITaskAsset> task = boost::dynamic_pointer_cast<ITaskAsset>(asset);
        if (!task || task->GetAssetKind() != AssetKindTask) return result;
        ok = task->ConvertToICS(converted, 0, 0);
    } else {
        boost::shared_ptr<ICalendarEventAsset> event = boost::dynamic_pointer_cast<ICalendarEventAsset>(asset);
        if (!event || event->GetAssetKind() != AssetKindCalendarEvent) return result;
        ok = event->ConvertToICS(converted, 0, 0);
    }
    // Nothing reaches the file unless the item converted.
    if (!ok) return result;

    if (m_singleFile && !PrepareSingleFile()) {
        result.status = AddAssetStatusFailed;
        return result;
    }
    std::string path = ItemPath(MapFileName(asset));
    std::string text = converted.str();
    if (!m_singleFile) {
        ICalZoneUse zones;
        zones.AddUsed(text);
        text = CalendarHeader() + zones.TakeMissingComponents() + text + kCalendarFooter;
    }
    if (!AppendToFile(path, text)) {
        ReportErrorLine("ICSAssetFolder : AddAsset", "cannot write %s", path.c_str());
        result.status = AddAssetStatusFailed;
        return result;
    }
    if (m_singleFile) m_singleFileZones.AddUsed(text);
    IncrementAssetCount();
    result.status = AddAssetStatusWritten;
    return result;
}

void ICSAssetFolder::EndAddAssets(boost::shared_ptr<IAssetFolder> source,
                                  boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ILogger> logger) {
    if (m_singleFile && m_singleFileOpen) {
        std::string path = ItemPath(MapFileName(boost::shared_ptr<IAsset>()));
        // The zones follow the events: a calendar's components may come in any
        // order, and the file is only ever extended.
        if (!AppendToFile(path, m_singleFileZones.TakeMissingComponents() + kCalendarFooter))
            ReportErrorLine("ICSAssetFolder : EndAddAssets", "cannot close the calendar in %s", path.c_str());
        m_singleFileOpen = false;
    }
    AssetFolderBase::EndAddAssets(source, presenter, logger);
}

boost::shared_ptr<IAssetIterator> ICSAssetFolder::CreateAssetIterator(int options,
                                                                      boost::shared_ptr<IProgressPresenter> presenter,
                                                                      boost::shared_ptr<ICancelable> cancel,
                                                                      boost::shared_ptr<ILogger> logger) {
    if (options != 0) return boost::shared_ptr<IAssetIterator>();
    boost::shared_ptr<ICSAssetFolder> self = boost::static_pointer_cast<ICSAssetFolder>(shared_from_this());
    return boost::shared_ptr<IAssetIterator>(new ICSAssetFolderIterator(self, presenter, cancel, logger));
}

ICSAssetFolderIterator::ICSAssetFolderIterator(boost::shared_ptr<ICSAssetFolder> folder,
                                               boost::shared_ptr<IProgressPresenter> presenter,
                                               boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<ILogger> logger)
    : DirectoryItemIterator("ICSAssetFolderIterator", folder, presenter, cancel, logger, true), m_folder(folder) {}

boost::shared_ptr<IAsset> ICSAssetFolderIterator::MakeAsset(const std::string& path) {
    if (m_folder->IsTaskFolder()) return boost::shared_ptr<IAsset>(new ICSTaskAsset(path));
    return boost::shared_ptr<IAsset>(new ICSCalendarEventAsset(path));
}

}  // namespace KorvaneMIMEEngineCommon
