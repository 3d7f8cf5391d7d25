#include "contacts-calendar/ICalSeriesFiles.h"

#include <functional>

#include <strings.h>

#include "contacts-calendar/ContentLineParser.h"
#include "core/DateTimeUtilities.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// The components of one text as its content lines open and close them.
struct IdentityScan {
    ICalEventIdentity identity;
    std::string name;       // of the line being read
    std::string zone;       // its TZID parameter
    int depth = 0;          // components open
    int topComponents = 0;  // components begun outside any other
    bool inFirstEvent = false;
    bool firstEventDone = false;
    bool firstIsEvent = false;
    // Of the top-level components after the first: whether each so far is
    // an occurrence of the first event's series (a VEVENT with its UID and a
    // RECURRENCE-ID), and what the one being read says.
    bool othersAreOwnOccurrences = true;
    bool otherIsEvent = false;
    std::string otherUid;
    bool otherIsOccurrence = false;
};

bool Is(const std::string& text, const char* word) { return strcasecmp(text.c_str(), word) == 0; }

void OnProperty(void* userData, const char* name, const ContentLineParameter* params) {
    IdentityScan& scan = *static_cast<IdentityScan*>(userData);
    scan.name = name;
    scan.zone.clear();
    for (const ContentLineParameter* p = params; p->name; ++p)
        if (p->value && strcasecmp(p->name, "TZID") == 0) scan.zone = p->value;
}

// One occurrence written twice names the same instant (or the same day),
// whatever zone each writing gives it in.
std::string RecurrenceKey(const std::string& value, const std::string& zone) {
    if (value.size() == 8) return "D" + value;
    const time_t when = ParseICalDateTime(value, zone);
    if (when != 0) return "T" + std::to_string(static_cast<long long>(when));
    return "X" + zone + ":" + value;
}

void OnValue(void* userData, const char* data, int length) {
    IdentityScan& scan = *static_cast<IdentityScan*>(userData);
    const std::string value = data ? std::string(data, static_cast<std::size_t>(length)) : std::string();
    // A RECURRENCE-ID of the first event itself (not of an alarm inside it)
    // marks it, whatever its value.
    const bool ownProperty = scan.inFirstEvent && scan.depth == 1;
    if (ownProperty && Is(scan.name, "RECURRENCE-ID") && !scan.identity.occurrence) {
        scan.identity.occurrence = true;
        scan.identity.recurrenceKey = RecurrenceKey(value, scan.zone);
        scan.identity.recurrenceIdText = scan.zone.empty() ? value : value + " (" + scan.zone + ")";
    }
    if (!data) {
        scan.name.clear();
        return;
    }
    const bool otherProperty = !scan.inFirstEvent && scan.topComponents > 1 && scan.depth == 1;
    if (Is(scan.name, "BEGIN")) {
        if (scan.depth == 0) {
            ++scan.topComponents;
            if (scan.topComponents == 1) scan.firstIsEvent = Is(value, "VEVENT");
            if (!scan.firstEventDone && Is(value, "VEVENT")) scan.inFirstEvent = true;
            scan.otherIsEvent = Is(value, "VEVENT");
            scan.otherUid.clear();
            scan.otherIsOccurrence = false;
        }
        ++scan.depth;
    } else if (Is(scan.name, "END")) {
        if (scan.depth > 0) --scan.depth;
        if (scan.depth == 0 && scan.inFirstEvent) {
            scan.inFirstEvent = false;
            scan.firstEventDone = true;
        } else if (scan.depth == 0 && scan.topComponents > 1) {
            scan.othersAreOwnOccurrences = scan.othersAreOwnOccurrences && scan.otherIsEvent &&
                                           scan.otherIsOccurrence && scan.otherUid == scan.identity.uid;
        }
    } else if (otherProperty && Is(scan.name, "UID") && scan.otherUid.empty()) {
        scan.otherUid = value;
    } else if (otherProperty && Is(scan.name, "RECURRENCE-ID")) {
        scan.otherIsOccurrence = true;
    } else if (ownProperty && Is(scan.name, "UID") && scan.identity.uid.empty()) {
        scan.identity.uid = value;
    } else if (ownProperty && Is(scan.name, "LAST-MODIFIED") && scan.identity.modified == 0) {
        scan.identity.modified = static_cast<int64_t>(ParseICalDateTime(value, std::string()));
    }
}

