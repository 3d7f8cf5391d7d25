#include "contacts-calendar/ICalTimeZones.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <strings.h>
#include <unicode/basictz.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/vtzone.h>

#include "contacts-calendar/ContentLineParser.h"
#include "core/DateTimeUtilities.h"
#include "core/ErrorLogFile.h"
#include "core/Limits.h"
#include "core/SystemTimeZones.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// What the content lines of one text say about zones.
struct ZoneScan {
    bool collectUsed = false;
    std::set<std::string>* used = nullptr;
    std::set<std::string>* defined = nullptr;

    // State of the line being read and of the component it is in.
    std::string name;
    std::string zone;
    int timezoneDepth = 0;
};

void OnProperty(void* userData, const char* name, const ContentLineParameter* params) {
    ZoneScan& scan = *static_cast<ZoneScan*>(userData);
    scan.name = name;
    scan.zone.clear();
    for (const ContentLineParameter* p = params; p->name; ++p) {
        if (p->value && strcasecmp(p->name, "TZID") == 0) scan.zone = p->value;
    }
}

void OnValue(void* userData, const char* data, int length) {
    ZoneScan& scan = *static_cast<ZoneScan*>(userData);
    if (!data) {
        scan.name.clear();
        scan.zone.clear();
        return;
    }
    const std::string value(data, static_cast<std::size_t>(length));
    if (strcasecmp(scan.name.c_str(), "BEGIN") == 0 && strcasecmp(value.c_str(), "VTIMEZONE") == 0) {
        ++scan.timezoneDepth;
    } else if (strcasecmp(scan.name.c_str(), "END") == 0 && strcasecmp(value.c_str(), "VTIMEZONE") == 0) {
        if (scan.timezoneDepth > 0) --scan.timezoneDepth;
    } else if (scan.timezoneDepth > 0) {
        if (!scan.collectUsed && strcasecmp(scan.name.c_str(), "TZID") == 0) scan.defined->insert(value);
    } else if (scan.collectUsed && !scan.zone.empty()) {
        scan.used->insert(scan.zone);
    }
}

// An offset as TZOFFSETFROM and TZOFFSETTO write it: "+0530", or with its
// seconds ("-045602", as local mean times have them).
std::string OffsetText(int32_t milliseconds) {
    const int32_t seconds = (milliseconds < 0 ? -milliseconds : milliseconds) / 1000;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d%02d", milliseconds < 0 ? '-' : '+', seconds / 3600, seconds / 60 % 60);
    std::string offset = text;
    if (seconds % 60 != 0) {
        std::snprintf(text, sizeof text, "%02d", seconds % 60);
        offset += text;
    }
    return offset;
}

// ICU writes the zone's transitions after a time, each an observance that
// begins there; what holds from that time up to the first of them is left to
// the reader, who takes another observance's offset for it. This observance
// says it: the offset in force at from, from the wall clock of that time on.
std::string InitialObservance(const icu::TimeZone& zone, const std::string& id, time_t from) {
    int32_t rawOffset = 0, dstOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone.getOffset(static_cast<UDate>(from) * 1000.0, false, rawOffset, dstOffset, status);
    char onset[32];
    if (U_FAILURE(status) || !FormatICalWallClock(from, onset, sizeof onset, &zone)) return std::string();
    const char* kind = dstOffset != 0 ? "DAYLIGHT" : "STANDARD";
    const std::string offset = OffsetText(rawOffset + dstOffset);
    return std::string("BEGIN:") + kind + "\r\nTZOFFSETTO:" + offset + "\r\nTZOFFSETFROM:" + offset +
           "\r\nTZNAME:" + id + (dstOffset != 0 ? "(DST)" : "(STD)") + "\r\nDTSTART:" + onset + "\r\nEND:" + kind +
           "\r\n";
}

