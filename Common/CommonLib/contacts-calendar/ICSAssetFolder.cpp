#include "contacts-calendar/ICSAssetFolder.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include <boost/make_shared.hpp>
#include <strings.h>
#include <unistd.h>

#include "assets/AssetBases.h"
#include "contacts-calendar/ICSAssets.h"
#include "core/DateTimeUtilities.h"
#include "core/ErrorLogFile.h"
#include "core/KVAppInfo.h"
#include "core/KVFileSystem.h"
#include "core/KorvaneLogger.h"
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

// Where the closing END:VCALENDAR line of a calendar begins (white space
// after it aside); npos when the calendar is not closed.
std::string::size_type CalendarCloseAt(const std::string& text) {
    const std::string::size_type end = text.find_last_not_of("\r\n \t");
    if (end == std::string::npos) return std::string::npos;
    const std::string trimmed = text.substr(0, end + 1);
    if (!EndsWithNoCase(trimmed, kCalendarEnd)) return std::string::npos;
    return trimmed.size() - (sizeof kCalendarEnd - 1);
}

// Makes the single file an open calendar that new items continue: a new file
// gets the header; an existing one loses its closing END:VCALENDAR line, so a
// folder written again stays one well-formed calendar. The file is only cut
// short, never written anew: a rewrite that failed halfway would lose every
// event already in it.
bool OpenSingleFileCalendar(const std::string& path, ICalZoneUse& zones, ICalFileSeries& series) {
    if (IsMissingOrEmptyFile(path)) return AppendToFile(path, CalendarHeader());
    // Read and cut through one descriptor: what is cut is what was read.
    KVFileSystem::FileDescriptor file = KVFileSystem::OpenFile(path, KVFileSystem::FileOpening::kExistingFile);
    if (!file) return false;
    std::string text;
    if (!ReadWholeOpenFile(file.Get(), path, VelquistLimits::kMaxCalendarFileBytes, "ICSAsset", "calendar", text))
        return false;
    zones.AddDefined(text);
    series.AddTaken(EventUIDsOf(text));
    const std::string::size_type close = CalendarCloseAt(text);
    if (close == std::string::npos) return true;  // still open: continue it
    return ::ftruncate(file.Get(), static_cast<off_t>(close)) == 0;
}

// The zones events use that calendar does not define yet, as the text to put
// before them: readers that resolve a TZID where they meet it (Python's
// icalendar, khal) have nothing to go by when the zone comes later.
std::string ZonesMissingFor(const std::string& calendar, const std::string& events) {
    ICalZoneUse zones;
    zones.AddDefined(calendar);
    zones.AddUsed(events);
    return zones.TakeMissingComponents();
}

// The events put into a closed calendar before its closing line, after the
// zones they use that it does not define yet; false for a calendar that is
// not closed.
bool AddBeforeCalendarEnd(std::string& calendar, const std::string& events) {
    if (CalendarCloseAt(calendar) == std::string::npos) return false;
    const std::string zones = ZonesMissingFor(calendar, events);
    std::string head = calendar.substr(0, CalendarCloseAt(calendar));
    if (!head.empty() && head.back() != '\n') head += "\r\n";
    calendar = head + zones + events + kCalendarFooter;
    return true;
}

// The moved occurrence of uid with recurrenceKey that calendar holds replaced
// by event, after the zones event uses that calendar does not define yet;
// false when calendar holds no such occurrence.
bool ReplaceOccurrenceEvent(std::string& calendar, const std::string& uid, const std::string& recurrenceKey,
                            const std::string& event) {
    std::size_t begin = 0, end = 0;
    if (!FindOccurrenceEvent(calendar, uid, recurrenceKey, begin, end)) return false;
    const std::string zones = ZonesMissingFor(calendar, event);
    if (!FindOccurrenceEvent(calendar, uid, recurrenceKey, begin, end)) return false;
    calendar.replace(begin, end - begin, zones + event);
    return true;
}

std::wstring ModifiedText(int64_t modified) {
    if (modified == 0) return L"no modification time";
    return L"modified " + UTF8ToWide(FormatRFC822Date(static_cast<time_t>(modified), icu::TimeZone::getGMT()));
}