// The text of a line without its line break.
std::string LineAt(const std::string& text, std::size_t begin, std::size_t end) {
    std::size_t stop = end;
    while (stop > begin && (text[stop - 1] == '\n' || text[stop - 1] == '\r')) --stop;
    return text.substr(begin, stop - begin);
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::char_traits<char>::length(prefix)) == 0;
}

// Of two writings of one occurrence, the one modified last stands; an unknown
// time is the earliest, and of two alike the later written stands.
bool ModifiedBefore(const ICalSeriesFiles::Occurrence& a, const ICalSeriesFiles::Occurrence& b) {
    if (a.modified != b.modified) return a.modified < b.modified;
    return a.written < b.written;
}

}  // namespace

ICalEventIdentity ReadEventIdentity(const std::string& text) {
    IdentityScan scan;
    const std::vector<unsigned char> bytes(text.begin(), text.end());
    // A text the line grammar refuses is no event any other can join.
    if (!ParseContentLines(bytes, &scan, &OnProperty, &OnValue) || !scan.firstEventDone) return ICalEventIdentity();
    // A series may bring occurrences of its own (its first, at its instant);
    // an occurrence comes alone.
    scan.identity.onlyEvent = scan.firstIsEvent && scan.depth == 0 &&
                              (scan.topComponents == 1 || (!scan.identity.occurrence && !scan.identity.uid.empty() &&
                                                           scan.othersAreOwnOccurrences));
    return scan.identity;
}

namespace {

// Calls found with where each top-level VEVENT of a calendar's text begins
// and ends (its END line included) and what it says, in order, until found
// answers true; true then.
bool FindEvent(const std::string& calendar,
               const std::function<bool(std::size_t, std::size_t, const ICalEventIdentity&)>& found) {
    int depth = 0;
    std::size_t eventBegin = std::string::npos;
    for (std::size_t at = 0; at < calendar.size();) {
        std::size_t next = calendar.find('\n', at);
        next = next == std::string::npos ? calendar.size() : next + 1;
        const std::string line = LineAt(calendar, at, next);
        if (StartsWithNoCase(line, "BEGIN:")) {
            // An event of the calendar itself, or of a text without one.
            if (depth <= 1 && Is(line.substr(6), "VEVENT")) eventBegin = at;
            ++depth;
        } else if (StartsWithNoCase(line, "END:") && depth > 0) {
            --depth;
            if (eventBegin != std::string::npos && depth <= 1 && Is(line.substr(4), "VEVENT")) {
                if (found(eventBegin, next, ReadEventIdentity(calendar.substr(eventBegin, next - eventBegin))))
                    return true;
                eventBegin = std::string::npos;
            }
        }
        at = next;
    }
    return false;
}

// A property line of the event's own whose UID the event's UID is.
bool IsUIDLine(const std::string& line) {
    return StartsWithNoCase(line, "UID:") || StartsWithNoCase(line, "UID;") ||
           StartsWithNoCase(line, "X-ENTOURAGE_UUID:") || StartsWithNoCase(line, "X-ENTOURAGE_UUID;");
}

}  // namespace

bool FindOccurrenceEvent(const std::string& calendar, const std::string& uid, const std::string& recurrenceKey,
                         std::size_t& begin, std::size_t& end) {
    return FindEvent(calendar, [&](std::size_t eventBegin, std::size_t eventEnd, const ICalEventIdentity& identity) {
        if (!identity.IsMovableOccurrence() || identity.uid != uid || identity.recurrenceKey != recurrenceKey)
            return false;
        begin = eventBegin;
        end = eventEnd;
        return true;
    });
}

std::set<std::string> EventUIDsOf(const std::string& calendar) {
    std::set<std::string> uids;
    FindEvent(calendar, [&](std::size_t, std::size_t, const ICalEventIdentity& identity) {
        if (!identity.uid.empty()) uids.insert(identity.uid);
        return false;
    });
    return uids;
}

// Line by line, a folded line with its continuation lines: a UID line of
// the event itself (depth 1) is written anew, and its continuations go.
std::string WithEventUID(const std::string& event, const std::string& uid) {
    std::string text;
    int depth = 0;
    bool dropping = false;
    for (std::size_t at = 0; at < event.size();) {
        std::size_t next = event.find('\n', at);
        next = next == std::string::npos ? event.size() : next + 1;
        const std::string line = LineAt(event, at, next);
        const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (!continuation) {
            dropping = false;
            if (StartsWithNoCase(line, "BEGIN:")) {
                ++depth;
            } else if (StartsWithNoCase(line, "END:")) {
                --depth;
            } else if (depth == 1 && IsUIDLine(line)) {
                text += line.substr(0, line.find_first_of(":;")) + ":" + uid + "\r\n";
                dropping = true;
            }
        }
        if (!dropping) text.append(event, at, next - at);
        at = next;
    }
    return text;
}

