#include "contacts-calendar/ICalTimeZones.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <strings.h>
#include <unicode/basictz.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/vtzone.h>

#include "contacts-calendar/ContentLineParser.h"
#include "core/ErrorLogFile.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// What the content lines of one text say about zones.
struct ZoneScan {
    bool collectUsed = false;
    std::map<std::string, int>* used = nullptr;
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

// The year a DATE or DATE-TIME value starts with; 0 when it starts with none.
int YearOfValue(const std::string& value) {
    if (value.size() < 8) return 0;
    for (int i = 0; i < 8; ++i)
        if (value[i] < '0' || value[i] > '9') return 0;
    return std::atoi(value.substr(0, 4).c_str());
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
        const int year = YearOfValue(value);
        auto it = scan.used->find(scan.zone);
        if (it == scan.used->end()) {
            (*scan.used)[scan.zone] = year;
        } else if (year != 0 && (it->second == 0 || year < it->second)) {
            it->second = year;
        }
    }
}

// The zone's rules from the first day of fromYear on (from 1970 for 0) as
// VTIMEZONE text with CR LF lines; empty when ICU does not know the zone.
std::string VTimeZoneText(const std::string& id, int fromYear) {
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
    UDate start = 0;
    if (fromYear > 0) {
        icu::GregorianCalendar calendar(*icu::TimeZone::getGMT(), status);
        calendar.clear();
        calendar.set(fromYear, UCAL_JANUARY, 1);
        start = calendar.getTime(status);
    }
    icu::UnicodeString text;
    zone->write(start, text, status);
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
    return lines;
}

}  // namespace

void ICalZoneUse::Scan(const std::string& text, bool used) {
    ZoneScan scan;
    scan.collectUsed = used;
    scan.used = &m_firstYearUsed;
    scan.defined = &m_defined;
    const std::vector<unsigned char> bytes(text.begin(), text.end());
    ParseContentLines(bytes, &scan, &OnProperty, &OnValue);
}

void ICalZoneUse::AddUsed(const std::string& text) { Scan(text, true); }

void ICalZoneUse::AddDefined(const std::string& text) { Scan(text, false); }

std::string ICalZoneUse::TakeMissingComponents(int latestFromYear) {
    std::string components;
    for (const auto& zone : m_firstYearUsed) {
        if (m_defined.count(zone.first)) continue;
        // A year ahead of the first value, so that value already lies inside
        // an observance.
        int fromYear = zone.second > 0 ? zone.second - 1 : 0;
        if (latestFromYear > 0 && (fromYear == 0 || fromYear > latestFromYear)) fromYear = latestFromYear;
        const std::string text = VTimeZoneText(zone.first, fromYear);
        if (text.empty()) {
            ReportErrorLine("ICalZoneUse : TakeMissingComponents", "no zone data for the TZID \"%s\"",
                            zone.first.c_str());
        } else {
            components += text;
        }
        m_defined.insert(zone.first);
    }
    return components;
}

}  // namespace KorvaneMIMEEngineCommon