// A DATE-TIME of ICU's VTIMEZONE text ("20231027T000000", a wall clock),
// read as if it were UTC, so that a whole day on from it is the same time
// of the next day whatever the zone's changes.
bool ReadWallClock(const std::string& value, time_t& wallClock) {
    struct tm fields = {};
    if (value.size() != 15 || value[8] != 'T' ||
        std::sscanf(value.c_str(), "%4d%2d%2dT%2d%2d%2d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                    &fields.tm_hour, &fields.tm_min, &fields.tm_sec) != 6)
        return false;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    wallClock = timegm(&fields);
    return true;
}

// An RRULE's UNTIL as ICU writes it in a zone's observance, the wall clock
// of the observance's last onset, in UTC as RFC 5545 wants it there. The
// onset's instant is the wall clock less the offset in force before it
// (TZOFFSETFROM). UNTIL bounds the onsets that are kept, and the next one
// is a year away, so any time from the last onset up to then gives the same
// rule: the later of the onset's instant and its wall clock read as UTC is
// written, since dateutil's tzical (and vobject through it) reads an
// UNTIL's fields as the wall clock and would lose the last onset of a zone
// east of UTC, whose instant reads as a wall clock before it.
// offsetFrom: TZOFFSETFROM's value ("+0200", "-045602").
std::string UntilInUTC(const std::string& rule, const std::string& offsetFrom) {
    const std::size_t at = rule.find("UNTIL=");
    if (at == std::string::npos) return rule;
    const std::size_t valueStart = at + 6;
    const std::size_t valueEnd = std::min(rule.find(';', valueStart), rule.size());
    time_t wallClock = 0;
    int seconds = 0, hours = 0, minutes = 0;
    char sign = 0;
    if (!ReadWallClock(rule.substr(valueStart, valueEnd - valueStart), wallClock) ||
        std::sscanf(offsetFrom.c_str(), "%c%2d%2d%2d", &sign, &hours, &minutes, &seconds) < 3 ||
        (sign != '+' && sign != '-'))
        return rule;
    const time_t until =
        std::max(wallClock, wallClock - (sign == '-' ? -1 : 1) * (hours * 3600 + minutes * 60 + seconds));
    char utc[32];
    if (!FormatICalDateTime(until, utc, sizeof utc, icu::TimeZone::getGMT(), false)) return rule;
    return rule.substr(0, valueStart) + utc + rule.substr(valueEnd);
}

// The days a yearly RRULE of ICU's VTIMEZONE text picks, and its UNTIL.
struct YearlyDays {
    std::vector<int> months;     // 1 to 12; none: every month
    std::vector<int> monthDays;  // 1 to 31, or from the month's end (-1 its last day); none: every day
    // Each weekday (0 Sunday to 6 Saturday) with its place in the month (2:
    // the second, -1: the last, 0: every one); none: every weekday.
    std::vector<std::pair<int, int>> weekdays;
    bool bounded = false;
    time_t until = 0;  // its last onset's wall clock, read as UTC
};

bool ReadNumbers(const std::string& list, std::vector<int>& numbers) {
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, end - start);
        char* stop = nullptr;
        const long number = std::strtol(item.c_str(), &stop, 10);
        if (item.empty() || *stop != '\0' || number < -31 || number > 31) return false;
        numbers.push_back(static_cast<int>(number));
        start = end + 1;
    }
    return true;
}

bool ReadWeekdays(const std::string& list, std::vector<std::pair<int, int>>& weekdays) {
    static const char* const kCodes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, end - start);
        if (item.size() < 2) return false;
        const std::string ordinal = item.substr(0, item.size() - 2);
        std::vector<int> place;
        if (!ordinal.empty() && (!ReadNumbers(ordinal, place) || place[0] == 0 || place[0] < -5 || place[0] > 5))
            return false;
        const auto code = std::find_if(std::begin(kCodes), std::end(kCodes),
                                       [&](const char* c) { return item.compare(item.size() - 2, 2, c) == 0; });
        if (code == std::end(kCodes)) return false;
        weekdays.emplace_back(static_cast<int>(code - std::begin(kCodes)), place.empty() ? 0 : place[0]);
        start = end + 1;
    }
    return true;
}