void LogWarning(const boost::shared_ptr<ILogger>& logger, const std::wstring& text, const std::wstring& item) {
    if (logger) logger->Log(L"WARNING : " + text + L". Item: " + item, false, true);
}

// A calendar object holds one occurrence per recurrence id: the report names
// the one left out, and the one kept in its place.
void WarnLeftOut(const boost::shared_ptr<ILogger>& logger, const ICalSeriesFiles::Occurrence& leftOut,
                 const ICalSeriesFiles::Occurrence& kept) {
    LogWarning(logger,
               L"This moved occurrence was left out: its series' file holds one occurrence per recurrence id, and of "
               L"the two with the recurrence id " +
                   UTF8ToWide(leftOut.recurrenceIdText) + L" the one modified last was kept (this one: " +
                   ModifiedText(leftOut.modified) + L"; the one kept: " + ModifiedText(kept.modified) + L", " +
                   kept.item + L")",
               leftOut.item);
}

ICalSeriesFiles::Occurrence OccurrenceOf(const ICalEventIdentity& identity, IAsset& asset) {
    ICalSeriesFiles::Occurrence occurrence;
    occurrence.recurrenceKey = identity.recurrenceKey;
    occurrence.recurrenceIdText = identity.recurrenceIdText;
    occurrence.modified = identity.modified;
    occurrence.item = ItemOnOneLine(asset.GetSummary());
    return occurrence;
}

std::wstring QuotedUID(const std::string& uid) { return L"\"" + UTF8ToWide(uid) + L"\""; }

// The occurrence (of the series uid, with recurrenceKey) under uid in the
// calendar changed as change says: left out, or moved to the copy under
// newUid; false when the calendar holds no such occurrence.
bool MakeChange(std::string& calendar, const ICalFileSeries::Change& change) {
    std::size_t begin = 0, end = 0;
    if (!FindOccurrenceEvent(calendar, change.uid, change.recurrenceKey, begin, end)) return false;
    calendar.replace(
        begin, end - begin,
        change.newUid.empty() ? std::string() : WithEventUID(calendar.substr(begin, end - begin), change.newUid));
    return true;
}

// A calendar file of its own for events, which must be new to it: the header,
// the zones the events use, the events, the footer. eventsOffset and
// fileLength say where the events lie in it. False when it could not be
// written whole (AppendToFile: nothing of it is left then).
bool WriteCalendarFile(const std::string& path, const std::string& events, std::size_t& eventsOffset,
                       std::size_t& fileLength) {
    ICalZoneUse zones;
    zones.AddUsed(events);
    const std::string head = CalendarHeader() + zones.TakeMissingComponents();
    const std::string text = head + events + kCalendarFooter;
    eventsOffset = head.size();
    fileLength = text.size();
    return AppendToFile(path, text);
}

// The event of an occurrence that waits in a file of its own, read back from
// where it was written; false when the file no longer is what was written.
bool ReadWaitingOccurrence(const ICalSeriesFiles::WaitingOccurrence& waiting, const std::string& uid,
                           std::string& event) {
    KVFileSystem::FileDescriptor file = KVFileSystem::OpenFile(waiting.path, KVFileSystem::FileOpening::kReadFile);
    if (!file) {
        ReportErrorLine("ICSAssetFolder : AddAsset", "cannot read back %s - %s", waiting.path.c_str(),
                        std::strerror(errno));
        return false;
    }
    std::string text;
    if (!ReadWholeOpenFile(file.Get(), waiting.path, VelquistLimits::kMaxCalendarFileBytes, "ICSAssetFolder : AddAsset",
                           "calendar", text))
        return false;
    if (text.size() != waiting.fileLength || waiting.offset > text.size() ||
        waiting.length > text.size() - waiting.offset)
        return false;
    event = text.substr(waiting.offset, waiting.length);
    const ICalEventIdentity identity = ReadEventIdentity(event);
    return identity.IsMovableOccurrence() && identity.uid == uid;
}

}  // namespace

