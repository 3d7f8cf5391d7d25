#pragma once
// Keeping a series and its moved occurrences in one calendar file when every
// event gets a file of its own. An occurrence that was moved or changed (an
// event with its series' UID and a RECURRENCE-ID) is no calendar object by
// itself: CalDAV servers refuse a file holding only such an event, and a
// program that imports one object per file lets it replace its series, or
// be replaced by it. So it goes into its series' file, after the series'
// event, whichever of the two is written first; one whose series is never
// written in its folder keeps a file of its own.
//
// A series belongs to its calendar folder: the same meeting in two accounts
// is two series, each with its own occurrences. A folder may even hold one
// series twice (two copies, one UID); the k-th occurrence with a given
// recurrence id then joins the k-th copy. A calendar object holds one
// occurrence per recurrence id (CalDAV servers refuse a second), so an
// occurrence still without a copy when the folder's items are all written is
// one too many: of it and the one a copy holds, the one modified last is
// kept.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/thread/mutex.hpp>

namespace KorvaneMIMEEngineCommon {

// What the first event of a text of iCalendar components says about the
// series it belongs to.
struct ICalEventIdentity {
    std::string uid;          // empty when the event has none, or there is no event
    bool occurrence = false;  // the event carries a RECURRENCE-ID
    // The text holds no other component, but for occurrences of the event's
    // own series after it when the event is that series (its first
    // occurrence, written at its instant).
    bool onlyEvent = false;
    // The RECURRENCE-ID as one key that two writings of the same occurrence
    // share (the instant it names, or its date), and as written, with its
    // zone, for a report line.
    std::string recurrenceKey;
    std::string recurrenceIdText;
    int64_t modified = 0;  // LAST-MODIFIED, Unix seconds; 0 when it has none
    // An occurrence that can be placed in its series' file: one event, with
    // a UID and a RECURRENCE-ID, and nothing beside it.
    bool IsMovableOccurrence() const { return occurrence && onlyEvent && !uid.empty(); }
    // The main event of a series (or of a single event): others with its
    // UID belong with it.
    bool IsMainEvent() const { return !occurrence && !uid.empty(); }
};

ICalEventIdentity ReadEventIdentity(const std::string& text);

// Where the top-level VEVENT of a calendar's text whose identity is a moved
// occurrence of uid with recurrenceKey begins and ends (its END line
// included); false when the text holds none.
bool FindOccurrenceEvent(const std::string& calendar, const std::string& uid, const std::string& recurrenceKey,
                         std::size_t& begin, std::size_t& end);

// The text of one event with its UID (and the X-ENTOURAGE_UUID that repeats
// it) replaced by uid; lines of components inside it (an alarm's) stay.
std::string WithEventUID(const std::string& event, const std::string& uid);

// The UIDs of the events of a calendar's text.
std::set<std::string> EventUIDsOf(const std::string& calendar);

// The series files of one calendar store and the moved occurrences that wait
// in files of their own for their series, each series in its folder.
class ICalSeriesFiles {
public:
    // A moved occurrence as the register keeps it: what tells two writings
    // of it apart, and its name in the report.
    struct Occurrence {
        std::string recurrenceKey;
        std::string recurrenceIdText;
        int64_t modified = 0;
        std::uint64_t written = 0;  // its place in the order the store was given them (WrittenOrder)
        std::wstring item;
    };
    // An occurrence written while no copy of its series had room for it: its
    // file, that file's length, and where in it the occurrence's event lies.
    struct WaitingOccurrence : Occurrence {
        std::string path;
        std::size_t fileLength = 0;
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    // What to do with a moved occurrence.
    struct Placement {
        enum Kind {
            kWait,      // no copy with room for it (yet): a file of its own
            kJoin,      // into the file of copy `copy`
            kReplace,   // into that file, in place of `held`, modified before it
            kLeaveOut,  // out: `held`, in the file of copy `copy`, was modified after it
        };
        Kind kind = kWait;
        std::size_t copy = 0;
        std::string path;     // the copy's file
        std::string fileUid;  // the UID the copy's file holds it under (ICalFileSeries)
        Occurrence held;
    };

    // The next place in the order occurrences are given to the store.
    std::uint64_t WrittenOrder();
    // Where the occurrence of the series uid in folder goes: into the first
    // copy that holds none with its recurrence id. When every copy holds one
    // it waits for another copy, or, once the folder's items are all written
    // (folderDone), it is compared with the one modified first of those (an
    // unknown time counts as the earliest, and of two alike the later written
    // is kept).
    Placement Place(const std::string& folder, const std::string& uid, const Occurrence& occurrence,
                    bool folderDone) const;
    // The occurrence went into the copy, beside or in place of the one the
    // copy held with its recurrence id.
    void Placed(const std::string& folder, const std::string& uid, std::size_t copy, const Occurrence& occurrence);

