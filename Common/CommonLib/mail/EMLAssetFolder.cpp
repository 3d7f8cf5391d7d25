#include "mail/EMLAssetFolder.h"

#include <cerrno>
#include <cstring>

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <unistd.h>

#include "assets/AssetBases.h"
#include "assets/IAssetStore.h"
#include "core/ErrorLogFile.h"
#include "core/KVDataStream.h"
#include "core/KVFileSystem.h"
#include "core/Limits.h"
#include "core/RunFolder.h"
#include "core/StringUtilities.h"
#include "core/WriteInProgress.h"
#include "mail/EMLMessage.h"

namespace fs = boost::filesystem;

namespace KorvaneMIMEEngineCommon {

EMLAssetFolder::EMLAssetFolder(const std::string& storagePath, const boost::weak_ptr<IAssetStore>& store,
                               const boost::weak_ptr<IAssetFolderMutable>& parent, int defaultFolderFlag)
    : AssetFolderBase(std::wstring(), storagePath, store, parent, defaultFolderFlag) {
    SetFolderType(FolderTypeMail);
}

EMLAssetFolder::~EMLAssetFolder() {}

std::string EMLAssetFolder::WritableDirectory() const {
    const std::string own = GetStoragePath();
    if (!own.empty()) return own;
    // The nameless top folder of a store whose directory holds messages itself
    // has no directory of its own; what is written into it goes into the
    // store's directory, never into the process's working directory.
    boost::shared_ptr<IAssetStore> store = GetStore();
    return store ? store->GetPath() : std::string();
}

int EMLAssetFolder::LoadContents() {
    boost::lock_guard<boost::recursive_mutex> lock(FolderMutex());
    SetAssetCount(CountDirectoryItems(GetStoragePath(), [this](const fs::path& path) { return IsItemFile(path); }));
    return 0;
}

boost::shared_ptr<IAssetIterator> EMLAssetFolder::CreateAssetIterator(int options,
                                                                      boost::shared_ptr<IProgressPresenter> presenter,
                                                                      boost::shared_ptr<ICancelable> cancel,
                                                                      boost::shared_ptr<ILogger> logger) {
    if (options != 0) return boost::shared_ptr<IAssetIterator>();
    boost::shared_ptr<EMLAssetFolder> self = boost::dynamic_pointer_cast<EMLAssetFolder>(shared_from_this());
    return boost::make_shared<EMLAssetFolderIterator>(self, presenter, cancel, logger);
}

int EMLAssetFolder::RetrieveAsset(const std::string& path, int, int, boost::shared_ptr<IAsset>& asset) {
    const std::string own = GetStoragePath();
    if (path.compare(0, own.size(), own) != 0) return RetrieveAssetNotFound;
    boost::system::error_code error;
    if (!fs::exists(path, error)) return RetrieveAssetNotFound;
    asset = boost::make_shared<EMLEmailAsset>(path);
    return RetrieveAssetFound;
}

std::wstring EMLAssetFolder::MakeUniqueSubFolderName(const std::wstring& name) {
    return MakeUniqueChildFileName(name, std::wstring());
}

std::string EMLAssetFolder::ChildStoragePath(const std::wstring& name) {
    const std::string directory = WritableDirectory();
    if (directory.empty()) return std::string();
    return (fs::path(directory) / fs::path(WideToPathString(MakeSafeFileName(name)))).string();
}

boost::shared_ptr<IAssetFolderMutable> EMLAssetFolder::CreateAssetFolder(const std::wstring& name, int folderType,
                                                                         const std::string& folderId) {
    const std::wstring safeName = MakeSafeFileName(name);
    boost::lock_guard<boost::recursive_mutex> lock(FolderMutex());
    boost::shared_ptr<IAssetFolderMutable> existing = GetSubFolderMutableByName(safeName);
    if (existing) return existing;

    const std::string path = ChildStoragePath(name);
    if (path.empty()) {
        ReportErrorLine("EMLAssetFolder : CreateAssetFolder", "the folder has no directory");
        return boost::shared_ptr<IAssetFolderMutable>();
    }
    if (!OutputFolderPathFits(path)) {
        ReportErrorLine("EMLAssetFolder : CreateAssetFolder", "%s would lie too deep for its files to be named",
                        path.c_str());
        return boost::shared_ptr<IAssetFolderMutable>();
    }
    // A link (even to a directory) or a file in the way would send the
    // folder's messages somewhere else or nowhere.
    if (!EnsureDirectory(path, false)) {
        ReportErrorLine("EMLAssetFolder : CreateAssetFolder", "%s is not a directory that can be used", path.c_str());
        return boost::shared_ptr<IAssetFolderMutable>();
    }

    boost::shared_ptr<EMLAssetFolder> child = boost::make_shared<EMLAssetFolder>(
        path, GetStoreWeakPtr(), boost::weak_ptr<IAssetFolderMutable>(shared_from_this()), DefaultFolderFlagClear);
    if (!AddChildFolder(child)) {
        ReportErrorLine("EMLAssetFolder : CreateAssetFolder", "%s cannot be added to the tree", path.c_str());
        return boost::shared_ptr<IAssetFolderMutable>();
    }
    AssetFolderBase::CreateAssetFolder(safeName, folderType, folderId);
    return child;
}

std::wstring EMLAssetFolder::FileNameWithNumber(const std::wstring& safeName, int64_t number) const {
    const std::wstring suffix = L"_" + std::to_wstring(number) + L".eml";
    return FitNameBeforeSuffix(safeName, suffix) + suffix;
}

std::wstring EMLAssetFolder::MapFileName(const boost::shared_ptr<IAsset>& asset) {
    return FileNameWithNumber(MakeSafeFileName(asset ? asset->GetName() : std::wstring()), GetAssetCount() + 1);
}

bool EMLAssetFolder::ShouldHandleThisFile(const std::string& path) { return HasExtensionNoCase(path, ".eml"); }

// AppleDouble companions ("._x.eml") are hidden names too, so they are no
// messages either.
bool EMLAssetFolder::IsItemFile(const fs::path& path) {
    return ShouldHandleThisFile(path.string()) && IsVisibleRegularFile(path);
}

AddAssetResult EMLAssetFolder::AddAsset(boost::shared_ptr<IAsset> asset, boost::shared_ptr<IProgressPresenter>,
                                        boost::shared_ptr<ILogger>, boost::shared_ptr<ICancelable>,
                                        const std::string&) {
    AddAssetResult result;
    result.status = AddAssetStatusNotSupported;
    boost::shared_ptr<IEmailAsset> mail = boost::dynamic_pointer_cast<IEmailAsset>(asset);
    if (!mail || mail->GetAssetKind() != AssetKindEmail) return result;

    const std::string directory = WritableDirectory();
    if (directory.empty()) {
        ReportErrorLine("EMLAssetFolder : AddAsset", "the folder has no directory");
        result.status = AddAssetStatusError;
        return result;
    }
    boost::lock_guard<boost::recursive_mutex> lock(FolderMutex());
    KVFileSystem::FileDescriptor folder = KVFileSystem::OpenFolder(directory, false, false, nullptr);
    if (!folder) {
        ReportErrorLine("EMLAssetFolder : AddAsset", "cannot open %s - %s", directory.c_str(), std::strerror(errno));
        result.status = AddAssetStatusError;
        return result;
    }
    // The first free number from the folder's count on: files already there
    // (from an earlier run, or a name another folder's mapping reached) are
    // never opened, so nothing written before is overwritten; nor is
    // anything reached through a link someone put there.
    // Asset names are meant to be safe already; one that is not must still
    // stay a single file name inside this folder.
    const std::wstring safeName = MakeSafeFileName(asset->GetName());
    KVFileSystem::FileDescriptor file;
    std::string name;
    int64_t number = GetAssetCount() + 1;
    for (int tries = 0; tries <= VelquistLimits::kMaxUniqueNameCounter; ++tries, ++number) {
        name = WideToPathString(FileNameWithNumber(safeName, number));
        file = KVFileSystem::OpenFileAt(folder.Get(), name, KVFileSystem::FileOpening::kNewFile);
        if (file) break;
        if (errno != EEXIST) {
            const std::string candidate = (fs::path(directory) / name).string();
            ReportErrorLine("EMLAssetFolder : AddAsset", "cannot create %s - %s", candidate.c_str(),
                            std::strerror(errno));
            result.status = AddAssetStatusError;
            return result;
        }
    }
    if (!file) {
        ReportErrorLine("EMLAssetFolder : AddAsset", "no free file name in %s", directory.c_str());
        result.status = AddAssetStatusError;
        return result;
    }
    const std::string path = (fs::path(directory) / name).string();
    // From its creation on, a stop at once takes the file away: half a
    // message is no message.
    FileWriteInProgress inProgress(path, folder.Get(), name);

    bool written;
    {
        boost::shared_ptr<KVFileData> stream = boost::make_shared<KVFileData>(file.Release(), path);
        written = mail->ConvertToEML(stream) && stream->Flush();
    }
    if (!written) {
        // A half-written message is no message: take the file away so that no
        // mail program imports it, and let the item count as failed.
        ::unlinkat(folder.Get(), name.c_str(), 0);
        ReportErrorLine("EMLAssetFolder : AddAsset", "the message could not be written to %s", path.c_str());
        result.status = AddAssetStatusError;
        return result;
    }
    result.status = AddAssetStatusWritten;
    result.outputName = path;
    IncrementAssetCount();
    return result;
}

// ---------------------------------------------------------------------------

EMLAssetFolderIterator::EMLAssetFolderIterator(boost::shared_ptr<EMLAssetFolder> folder,
                                               boost::shared_ptr<IProgressPresenter> presenter,
                                               boost::shared_ptr<ICancelable> cancel, boost::shared_ptr<ILogger> logger)
    : DirectoryItemIterator("EMLAssetFolderIterator", folder, presenter, cancel, logger, false), m_folder(folder) {}

boost::shared_ptr<IAsset> EMLAssetFolderIterator::MakeAsset(const std::string& path) {
    return boost::make_shared<EMLEmailAsset>(path);
}

}  // namespace KorvaneMIMEEngineCommon