ICSAssetFolder::ICSAssetFolder(const std::string& path, const boost::weak_ptr<IAssetStore>& store,
                               const boost::weak_ptr<IAssetFolderMutable>& parent, bool singleFile,
                               int defaultFolderFlag, bool taskFolder, boost::shared_ptr<ICalSeriesFiles> seriesFiles)
    : AssetFolderBase(std::wstring(), path, store, parent, defaultFolderFlag),
      m_singleFile(singleFile),
      m_taskFolder(taskFolder),
      m_seriesFiles(seriesFiles) {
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
                                                      DefaultFolderFlagClear, m_taskFolder, m_seriesFiles);
        });
}

bool ICSAssetFolder::PrepareSingleFile() {
    if (m_singleFileOpen) return true;
    std::string path = ItemPath(MapFileName(boost::shared_ptr<IAsset>()));
    m_singleFileZones = ICalZoneUse();
    m_fileSeries.BeginFolder();
    if (!OpenSingleFileCalendar(path, m_singleFileZones, m_fileSeries)) {
        ReportErrorLine("ICSAssetFolder : AddAsset", "cannot prepare the calendar %s", path.c_str());
        return false;
    }
    m_singleFileOpen = true;
    return true;
}

AddAssetResult ICSAssetFolder::AddAsset(boost::shared_ptr<IAsset> asset, boost::shared_ptr<IProgressPresenter>,
                                        boost::shared_ptr<ILogger> logger, boost::shared_ptr<ICancelable>,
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
        NoteHeldUIDs(event->GetSourceUIDs());
    }
    // Nothing reaches the file unless the item converted.
    if (!ok) return result;
    const std::string text = converted.str();
    if (!m_singleFile) return AddItemFile(asset, text, logger);

    result.status = AddAssetStatusFailed;
    if (!PrepareSingleFile()) return result;
    const std::string path = ItemPath(MapFileName(asset));
    const PlacedItem placed = PlaceUID(*asset, text, true);
    const std::string& events = placed.text;
    // Zones and event go in one write: a write that fails, or a stop at once
    // cutting it back, leaves no zone defined that the file does not hold.
    ICalZoneUse zones = m_singleFileZones;
    zones.AddUsed(events);
    if (!AppendToFile(path, zones.TakeMissingComponents() + events)) {
        ReportErrorLine("ICSAssetFolder : AddAsset", "cannot write %s", path.c_str());
        return result;
    }
    m_singleFileZones = zones;
    if (!placed.note.empty()) LogWarning(logger, placed.note, ItemOnOneLine(asset->GetSummary()));
    IncrementAssetCount();
    result.status = AddAssetStatusWritten;
    return result;
}

std::wstring ICSAssetFolder::UIDPlace() const { return m_singleFile ? L"the calendar file" : L"its calendar folder"; }

ICSAssetFolder::PlacedItem ICSAssetFolder::PlaceUID(IAsset& asset, const std::string& text, bool placeOccurrences) {
    PlacedItem placed;
    placed.identity = m_taskFolder ? ICalEventIdentity() : ReadEventIdentity(text);
    const ICalEventIdentity& identity = placed.identity;
    placed.text = text;
    placed.fileUid = identity.uid;
    if (!identity.onlyEvent) return placed;
    if (identity.IsMainEvent()) {
        placed.fileUid = m_fileSeries.PlaceSeries(identity.uid);
        const std::string derivedFor = m_fileSeries.DerivedFor(identity.uid);
        if (placed.fileUid != identity.uid && !derivedFor.empty())
            placed.note = L"This event's UID " + QuotedUID(identity.uid) + L" was already given, in " + UIDPlace() +
                          L", to a copy of the series " + QuotedUID(derivedFor) +
                          L" as a UID derived from its own; it was "
                          L"written under the UID " +
                          QuotedUID(placed.fileUid) + L", with its moved occurrences";
        else if (placed.fileUid != identity.uid)
            placed.note = L"This series is another copy of one " + UIDPlace() + L" already holds under its UID " +
                          QuotedUID(identity.uid) + L"; it was written under the UID " + QuotedUID(placed.fileUid) +
                          L" of its own, with its moved occurrences";
    } else if (identity.IsMovableOccurrence() && placeOccurrences) {
        placed.fileUid = m_fileSeries.PlaceOccurrence(identity.uid, OccurrenceOf(identity, asset));
    }
    if (placed.fileUid != identity.uid) placed.text = WithEventUID(text, placed.fileUid);
    return placed;
}

