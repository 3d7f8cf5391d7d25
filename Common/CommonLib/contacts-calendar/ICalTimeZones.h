#pragma once
// The VTIMEZONE components a calendar file owes its readers: RFC 5545 wants
// one for every TZID the file's values name, and readers without a zone
// database of their own place the events by it alone.
//
// Every file of every run gives a zone one and the same definition, its
// whole history: programs that gather files (a CalDAV collection, or
// vobject, which keeps the first definition of a TZID it meets for the rest
// of the process) keep one definition per TZID, and it must then hold for
// the events of every file, a 1945 event's as much as a 2021 one's.
#include <set>
#include <string>

namespace KorvaneMIMEEngineCommon {

class ICalZoneUse {
public:
    // Notes the zones that the TZID parameters of text's content lines name.
    void AddUsed(const std::string& text);
    // Notes the zones that text already defines (VTIMEZONE components of an
    // existing calendar), so they are not defined twice.
    void AddDefined(const std::string& text);

    // One VTIMEZONE (ICalZoneDefinition) per zone used and not yet defined;
    // the zones written count as defined from then on. A TZID that names no
    // known zone (CreateSystemTimeZone) gets none.
    std::string TakeMissingComponents();

private:
    void Scan(const std::string& text, bool used);

    std::set<std::string> m_used;
    std::set<std::string> m_defined;
};

// The zone's rules from the earliest year a date can have on, with the
// offset in force then, as VTIMEZONE text with CR LF lines; the same text
// for a TZID in every file, by the machine's zone database. Empty when the
// zone is unknown.
std::string ICalZoneDefinition(const std::string& tzid);

}  // namespace KorvaneMIMEEngineCommon