    // A new copy of the series uid, written under fileUid, and the
    // occurrences its file took in (under fileUid too).
    void AddSeriesCopy(const std::string& folder, const std::string& uid, const std::string& path,
                       const std::string& fileUid, const std::vector<Occurrence>& occurrences);
    void AddWaiting(const std::string& folder, const std::string& uid, const WaitingOccurrence& waiting);
    // The occurrences of the series uid in folder that a new copy of it takes
    // in: of those waiting, the first with each recurrence id, in the order
    // they were written; they wait no longer. The others wait on, for a later
    // copy.
    std::vector<WaitingOccurrence> TakeWaitingForCopy(const std::string& folder, const std::string& uid);
    // The occurrences in folder that still wait while a copy of their series
    // is there (more occurrences with one recurrence id than copies), with
    // their series' UIDs; they wait no longer.
    std::vector<std::pair<std::string, WaitingOccurrence>> TakeWaitingBesideSeries(const std::string& folder);

private:
    using SeriesKey = std::pair<std::string, std::string>;  // folder, UID
    struct SeriesCopy {
        std::string path;
        std::string fileUid;
        std::vector<Occurrence> occurrences;
    };

    mutable boost::mutex m_mutex;
    std::uint64_t m_written = 0;
    std::map<SeriesKey, std::vector<SeriesCopy>> m_copies;
    std::map<SeriesKey, std::vector<WaitingOccurrence>> m_waiting;
};

// The UIDs of one calendar file that holds the events of several folders,
// or every event of one folder (the merged calendars), or of one folder of
// files, an event a file (where only its series' copies are placed here:
// their moved occurrences follow them through ICalSeriesFiles, or, in the
// Entourage package, are placed here too). Readers take one series per UID (a CalDAV server refuses a second main
// component, and others lay both copies' moved occurrences on one series) and one moved occurrence per recurrence id of
// it. So each copy of a series after the first that the file holds (another folder's, or a second in one folder) gets a
// UID of its own, derived from its own ("<uid>-2", "<uid>-3", ...: the same on every run), and its moved occurrences
// with it: the k-th occurrence of one recurrence id in a folder joins that folder's k-th copy of the series, as in
// files of their own (ICalSeriesFiles). A folder's occurrences of one recurrence id beyond its copies of their series
// are settled once the folder's events are all written: for each copy, the one modified last stays (an unknown time
// counts as the earliest, and of two alike the later written stays). One folder uses it, from one thread.
class ICalFileSeries {
public:
    using Occurrence = ICalSeriesFiles::Occurrence;

    // UIDs the file holds already, written before this register knew it.
    void AddTaken(const std::set<std::string>& uids);
    // UIDs the archive holds, whether or not written yet: no UID derived
    // here takes one of them, which would leave it to a second series when
    // its own event comes.
    void AddHeld(const std::set<std::string>& uids);
    // The series whose copy was given uid as a UID derived from its own,
    // empty when none was: an event of that UID that comes after it is
    // renamed not as a copy, but because a derived UID has its UID.
    std::string DerivedFor(const std::string& uid) const;
    // The events of another folder follow.
    void BeginFolder();
    // The UID under which the file holds the folder's next copy of the
    // series uid.
    std::string PlaceSeries(const std::string& uid);
    // The UID under which the file holds an occurrence of the series uid:
    // that of the copy it joins. Its place in the order written is counted
    // here.
    std::string PlaceOccurrence(const std::string& uid, const Occurrence& occurrence);

    // One change to the file once the folder's events are all written: the
    // occurrence with recurrenceKey under uid is left out (newUid empty:
    // `leftOut`, for one modified after it, `kept`), or moved to the copy
    // under newUid, the one there left out before.
    struct Change {
        std::string uid;
        std::string recurrenceKey;
        std::string newUid;
        Occurrence leftOut;
        Occurrence kept;
    };
    // An occurrence whose series the folder does not hold, under a UID of
    // its own because the file holds another copy of a series with its UID.
    struct OwnUID {
        std::string uid;
        std::string fileUid;
        std::wstring item;
    };
    // The folder's occurrences of one recurrence id beyond its copies of
    // their series, settled (changes, in the order to make them), and its
    // occurrences without a copy of their series under a UID of their own.
    void EndFolder(std::vector<Change>& changes, std::vector<OwnUID>& ownUIDs);

private:
    struct Placed {
        Occurrence occurrence;
        std::string fileUid;
    };
    // The file UID of the folder's k-th (from 1) copy of the series uid,
    // given to it when first asked for.
    const std::string& CopyUID(const std::string& uid, std::size_t k);
    std::string NewUID(const std::string& uid);

    std::set<std::string> m_taken;
    std::set<std::string> m_held;
    std::map<std::string, std::string> m_derived;  // a derived UID, and the series it was derived from
    std::uint64_t m_order = 0;
    // The folder's: the UIDs of the copies of each series, whether written
    // yet or asked for by their occurrences; how many of them are written;
    // the occurrences of each series and recurrence id, in order.
    std::map<std::string, std::vector<std::string>> m_copyUIDs;
    std::map<std::string, std::size_t> m_written;
    std::map<std::pair<std::string, std::string>, std::vector<Placed>> m_occurrences;
};

}  // namespace KorvaneMIMEEngineCommon