void ICSAssetFolder::NoteHeldUIDs(const boost::shared_ptr<const std::set<std::string>>& uids) {
    if (!uids || uids == m_heldUIDs) return;
    m_fileSeries.AddHeld(*uids);
    m_heldUIDs = uids;
}

void ICSAssetFolder::WarnOwnUIDs(std::vector<ICalFileSeries::OwnUID>& ownUIDs,
                                 const boost::shared_ptr<ILogger>& logger) {
    for (const auto& own : ownUIDs)
        LogWarning(logger,
                   L"This moved occurrence's series is not in its folder, and " + UIDPlace() +
                       L" holds another copy of a series under its UID " + QuotedUID(own.uid) +
                       L"; it was written under the UID " + QuotedUID(own.fileUid) + L" of its own",
                   own.item);
}

void ICSAssetFolder::SettleSingleFileOccurrences(const std::string& path, const boost::shared_ptr<ILogger>& logger) {
    std::vector<ICalFileSeries::Change> changes;
    std::vector<ICalFileSeries::OwnUID> ownUIDs;
    m_fileSeries.EndFolder(changes, ownUIDs);
    WarnOwnUIDs(ownUIDs, logger);
    if (changes.empty()) return;
    std::vector<const ICalFileSeries::Change*> made;
    if (!ReplaceFileText(path, VelquistLimits::kMaxCalendarFileBytes, "ICSAssetFolder : EndAddAssets", "calendar",
                         [&](std::string& calendar) {
                             made.clear();
                             for (const auto& change : changes)
                                 if (MakeChange(calendar, change)) made.push_back(&change);
                             return !made.empty();
                         })) {
        ReportErrorLine("ICSAssetFolder : EndAddAssets",
                        "%s keeps more than one moved occurrence of a recurrence id of a series", path.c_str());
        return;
    }
    for (const ICalFileSeries::Change* change : made)
        if (change->newUid.empty()) WarnLeftOut(logger, change->leftOut, change->kept);
}

void ICSAssetFolder::SettleOccurrenceFiles(const std::vector<ICalFileSeries::Change>& changes,
                                           const boost::shared_ptr<ILogger>& logger) {
    const auto fileOf = [this](const std::string& uid, const std::string& recurrenceKey) {
        auto found = m_occurrenceFiles.find(std::make_pair(uid, recurrenceKey));
        return found == m_occurrenceFiles.end() ? std::string() : found->second;
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const ICalFileSeries::Change& change = changes[i];
        const std::pair<std::string, std::string> key(change.uid, change.recurrenceKey);
        // A copy's occurrence left out for one modified after it, which the
        // next change moves under the copy's UID: that one moves first, so
        // that a move that fails leaves the copy the occurrence it holds.
        const ICalFileSeries::Change* move = nullptr;
        if (change.newUid.empty() && i + 1 < changes.size() && changes[i + 1].newUid == change.uid &&
            changes[i + 1].recurrenceKey == change.recurrenceKey)
            move = &changes[++i];
        std::string moving;
        if (move) {
            // One whose file was never written leaves the copy the one it holds.
            moving = fileOf(move->uid, move->recurrenceKey);
            if (moving.empty()) continue;
            if (!ReplaceFileText(moving, VelquistLimits::kMaxCalendarFileBytes, "ICSAssetFolder : EndAddAssets",
                                 "calendar", [&](std::string& calendar) { return MakeChange(calendar, *move); })) {
                ReportErrorLine("ICSAssetFolder : EndAddAssets",
                                "%s keeps a moved occurrence under the UID %s of its own", moving.c_str(),
                                move->uid.c_str());
                m_fileSeries.AddTaken({move->uid});
                continue;
            }
        }
        const std::string leaving = fileOf(change.uid, change.recurrenceKey);
        if (!leaving.empty() && RemoveFile(leaving)) {
            m_occurrenceFiles.erase(key);
            WarnLeftOut(logger, change.leftOut, change.kept);
        } else if (!leaving.empty()) {
            ReportErrorLine("ICSAssetFolder : EndAddAssets", "cannot remove %s, a moved occurrence left out - %s",
                            leaving.c_str(), std::strerror(errno));
            m_fileSeries.AddTaken({change.uid});
        }
        if (move) {
            m_occurrenceFiles[key] = moving;
            m_occurrenceFiles.erase(std::make_pair(move->uid, move->recurrenceKey));
        }
    }
}

