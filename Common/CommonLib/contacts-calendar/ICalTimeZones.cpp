#include "contacts-calendar/ICalTimeZones.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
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
    const std::string value = rule.substr(valueStart, valueEnd - valueStart);
    struct tm fields = {};
    int seconds = 0, hours = 0, minutes = 0;
    char sign = 0;
    if (value.size() != 15 || value[8] != 'T' ||
        std::sscanf(value.c_str(), "%4d%2d%2dT%2d%2d%2d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                    &fields.tm_hour, &fields.tm_min, &fields.tm_sec) != 6 ||
        std::sscanf(offsetFrom.c_str(), "%c%2d%2d%2d", &sign, &hours, &minutes, &seconds) < 3 ||
        (sign != '+' && sign != '-'))
        return rule;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    const time_t wallClock = timegm(&fields);
    const time_t until =
        std::max(wallClock, wallClock - (sign == '-' ? -1 : 1) * (hours * 3600 + minutes * 60 + seconds));
    char utc[32];
    if (!FormatICalDateTime(until, utc, sizeof utc, icu::TimeZone::getGMT(), false)) return rule;
    return rule.substr(0, valueStart) + utc + rule.substr(valueEnd);
}

// ICU's VTIMEZONE text as the file writes it: every line ending in CR LF,
// each RRULE's UNTIL in UTC, and for rules from the zone database its
// X-TZINFO naming the database's version rather than ICU's own, or none
// where the database does not say it.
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
