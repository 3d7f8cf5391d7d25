#pragma once
// The VTIMEZONE components a calendar file owes its readers: RFC 5545 wants
// one for every TZID the file's values name, and readers without a zone
// database of their own place the events by it alone.
#include <map>
#include <set>
#include <string>

namespace KorvaneMIMEEngineCommon {

class ICalZoneUse {
public:
    // Notes the zones that the TZID parameters of text's content lines name,
    // each with the earliest year its values give.
    void AddUsed(const std::string& text);
    // Notes the zones that text already defines (VTIMEZONE components of an
    // existing calendar), so they are not defined twice.
    void AddDefined(const std::string& text);

    // One VTIMEZONE per zone used and not yet defined, made from ICU's zone
    // data and covering the zone's rules from the first year used on, or from
    // latestFromYear when that is earlier; the zones written count as defined
    // from then on. A TZID that names no zone ICU knows gets none.
    std::string TakeMissingComponents(int latestFromYear = 0);

private:
    void Scan(const std::string& text, bool used);

    std::map<std::string, int> m_firstYearUsed;
    std::set<std::string> m_defined;
};

}  // namespace KorvaneMIMEEngineCommon
