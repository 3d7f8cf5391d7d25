#include "contacts-calendar/ICalTimeZones.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include <strings.h>
#include <unicode/basictz.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/vtzone.h>

#include "contacts-calendar/ContentLineParser.h"
#include "core/DateTimeUtilities.h"
#include "core/ErrorLogFile.h"

namespace KorvaneMIMEEngineCommon {

namespace {

const time_t kNoInstant = std::numeric_limits<time_t>::max();
const time_t kSecondsPerDay = 24 * 60 * 60;
// No zone's offset reaches this far from UTC: a wall clock read as UTC is
// within it of the instant it names.
const time_t kWidestOffset = 15 * 60 * 60;

// What the content lines of one text say about zones.
struct ZoneScan {
    bool collectUsed = false;
    int fromYear = 0;  // values of later years are not read (ICalZoneUse's fromYear)
    std::map<std::string, time_t>* used = nullptr;
    std::map<std::string, time_t>* defined = nullptr;

    // State of the line being read and of the component it is in.
    std::string name;
    std::string zone;
    int timezoneDepth = 0;
    std::string definedZone;  // the TZID of the VTIMEZONE being read
    time_t definedFrom = kNoInstant;
};

void OnProperty(void* userData, const char* name, const ContentLineParameter* params) {
    ZoneScan& scan = *static_cast<ZoneScan*>(userData);
    scan.name = name;
    scan.zone.clear();
    for (const ContentLineParameter* p = params; p->name; ++p) {
        if (p->value && strcasecmp(p->name, "TZID") == 0) scan.zone = p->value;
    }
}

// Whether a DATE-TIME item is written in a year after fromYear (0: none).
bool WrittenAfterYear(const std::string& item, int fromYear) {
    if (fromYear <= 0) return false;
    int year = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (item[i] < '0' || item[i] > '9') return false;
        year = year * 10 + (item[i] - '0');
    }
    return year > fromYear;
}

// The earliest instant of a DATE-TIME value in zone (a list of them, or of
// periods, as RDATE and EXDATE hold), of those not written after fromYear;
// kNoInstant when none can be read.
time_t EarliestInstantOf(const std::string& value, const std::string& zone, int fromYear) {
    time_t earliest = kNoInstant;
    for (std::size_t at = 0; at <= value.size();) {
        std::size_t next = value.find(',', at);
        if (next == std::string::npos) next = value.size();
        const std::string item = value.substr(at, std::min(value.find('/', at), next) - at);
        const time_t when = item.size() >= 15 && !WrittenAfterYear(item, fromYear) ? ParseICalDateTime(item, zone) : 0;
        if (when != 0 && when < earliest) earliest = when;
        at = next + 1;
    }
    return earliest;
}

void NoteEarliest(std::map<std::string, time_t>& zones, const std::string& zone, time_t when) {
    auto it = zones.find(zone);
    if (it == zones.end())
        zones[zone] = when;
    else if (when < it->second)
        it->second = when;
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
        scan.definedZone.clear();
        scan.definedFrom = kNoInstant;
    } else if (strcasecmp(scan.name.c_str(), "END") == 0 && strcasecmp(value.c_str(), "VTIMEZONE") == 0) {
        if (scan.timezoneDepth > 0) --scan.timezoneDepth;
        if (!scan.collectUsed && !scan.definedZone.empty())
            NoteEarliest(*scan.defined, scan.definedZone, scan.definedFrom);
    } else if (scan.timezoneDepth > 0) {
        if (strcasecmp(scan.name.c_str(), "TZID") == 0) scan.definedZone = value;
        // An onset is a wall clock of the offset before it.
        if (strcasecmp(scan.name.c_str(), "DTSTART") == 0 && value.size() == 15) {
            const time_t onset = ParseICalDateTime(value + "Z", std::string());
            if (onset != 0 && onset < scan.definedFrom) scan.definedFrom = onset;
        }
    } else if (scan.collectUsed && !scan.zone.empty()) {
        NoteEarliest(*scan.used, scan.zone, EarliestInstantOf(value, scan.zone, scan.fromYear));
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

// The zone's rules from from on, with the offset in force then, as
// VTIMEZONE text with CR LF lines; empty when ICU does not know the zone.
std::string VTimeZoneText(const std::string& id, time_t from) {
    const icu::UnicodeString zoneId = icu::UnicodeString::fromUTF8(id);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString canonical;
    UBool isSystemID = false;
    icu::TimeZone::getCanonicalID(zoneId, canonical, isSystemID, status);
    if (U_FAILURE(status) || canonical.isEmpty()) return std::string();
    std::unique_ptr<icu::VTimeZone> zone;
    if (isSystemID) {
        zone.reset(icu::VTimeZone::createVTimeZoneByID(zoneId));
    } else if (canonical == zoneId) {
        // A fixed offset of ICU's custom form ("GMT+05:30"), the zone of an
        // event written with an offset that no zone id names.
        std::unique_ptr<icu::TimeZone> custom(icu::TimeZone::createTimeZone(zoneId));
        const icu::BasicTimeZone* basic = dynamic_cast<const icu::BasicTimeZone*>(custom.get());
        if (basic) zone.reset(icu::VTimeZone::createVTimeZoneFromBasicTimeZone(*basic, status));
    }
    if (!zone || U_FAILURE(status)) return std::string();
    icu::UnicodeString text;
    zone->write(static_cast<UDate>(from) * 1000.0, text, status);
    if (U_FAILURE(status)) return std::string();
    std::string utf8;
    text.toUTF8String(utf8);
    // Every line ends in CR LF, as in the rest of the file.
    std::string lines;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r') continue;
        if (utf8[i] == '\n') {
            lines += "\r\n";
            continue;
        }
        lines += utf8[i];
    }
    if (!lines.empty() && lines.compare(lines.size() - 2, 2, "\r\n") != 0) lines += "\r\n";
    // The observance in force at from goes before those that follow it.
    std::size_t first = lines.find("\r\nBEGIN:");
    if (first == std::string::npos) first = lines.find("\r\nEND:VTIMEZONE");
    if (first == std::string::npos) return std::string();
    return lines.insert(first + 2, InitialObservance(*zone, id, from));
}

// The time from which a zone's definition is written: a day before the
// earliest value that names it (its offset then may be another: the day
// holds the value's own day, whatever offset it carries), or the start of
// latestFromYear when that is earlier; 1970 when nothing earlier is known.
time_t DefinitionStart(time_t earliestUsed, int latestFromYear) {
    time_t from = earliestUsed == kNoInstant ? 0 : earliestUsed - kSecondsPerDay;
    if (latestFromYear > 0) {
        UErrorCode status = U_ZERO_ERROR;
        icu::GregorianCalendar calendar(*icu::TimeZone::getGMT(), status);
        calendar.clear();
        calendar.set(latestFromYear, UCAL_JANUARY, 1);
        const UDate start = calendar.getTime(status);
        if (U_SUCCESS(status) && start / 1000.0 < static_cast<double>(from)) from = static_cast<time_t>(start / 1000.0);
    }
    return from;
}

// Where each top-level VTIMEZONE of a calendar's text begins and ends (its
// END line included), by TZID.
std::map<std::string, std::pair<std::size_t, std::size_t>> ZoneComponentsOf(const std::string& calendar) {
    std::map<std::string, std::pair<std::size_t, std::size_t>> components;
    std::size_t begin = std::string::npos;
    std::string id;
    for (std::size_t at = 0; at < calendar.size();) {
        std::size_t next = calendar.find('\n', at);
        next = next == std::string::npos ? calendar.size() : next + 1;
        std::string line = calendar.substr(at, next - at);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (strcasecmp(line.c_str(), "BEGIN:VTIMEZONE") == 0) {
            begin = at;
            id.clear();
        } else if (begin != std::string::npos && strncasecmp(line.c_str(), "TZID:", 5) == 0 && id.empty()) {
            id = line.substr(5);
        } else if (begin != std::string::npos && strcasecmp(line.c_str(), "END:VTIMEZONE") == 0) {
            if (!id.empty()) components[id] = std::make_pair(begin, next);
            begin = std::string::npos;
        }
        at = next;
    }
    return components;
}

}  // namespace