std::uint64_t ICalSeriesFiles::WrittenOrder() {
    boost::mutex::scoped_lock lock(m_mutex);
    return ++m_written;
}

ICalSeriesFiles::Placement ICalSeriesFiles::Place(const std::string& folder, const std::string& uid,
                                                  const Occurrence& occurrence, bool folderDone) const {
    boost::mutex::scoped_lock lock(m_mutex);
    Placement placement;
    auto found = m_copies.find(SeriesKey(folder, uid));
    if (found == m_copies.end()) return placement;
    const std::vector<SeriesCopy>& copies = found->second;
    bool anyHeld = false;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const Occurrence* held = nullptr;
        for (const Occurrence& o : copies[i].occurrences)
            if (o.recurrenceKey == occurrence.recurrenceKey) held = &o;
        if (!held) {
            placement.kind = Placement::kJoin;
            placement.copy = i;
            placement.path = copies[i].path;
            placement.fileUid = copies[i].fileUid;
            return placement;
        }
        if (!anyHeld || ModifiedBefore(*held, placement.held)) {
            anyHeld = true;
            placement.copy = i;
            placement.path = copies[i].path;
            placement.fileUid = copies[i].fileUid;
            placement.held = *held;
        }
    }
    if (!folderDone)
        placement.kind = Placement::kWait;
    else
        placement.kind = ModifiedBefore(placement.held, occurrence) ? Placement::kReplace : Placement::kLeaveOut;
    return placement;
}

void ICalSeriesFiles::Placed(const std::string& folder, const std::string& uid, std::size_t copy,
                             const Occurrence& occurrence) {
    boost::mutex::scoped_lock lock(m_mutex);
    auto found = m_copies.find(SeriesKey(folder, uid));
    if (found == m_copies.end() || copy >= found->second.size()) return;
    std::vector<Occurrence>& held = found->second[copy].occurrences;
    for (Occurrence& o : held) {
        if (o.recurrenceKey != occurrence.recurrenceKey) continue;
        o = occurrence;
        return;
    }
    held.push_back(occurrence);
}

void ICalSeriesFiles::AddSeriesCopy(const std::string& folder, const std::string& uid, const std::string& path,
                                    const std::string& fileUid, const std::vector<Occurrence>& occurrences) {
    boost::mutex::scoped_lock lock(m_mutex);
    m_copies[SeriesKey(folder, uid)].push_back(SeriesCopy{path, fileUid, occurrences});
}

void ICalSeriesFiles::AddWaiting(const std::string& folder, const std::string& uid, const WaitingOccurrence& waiting) {
    boost::mutex::scoped_lock lock(m_mutex);
    m_waiting[SeriesKey(folder, uid)].push_back(waiting);
}

std::vector<ICalSeriesFiles::WaitingOccurrence> ICalSeriesFiles::TakeWaitingForCopy(const std::string& folder,
                                                                                    const std::string& uid) {
    boost::mutex::scoped_lock lock(m_mutex);
    std::vector<WaitingOccurrence> taken;
    auto found = m_waiting.find(SeriesKey(folder, uid));
    if (found == m_waiting.end()) return taken;
    std::vector<WaitingOccurrence> waitOn;
    for (const WaitingOccurrence& waiting : found->second) {
        bool taking = true;
        for (const WaitingOccurrence& t : taken)
            if (t.recurrenceKey == waiting.recurrenceKey) taking = false;
        (taking ? taken : waitOn).push_back(waiting);
    }
    if (waitOn.empty())
        m_waiting.erase(found);
    else
        found->second.swap(waitOn);
    return taken;
}

std::vector<std::pair<std::string, ICalSeriesFiles::WaitingOccurrence>> ICalSeriesFiles::TakeWaitingBesideSeries(
    const std::string& folder) {
    boost::mutex::scoped_lock lock(m_mutex);
    std::vector<std::pair<std::string, WaitingOccurrence>> taken;
    for (auto it = m_waiting.lower_bound(SeriesKey(folder, std::string()));
         it != m_waiting.end() && it->first.first == folder;) {
        if (!m_copies.count(it->first)) {
            ++it;
            continue;
        }
        for (const WaitingOccurrence& waiting : it->second) taken.emplace_back(it->first.second, waiting);
        it = m_waiting.erase(it);
    }
    return taken;
}