// rule: an RRULE's value. False for any other form than FREQ=YEARLY with
// BYMONTH, BYMONTHDAY, BYDAY (a place only with BYMONTH, where it counts
// within the month) and UNTIL, the parts ICU writes a zone's rules with.
bool ReadYearlyDays(const std::string& rule, YearlyDays& days) {
    bool yearly = false;
    std::size_t start = 0;
    while (start < rule.size()) {
        const std::size_t end = std::min(rule.find(';', start), rule.size());
        const std::string part = rule.substr(start, end - start);
        const std::size_t equals = part.find('=');
        const std::string name = part.substr(0, equals),
                          value = equals == std::string::npos ? "" : part.substr(equals + 1);
        bool read = false;
        if (name == "FREQ") read = yearly = value == "YEARLY";
        if (name == "BYMONTH") read = ReadNumbers(value, days.months);
        if (name == "BYMONTHDAY") read = ReadNumbers(value, days.monthDays);
        if (name == "BYDAY") read = ReadWeekdays(value, days.weekdays);
        if (name == "UNTIL") read = days.bounded = ReadWallClock(value, days.until);
        if (!read) return false;
        start = end + 1;
    }
    const bool placeInYear =
        days.months.empty() && std::any_of(days.weekdays.begin(), days.weekdays.end(),
                                           [](const std::pair<int, int>& w) { return w.second != 0; });
    return yearly && !placeInYear;
}

bool IsRuleDay(const YearlyDays& days, const struct tm& date) {
    static const int kMonthLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = date.tm_year + 1900, month = date.tm_mon + 1, day = date.tm_mday;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int length = kMonthLengths[date.tm_mon] + (month == 2 && leap ? 1 : 0);
    const bool inMonth = days.months.empty() || std::count(days.months.begin(), days.months.end(), month) > 0;
    const bool onDay = days.monthDays.empty() || std::any_of(days.monthDays.begin(), days.monthDays.end(),
                                                             [&](int d) { return d == day || d == day - length - 1; });
    const bool onWeekday = days.weekdays.empty() ||
                           std::any_of(days.weekdays.begin(), days.weekdays.end(), [&](const std::pair<int, int>& w) {
                               const int place = w.second > 0 ? (day - 1) / 7 + 1 : -((length - day) / 7 + 1);
                               return w.first == date.tm_wday && (w.second == 0 || w.second == place);
                           });
    return inMonth && onDay && onWeekday;
}

// The first onset of the rule at or after from (a wall clock read as UTC),
// at from's time of day; false when it has none. The calendar's days and
// weekdays repeat every 400 years, so a rule without an onset in as many
// has none at all.
bool FirstOnset(const YearlyDays& days, time_t from, time_t& onset) {
    const long kDaysIn400Years = 146097;
    for (long day = 0; day <= kDaysIn400Years; ++day) {
        const time_t wallClock = from + static_cast<time_t>(day) * 86400;
        if (days.bounded && wallClock > days.until) return false;
        struct tm date = {};
        if (!gmtime_r(&wallClock, &date)) return false;
        if (IsRuleDay(days, date)) {
            onset = wallClock;
            return true;
        }
    }
    return false;
}