void ICalZoneUse::Scan(const std::string& text, bool used) {
    ZoneScan scan;
    scan.collectUsed = used;
    scan.fromYear = m_fromYear;
    scan.used = &m_earliestUsed;
    scan.defined = &m_definedFrom;
    const std::vector<unsigned char> bytes(text.begin(), text.end());
    ParseContentLines(bytes, &scan, &OnProperty, &OnValue);
}

void ICalZoneUse::AddUsed(const std::string& text) { Scan(text, true); }

void ICalZoneUse::AddDefined(const std::string& text) { Scan(text, false); }

std::string ICalZoneUse::TakeMissingComponents() {
    std::string components;
    for (const auto& zone : m_earliestUsed) {
        if (m_definedFrom.count(zone.first)) continue;
        const time_t from = DefinitionStart(zone.second, m_fromYear);
        const std::string text = VTimeZoneText(zone.first, from);
        if (text.empty()) {
            ReportErrorLine("ICalZoneUse : TakeMissingComponents", "no zone data for the TZID \"%s\"",
                            zone.first.c_str());
        } else {
            components += text;
        }
        m_definedFrom[zone.first] = text.empty() ? kNoInstant : from;
    }
    return components;
}

void ICalZoneUse::CoverUsesIn(std::string& calendar) {
    const auto components = ZoneComponentsOf(calendar);
    // From the last in the text to the first, so the places of those before
    // stay as found.
    std::map<std::size_t, std::pair<std::size_t, std::string>> rewrites;
    for (const auto& zone : m_earliestUsed) {
        auto defined = m_definedFrom.find(zone.first);
        auto component = components.find(zone.first);
        if (defined == m_definedFrom.end() || component == components.end() || zone.second == kNoInstant ||
            defined->second == kNoInstant || zone.second >= defined->second + kWidestOffset)
            continue;
        const time_t from = DefinitionStart(zone.second, 0);
        const std::string text = VTimeZoneText(zone.first, from);
        if (text.empty()) continue;
        rewrites[component->second.first] = std::make_pair(component->second.second, text);
        defined->second = from;
    }
    for (auto it = rewrites.rbegin(); it != rewrites.rend(); ++it)
        calendar.replace(it->first, it->second.first - it->first, it->second.second);
}

}  // namespace KorvaneMIMEEngineCommon