AddAssetResult ICSAssetFolder::AddItemFile(const boost::shared_ptr<IAsset>& asset, const std::string& text,
                                           const boost::shared_ptr<ILogger>& logger) {
    AddAssetResult result;
    result.status = AddAssetStatusWritten;
    // Each copy of a series in the folder has a UID of its own; with series
    // files its moved occurrences take it when they join its file, else
    // (the Entourage package) they take it here.
    const PlacedItem placed = PlaceUID(*asset, text, !m_seriesFiles);
    // Without series files (the Entourage package) every item keeps a file of its own.
    const ICalEventIdentity identity = m_seriesFiles ? placed.identity : ICalEventIdentity();
    ICalSeriesFiles::Occurrence occurrence;
    if (identity.IsMovableOccurrence()) {
        occurrence = OccurrenceOf(identity, *asset);
        occurrence.written = m_seriesFiles->WrittenOrder();
        if (PlaceOccurrence(identity.uid, occurrence, text, false, logger)) {
            IncrementAssetCount();
            return result;
        }
    }
    // A series' file takes in its occurrences written before it; they leave
    // their own files only once it is whole.
    std::vector<ICalSeriesFiles::WaitingOccurrence> joined;
    const std::string events = identity.IsMainEvent()
                                   ? placed.text + TakeWaitingOccurrences(identity.uid, placed.fileUid, joined)
                                   : placed.text;
    const std::string path = ItemPath(MapFileName(asset));
    std::size_t eventsOffset = 0, fileLength = 0;
    if (!WriteCalendarFile(path, events, eventsOffset, fileLength)) {
        ReportErrorLine("ICSAssetFolder : AddAsset", "cannot write %s", path.c_str());
        for (const auto& waiting : joined) m_seriesFiles->AddWaiting(GetStoragePath(), identity.uid, waiting);
        result.status = AddAssetStatusFailed;
        return result;
    }
    if (!placed.note.empty()) LogWarning(logger, placed.note, ItemOnOneLine(asset->GetSummary()));
    if (!m_seriesFiles && placed.identity.IsMovableOccurrence())
        m_occurrenceFiles[std::make_pair(placed.fileUid, placed.identity.recurrenceKey)] = path;
    if (identity.IsMainEvent()) {
        m_seriesFiles->AddSeriesCopy(GetStoragePath(), identity.uid, path, placed.fileUid,
                                     std::vector<ICalSeriesFiles::Occurrence>(joined.begin(), joined.end()));
        for (const auto& waiting : joined)
            if (!RemoveFile(waiting.path))
                ReportErrorLine("ICSAssetFolder : AddAsset", "cannot remove %s, now also in %s - %s",
                                waiting.path.c_str(), path.c_str(), std::strerror(errno));
    } else if (identity.IsMovableOccurrence()) {
        ICalSeriesFiles::WaitingOccurrence waiting;
        static_cast<ICalSeriesFiles::Occurrence&>(waiting) = occurrence;
        waiting.path = path;
        waiting.fileLength = fileLength;
        waiting.offset = eventsOffset;
        waiting.length = text.size();
        m_seriesFiles->AddWaiting(GetStoragePath(), identity.uid, waiting);
    }
    IncrementAssetCount();
    return result;
}

bool ICSAssetFolder::PlaceOccurrence(const std::string& uid, const ICalSeriesFiles::Occurrence& occurrence,
                                     const std::string& event, bool folderDone,
                                     const boost::shared_ptr<ILogger>& logger) {
    const ICalSeriesFiles::Placement placement = m_seriesFiles->Place(GetStoragePath(), uid, occurrence, folderDone);
    if (placement.kind == ICalSeriesFiles::Placement::kWait) return false;
    if (placement.kind == ICalSeriesFiles::Placement::kLeaveOut) {
        WarnLeftOut(logger, occurrence, placement.held);
        return true;
    }
    const bool replace = placement.kind == ICalSeriesFiles::Placement::kReplace;
    const std::string joining = placement.fileUid == uid ? event : WithEventUID(event, placement.fileUid);
    if (!ReplaceFileText(placement.path, VelquistLimits::kMaxCalendarFileBytes, "ICSAssetFolder : AddAsset", "calendar",
                         [&](std::string& calendar) {
                             return replace ? ReplaceOccurrenceEvent(calendar, placement.fileUid,
                                                                     occurrence.recurrenceKey, joining)
                                            : AddBeforeCalendarEnd(calendar, joining);
                         })) {
        ReportErrorLine("ICSAssetFolder : AddAsset", "the moved occurrence of %s keeps a file of its own",
                        placement.path.c_str());
        return false;
    }
    m_seriesFiles->Placed(GetStoragePath(), uid, placement.copy, occurrence);
    if (replace) WarnLeftOut(logger, placement.held, occurrence);
    return true;
}