// One observance's lines, BEGIN to END, with one RRULE or none: its onsets
// from start (a DTSTART value) on by rule ("" for that onset alone).
std::vector<std::string> ObservanceFrom(const std::vector<std::string>& observance, const std::string& start,
                                        const std::string& rule, bool first) {
    std::vector<std::string> lines;
    bool ruleWritten = false;
    for (const std::string& line : observance) {
        if (line.compare(0, 8, "DTSTART:") == 0) {
            lines.push_back("DTSTART:" + start);
        } else if (line.compare(0, 6, "RRULE:") == 0) {
            if (!ruleWritten && !rule.empty()) lines.push_back(rule);
            ruleWritten = true;
        } else if (first || line.compare(0, 6, "RDATE:") != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// RFC 5545 wants at most one RRULE in an observance (STANDARD or DAYLIGHT),
// and CalDAV servers refuse a file with more (Radicale answers 400) as
// vobject will not write one again; ICU writes two for an annual rule whose
// days cross a month's end, as Cairo's standard time from the day after
// October's last Thursday: a Friday from 26 to 31 October, or 1 November.
// Such an observance is written as one per RRULE, each from that rule's
// first onset at or after the observance's DTSTART, and its DTSTART, where
// no rule has an onset then, as one of its own: the same onsets. An RRULE of
// another form than ICU writes leaves the observance as it was.
std::vector<std::string> OneRulePerObservance(const std::vector<std::string>& observance) {
    bool started = false, read = true;
    time_t start = 0;
    std::vector<std::pair<YearlyDays, std::string>> rules;
    for (const std::string& line : observance) {
        if (line.compare(0, 8, "DTSTART:") == 0) started = ReadWallClock(line.substr(8), start);
        if (line.compare(0, 6, "RRULE:") != 0) continue;
        rules.emplace_back(YearlyDays(), line);
        read = read && ReadYearlyDays(line.substr(6), rules.back().first);
    }
    if (rules.size() < 2 || !read || !started) return observance;
    std::vector<std::pair<time_t, std::string>> pieces;
    for (const auto& rule : rules) {
        time_t onset = 0;
        if (FirstOnset(rule.first, start, onset)) pieces.emplace_back(onset, rule.second);
    }
    const auto startsThen = [&](const std::pair<time_t, std::string>& piece) { return piece.first == start; };
    if (std::none_of(pieces.begin(), pieces.end(), startsThen)) pieces.emplace_back(start, std::string());
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const std::pair<time_t, std::string>& a, const std::pair<time_t, std::string>& b) {
                         return a.first < b.first;
                     });
    std::vector<std::string> lines;
    for (const auto& piece : pieces) {
        char start[32];
        if (!FormatICalWallClock(piece.first, start, sizeof start, icu::TimeZone::getGMT())) return observance;
        const std::vector<std::string> one = ObservanceFrom(observance, start, piece.second, lines.empty());
        lines.insert(lines.end(), one.begin(), one.end());
    }
    return lines;
}

// Every observance of ICU's lines with one RRULE at most (OneRulePerObservance).
std::vector<std::string> OneRulePerObservanceEverywhere(const std::vector<std::string>& lines) {
    std::vector<std::string> result, observance;
    for (const std::string& line : lines) {
        const bool begins = line == "BEGIN:STANDARD" || line == "BEGIN:DAYLIGHT";
        if (begins || !observance.empty()) {
            observance.push_back(line);
        } else {
            result.push_back(line);
        }
        if (!observance.empty() && (line == "END:STANDARD" || line == "END:DAYLIGHT")) {
            const std::vector<std::string> written = OneRulePerObservance(observance);
            result.insert(result.end(), written.begin(), written.end());
            observance.clear();
        }
    }
    result.insert(result.end(), observance.begin(), observance.end());
    return result;
}

// ICU's VTIMEZONE text as the file writes it: every line ending in CR LF,
// one RRULE at most in each observance, each RRULE's UNTIL in UTC, and for
// rules from the zone database its X-TZINFO naming the database's version
// rather than ICU's own, or none where the database does not say it.
std::string FileLines(const std::string& written, bool databaseRules, const std::string& version) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : written) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            continue;
        }
        line += c;
    }
    if (!line.empty()) lines.push_back(line);
    lines = OneRulePerObservanceEverywhere(lines);
    std::string text, offsetFrom;
    for (std::string& each : lines) {
        if (each.compare(0, 13, "TZOFFSETFROM:") == 0) offsetFrom = each.substr(13);
        if (each.compare(0, 6, "RRULE:") == 0) each = UntilInUTC(each, offsetFrom);
        if (each.compare(0, 9, "X-TZINFO:") == 0 && databaseRules) {
            if (version.empty()) continue;
            const std::size_t open = each.find('['), slash = each.find('/', open);
            if (open != std::string::npos && slash != std::string::npos)
                each = each.substr(0, open + 1) + version + each.substr(slash);
        }
        text += each + "\r\n";
    }
    return text;
}