void ICalFileSeries::AddTaken(const std::set<std::string>& uids) { m_taken.insert(uids.begin(), uids.end()); }

void ICalFileSeries::AddHeld(const std::set<std::string>& uids) { m_held.insert(uids.begin(), uids.end()); }

std::string ICalFileSeries::DerivedFor(const std::string& uid) const {
    auto found = m_derived.find(uid);
    return found == m_derived.end() ? std::string() : found->second;
}

void ICalFileSeries::BeginFolder() {
    m_copyUIDs.clear();
    m_written.clear();
    m_occurrences.clear();
}

// The series' own UID while the file holds none of it, else the first of
// "<uid>-2", "<uid>-3", ... that neither the file nor the archive holds.
std::string ICalFileSeries::NewUID(const std::string& uid) {
    std::string candidate = uid;
    for (unsigned long n = 2; m_taken.count(candidate) || (candidate != uid && m_held.count(candidate)); ++n)
        candidate = uid + "-" + std::to_string(n);
    m_taken.insert(candidate);
    if (candidate != uid) m_derived[candidate] = uid;
    return candidate;
}

const std::string& ICalFileSeries::CopyUID(const std::string& uid, std::size_t k) {
    std::vector<std::string>& copies = m_copyUIDs[uid];
    while (copies.size() < k) copies.push_back(NewUID(uid));
    return copies[k - 1];
}

std::string ICalFileSeries::PlaceSeries(const std::string& uid) { return CopyUID(uid, ++m_written[uid]); }

std::string ICalFileSeries::PlaceOccurrence(const std::string& uid, const Occurrence& occurrence) {
    std::vector<Placed>& placed = m_occurrences[std::make_pair(uid, occurrence.recurrenceKey)];
    const std::string fileUid = CopyUID(uid, placed.size() + 1);
    placed.push_back(Placed{occurrence, fileUid});
    placed.back().occurrence.written = ++m_order;
    return fileUid;
}

// Each occurrence beyond the copies, in the order written, is set against
// the one modified first of those the copies hold: the later modified stays
// in that copy, the other is left out.
void ICalFileSeries::EndFolder(std::vector<Change>& changes, std::vector<OwnUID>& ownUIDs) {
    for (const auto& entry : m_occurrences) {
        const std::string& uid = entry.first.first;
        const std::vector<Placed>& placed = entry.second;
        const std::size_t copies = m_written.count(uid) ? m_written[uid] : 0;
        if (copies == 0) {
            for (const Placed& p : placed)
                if (p.fileUid != uid) ownUIDs.push_back(OwnUID{uid, p.fileUid, p.occurrence.item});
            continue;
        }
        std::vector<Occurrence> held;
        for (std::size_t k = 0; k < placed.size() && k < copies; ++k) held.push_back(placed[k].occurrence);
        for (std::size_t k = copies; k < placed.size(); ++k) {
            const Placed& extra = placed[k];
            std::size_t first = 0;
            for (std::size_t j = 1; j < held.size(); ++j)
                if (ModifiedBefore(held[j], held[first])) first = j;
            const std::string& copyUid = CopyUID(uid, first + 1);
            if (ModifiedBefore(held[first], extra.occurrence)) {
                changes.push_back(Change{copyUid, entry.first.second, std::string(), held[first], extra.occurrence});
                changes.push_back(Change{extra.fileUid, entry.first.second, copyUid, Occurrence(), Occurrence()});
                held[first] = extra.occurrence;
            } else {
                changes.push_back(
                    Change{extra.fileUid, entry.first.second, std::string(), extra.occurrence, held[first]});
            }
        }
    }
    // The UIDs of copies that never came are free again once their
    // occurrences went to the copies that did.
    for (const auto& copies : m_copyUIDs) {
        const std::size_t written = m_written.count(copies.first) ? m_written[copies.first] : 0;
        for (std::size_t k = written; written > 0 && k < copies.second.size(); ++k) {
            m_taken.erase(copies.second[k]);
            m_derived.erase(copies.second[k]);
        }
    }
    BeginFolder();
}

}  // namespace KorvaneMIMEEngineCommon
