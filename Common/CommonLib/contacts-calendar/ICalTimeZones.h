#pragma once
// The VTIMEZONE components a calendar file owes its readers: RFC 5545 wants
// one for every TZID the file's values name, and readers without a zone
// database of their own place the events by it alone.
#include <ctime>
#include <map>
#include <string>

namespace KorvaneMIMEEngineCommon {

class ICalZoneUse {
public:
    // With fromYear, every zone is written with its rules from the start of
    // that year (a calendar written item by item, before the items still to
    // come are known); a value of a later year cannot reach before that, so
    // its instant is not read.
    explicit ICalZoneUse(int fromYear = 0) : m_fromYear(fromYear) {}

    // Notes the zones that the TZID parameters of text's content lines name,
    // each with the earliest instant its values give.
    void AddUsed(const std::string& text);
    // Notes the zones that text already defines (VTIMEZONE components of an
    // existing calendar), so they are not defined twice, and the time from
    // which each definition holds.
    void AddDefined(const std::string& text);

    // One VTIMEZONE per zone used and not yet defined, made from ICU's zone
    // data: it holds the offset in force a day before the earliest value
    // used, or at the start of fromYear when that is earlier, and the rules
    // from then on. The zones written count as defined from then on. A TZID
    // that names no zone ICU knows gets none.
    std::string TakeMissingComponents();

    // Each VTIMEZONE of calendar (a calendar's text, which AddDefined was
    // given) that begins after a value used in its zone written anew in its
    // place, so that it covers that value too (without fromYear).
    void CoverUsesIn(std::string& calendar);

private:
    void Scan(const std::string& text, bool used);

    int m_fromYear;

    // The zones used, with the earliest instant of their values (the
    // largest time_t when none could be read), and the zones defined, with
    // the first onset their definition gives (as a wall clock read as UTC).
    std::map<std::string, time_t> m_earliestUsed;
    std::map<std::string, time_t> m_definedFrom;
};

}  // namespace KorvaneMIMEEngineCommon