std::string ICSAssetFolder::TakeWaitingOccurrences(const std::string& uid, const std::string& fileUid,
                                                   std::vector<ICalSeriesFiles::WaitingOccurrence>& joined) {
    std::string events;
    for (const auto& waiting : m_seriesFiles->TakeWaitingForCopy(GetStoragePath(), uid)) {
        // One that cannot be read back stays where it is.
        std::string event;
        if (!ReadWaitingOccurrence(waiting, uid, event)) continue;
        events += fileUid == uid ? event : WithEventUID(event, fileUid);
        joined.push_back(waiting);
    }
    return events;
}

void ICSAssetFolder::PlaceWaitingBesideSeries(const boost::shared_ptr<ILogger>& logger) {
    for (const auto& entry : m_seriesFiles->TakeWaitingBesideSeries(GetStoragePath())) {
        const ICalSeriesFiles::WaitingOccurrence& waiting = entry.second;
        // One that cannot be read back, or placed, stays where it is.
        std::string event;
        if (!ReadWaitingOccurrence(waiting, entry.first, event) ||
            !PlaceOccurrence(entry.first, waiting, event, true, logger))
            continue;
        if (!RemoveFile(waiting.path))
            ReportErrorLine("ICSAssetFolder : EndAddAssets", "cannot remove %s - %s", waiting.path.c_str(),
                            std::strerror(errno));
    }
}

void ICSAssetFolder::EndAddAssets(boost::shared_ptr<IAssetFolder> source,
                                  boost::shared_ptr<IProgressPresenter> presenter, boost::shared_ptr<ILogger> logger) {
    if (!m_singleFile && !m_taskFolder) {
        // The folder's copies of its series are all written: its occurrences
        // beyond them are settled (only the Entourage package places its
        // occurrences here), and the UIDs kept for copies that never came
        // are free again, but for one that a file still holds.
        std::vector<ICalFileSeries::Change> changes;
        std::vector<ICalFileSeries::OwnUID> ownUIDs;
        m_fileSeries.EndFolder(changes, ownUIDs);
        WarnOwnUIDs(ownUIDs, logger);
        SettleOccurrenceFiles(changes, logger);
    }
    if (m_singleFile && m_singleFileOpen) {
        std::string path = ItemPath(MapFileName(boost::shared_ptr<IAsset>()));
        if (!AppendToFile(path, kCalendarFooter))
            ReportErrorLine("ICSAssetFolder : EndAddAssets", "cannot close the calendar in %s", path.c_str());
        m_singleFileOpen = false;
        if (!m_taskFolder) SettleSingleFileOccurrences(path, logger);
    }
    // The folder's occurrences are all written now: those still waiting
    // beside a copy of their series are more than its copies hold.
    if (!m_singleFile && m_seriesFiles && !m_taskFolder) PlaceWaitingBesideSeries(logger);
    AssetFolderBase::EndAddAssets(source, presenter, logger);
}

bool ICSAssetFolder::BeginAddAssets(boost::shared_ptr<IAssetFolder> source,
                                    boost::shared_ptr<IProgressPresenter> presenter,
                                    boost::shared_ptr<ILogger> logger) {
    // Each add run is one source folder; the single file begins its own
    // when its first item comes (PrepareSingleFile).
    if (!m_singleFile) {
        m_fileSeries.BeginFolder();
        m_occurrenceFiles.clear();
    }
    return AssetFolderBase::BeginAddAssets(source, presenter, logger);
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