// The zone's rules from from on, with the offset in force then, as
// VTIMEZONE text with CR LF lines; empty when the zone is unknown. The
// rules are the machine's zone database's (CreateSystemTimeZone); a custom
// offset's ("GMT+05:30", the zone of an event written with an offset that
// no zone id names), and a zone's the database cannot give, ICU's.
std::string VTimeZoneText(const std::string& id, time_t from) {
    std::unique_ptr<icu::TimeZone> known = CreateSystemTimeZone(id);
    const icu::BasicTimeZone* basic = dynamic_cast<const icu::BasicTimeZone*>(known.get());
    if (!basic || *known == icu::TimeZone::getUnknown()) return std::string();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::VTimeZone> zone(icu::VTimeZone::createVTimeZoneFromBasicTimeZone(*basic, status));
    if (!zone || U_FAILURE(status)) return std::string();
    icu::UnicodeString text;
    zone->write(static_cast<UDate>(from) * 1000.0, text, status);
    if (U_FAILURE(status)) return std::string();
    std::string utf8;
    std::string lines = FileLines(text.toUTF8String(utf8), HasDatabaseRules(id), SystemZoneDatabaseVersion());
    // The observance in force at from goes before those that follow it.
    std::size_t first = lines.find("\r\nBEGIN:");
    if (first == std::string::npos) first = lines.find("\r\nEND:VTIMEZONE");
    if (first == std::string::npos) return std::string();
    return lines.insert(first + 2, InitialObservance(*zone, id, from));
}

// The start of the earliest year a date can have: every definition begins
// there, so one covers any event.
time_t HistoryStart() {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(*icu::TimeZone::getGMT(), status);
    calendar.clear();
    calendar.set(VelquistLimits::kEarliestDateYear, UCAL_JANUARY, 1);
    const UDate start = calendar.getTime(status);
    return U_SUCCESS(status) ? static_cast<time_t>(start / 1000.0) : 0;
}

}  // namespace

void ICalZoneUse::Scan(const std::string& text, bool used) {
    ZoneScan scan;
    scan.collectUsed = used;
    scan.used = &m_used;
    scan.defined = &m_defined;
    const std::vector<unsigned char> bytes(text.begin(), text.end());
    ParseContentLines(bytes, &scan, &OnProperty, &OnValue);
}

void ICalZoneUse::AddUsed(const std::string& text) { Scan(text, true); }

void ICalZoneUse::AddDefined(const std::string& text) { Scan(text, false); }

std::string ICalZoneUse::TakeMissingComponents() {
    std::string components;
    for (const std::string& zone : m_used) {
        if (!m_defined.insert(zone).second) continue;
        const std::string text = ICalZoneDefinition(zone);
        if (text.empty())
            ReportErrorLine("ICalZoneUse : TakeMissingComponents", "no zone data for the TZID \"%s\"", zone.c_str());
        components += text;
    }
    return components;
}

// Made from the zone's rules once per thread and TZID: a per-event layout
// writes the same few zones into thousands of files.
std::string ICalZoneDefinition(const std::string& tzid) {
    thread_local std::map<std::string, std::string> cache;
    auto found = cache.find(tzid);
    if (found != cache.end()) return found->second;
    if (cache.size() >= VelquistLimits::kMaxCachedZones) cache.clear();
    return cache[tzid] = VTimeZoneText(tzid, HistoryStart());
}

}  // namespace KorvaneMIMEEngineCommon
