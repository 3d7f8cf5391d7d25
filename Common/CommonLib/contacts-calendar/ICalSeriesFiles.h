#pragma once
// Keeping a series and its moved occurrences in one calendar file when every
// event gets a file of its own. An occurrence that was moved or changed (an
// event with its series' UID and a RECURRENCE-ID) is no calendar object by
// itself: CalDAV servers refuse a file holding only such an event, and a
// program that imports one object per file lets it replace its series, or
// be replaced by it. So it goes into its series' file, after the series'
// event, whichever of the two is written first; one whose series is never
// written keeps a file of its own.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>

namespace KorvaneMIMEEngineCommon {

// What the first event of a text of iCalendar components says about the
// series it belongs to.
struct ICalEventIdentity {
    std::string uid;          // empty when the event has none, or there is no event
    bool occurrence = false;  // the event carries a RECURRENCE-ID
    bool onlyEvent = false;   // the text holds no other component
    // An occurrence that can be placed in its series' file: one event, with
    // a UID and a RECURRENCE-ID, and nothing beside it.
    bool IsMovableOccurrence() const { return occurrence && onlyEvent && !uid.empty(); }
    // The main event of a series (or of a single event): others with its
    // UID belong with it.
    bool IsMainEvent() const { return !occurrence && !uid.empty(); }
};

ICalEventIdentity ReadEventIdentity(const std::string& text);

// The series files of one calendar store and the moved occurrences that wait
// in files of their own for their series. Keyed by UID.
class ICalSeriesFiles {
public:
    // An occurrence written while its series was not there yet: its file,
    // that file's length, and where in it the occurrence's event lies.
    struct WaitingOccurrence {
        std::string path;
        std::size_t fileLength = 0;
        std::size_t offset = 0;
        std::size_t length = 0;
    };

    // The file of the series uid; empty when none was written.
    std::string SeriesFileOf(const std::string& uid) const;
    // The first file written for a series stays its file.
    void AddSeriesFile(const std::string& uid, const std::string& path);
    void AddWaiting(const std::string& uid, const WaitingOccurrence& waiting);
    // The occurrences of uid that wait, in the order they were written; they
    // wait no longer.
    std::vector<WaitingOccurrence> TakeWaiting(const std::string& uid);

private:
    mutable boost::mutex m_mutex;
    std::map<std::string, std::string> m_seriesFiles;
    std::map<std::string, std::vector<WaitingOccurrence>> m_waiting;
};

}  // namespace KorvaneMIMEEngineCommon
