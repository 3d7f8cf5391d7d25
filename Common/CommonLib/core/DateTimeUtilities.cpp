#include "core/DateTimeUtilities.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unicode/basictz.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "core/SystemTimeZones.h"

namespace {

// Intermediate text limits of the formatters: anything longer is not a date
// these patterns can produce in a sane locale, and is left out rather than cut.
constexpr int32_t kMaxDisplayDateUnits = 128;
constexpr int32_t kMaxShortDateUnits = 32;

// Dates that other programs parse (mbox "From " lines, vCard, RFC 822, iCalendar)
// and the build date we parse ourselves must not follow the user's locale: a
// Thai default would bring the Buddhist calendar, an Arabic one other digits, a
// German one "Do" for Thursday. US English is Gregorian with ASCII digits.
const icu::Locale& MachineReadableLocale() { return icu::Locale::getUS(); }

double ToICUDate(time_t seconds) { return static_cast<double>(seconds) * 1000.0; }

time_t FromICUDate(UDate milliseconds) { return static_cast<time_t>(milliseconds / 1000.0); }

// Building an ICU date formatter (symbols, pattern, number formatters) costs
// far more than formatting with it, and a message formats several dates, so
// each thread keeps the formatters it made, one per pattern, locale and
// zone id: setting a formatter's zone copies the zone, and a zone made from
// the zone database's rules (SystemTimeZones.h) is rebuilt by its copy, so
// a calendar whose events alternate between zones keeps one formatter for
// each. ICU formatters are not safe to share between threads.
struct CachedFormatter {
    std::string pattern;
    std::string locale;
    std::string zone;
    std::unique_ptr<icu::SimpleDateFormat> formatter;
};

std::vector<CachedFormatter>& FormatterCache() {
    thread_local std::vector<CachedFormatter> cache;
    return cache;
}

icu::SimpleDateFormat* CachedFormatterFor(const char* pattern, const icu::Locale& locale, const icu::TimeZone& zone) {
    icu::UnicodeString id;
    std::string zoneId;
    zone.getID(id).toUTF8String(zoneId);
    std::vector<CachedFormatter>& cache = FormatterCache();
    for (CachedFormatter& entry : cache) {
        if (entry.pattern != pattern || entry.locale != locale.getName() || entry.zone != zoneId) continue;
        // Equal zones have the same id and the same rules, so the formatter
        // already set to one gives the same text.
        if (!(entry.formatter->getTimeZone() == zone)) entry.formatter->setTimeZone(zone);
        return entry.formatter.get();
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::SimpleDateFormat> formatter(
        new icu::SimpleDateFormat(icu::UnicodeString::fromUTF8(pattern), locale, status));
    if (U_FAILURE(status)) return nullptr;
    formatter->setTimeZone(zone);
    if (cache.size() >= VelquistLimits::kMaxCachedDateFormatters) cache.erase(cache.begin());
    cache.push_back(CachedFormatter{pattern, locale.getName(), zoneId, std::move(formatter)});
    return cache.back().formatter.get();
}

// The thread's formatter for the pattern, set to the zone (the machine's
// zone as it is now when none is given: the default may change between
// calls); null when ICU cannot build one for the pattern. A null locale is
// the default locale as it is now.
icu::SimpleDateFormat* FormatterFor(const char* pattern, const icu::Locale* locale, const icu::TimeZone* zone) {
    if (zone == nullptr) zone = MachineSystemTimeZone();
    if (zone == nullptr) return nullptr;
    return CachedFormatterFor(pattern, locale ? *locale : icu::Locale::getDefault(), *zone);
}

bool FormatWith(const char* pattern, const icu::Locale* locale, const icu::TimeZone* zone, time_t when,
                icu::UnicodeString& text) {
    icu::SimpleDateFormat* formatter = FormatterFor(pattern, locale, zone);
    if (!formatter) return false;
    formatter->format(ToICUDate(when), text);
    return true;
}

// Writes text and its NUL into out when both fit; otherwise an empty text
// (when there is room for the NUL), so a caller never reads a stale or
// unterminated buffer.
bool CopyToBuffer(const std::string& text, char* out, int32_t outCapacity) {
    if (out == nullptr || outCapacity <= 0) return false;
    if (text.size() >= static_cast<std::size_t>(outCapacity)) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

// Leaves an empty text behind and answers false.
bool WriteNothing(char* out, int32_t outCapacity) {
    CopyToBuffer(std::string(), out, outCapacity);
    return false;
}

bool FormatShortDateInto(const char* pattern, const icu::TimeZone* zone, time_t when, char* out, int32_t outCapacity) {
    icu::UnicodeString text;
    if (!FormatWith(pattern, &MachineReadableLocale(), zone, when, text) || text.length() >= kMaxShortDateUnits)
        return WriteNothing(out, outCapacity);
    std::string utf8;
    return CopyToBuffer(text.toUTF8String(utf8), out, outCapacity);
}

// A zone whose clocks show UTC's at every time a date can have (UTC,
// Etc/GMT): its values are written in UTC. One at UTC's offset only now is
// not, since its wall clock with a "Z" would be another instant: Dublin in
// winter (its summer hour is the zone database's standard time), Accra
// (+00:30 in 1945), Sao Tome (+01:00 in 2018).
bool IsFixedUTCZone(const icu::TimeZone* zone) {
    if (zone == nullptr || zone->getRawOffset() != 0 || zone->useDaylightTime()) return false;
    const icu::BasicTimeZone* basic = dynamic_cast<const icu::BasicTimeZone*>(zone);
    icu::TimeZoneTransition change;
    return basic == nullptr ||
           !basic->getNextTransition(-static_cast<UDate>(kSecondsFrom1601To1970) * 1000.0, true, change);
}

// The zone a TZID names (CreateSystemTimeZone), null when neither the zone
// database nor ICU holds that id. A calendar names a handful of zones in
// every value, so each thread keeps the zones it made (and the ids it found
// none for), one per id.
const icu::TimeZone* CachedZone(const std::string& tzid) {
    thread_local std::map<std::string, std::unique_ptr<icu::TimeZone>> cache;
    auto found = cache.find(tzid);
    if (found != cache.end()) return found->second.get();
    if (cache.size() >= VelquistLimits::kMaxCachedZones) cache.clear();
    std::unique_ptr<icu::TimeZone> zone = CreateSystemTimeZone(tzid);
    if (zone && *zone == icu::TimeZone::getUnknown()) zone.reset();
    return (cache[tzid] = std::move(zone)).get();
}

// The zone an iCalendar value is read in: GMT for "Z" values, else the TZID's
// zone when it is known, else the machine's zone as it is now.
const icu::TimeZone* ICalParseZone(bool isUTC, const std::string& tzid) {
    if (isUTC) return icu::TimeZone::getGMT();
    if (!tzid.empty())
        if (const icu::TimeZone* zone = CachedZone(tzid)) return zone;
    const icu::TimeZone* machine = MachineSystemTimeZone();
    return machine ? machine : icu::TimeZone::getGMT();
}

// Whether the calendar fields (month 1-12, hour 0-23) name a moment that
// exists: timegm would turn month 13 into next January and 30 February into
// 2 March, so the fields must read back as they were given.
bool FieldsReadBack(const struct tm& given) {
    struct tm fields = given;
    fields.tm_mon -= 1;
    fields.tm_year -= 1900;
    const time_t when = timegm(&fields);
    struct tm back;
    if (gmtime_r(&when, &back) == nullptr) return false;
    return back.tm_year + 1900 == given.tm_year && back.tm_mon + 1 == given.tm_mon && back.tm_mday == given.tm_mday &&
           back.tm_hour == given.tm_hour && back.tm_min == given.tm_min && back.tm_sec == given.tm_sec;
}

// Reads minDigits to maxDigits ASCII digits at text; no sign, no blank.
bool ReadDigits(const char*& text, int minDigits, int maxDigits, int& value) {
    value = 0;
    int count = 0;
    while (count < maxDigits && *text >= '0' && *text <= '9') {
        value = value * 10 + (*text - '0');
        ++text;
        ++count;
    }
    return count >= minDigits;
}

// Real zones lie at most 14 hours from UTC (Line Islands, +14:00); an offset
// beyond that is damage, not a place.
constexpr int kMaxZoneOffsetMinutes = 14 * 60;

// The zone designator at text, after the time: "Z" is UTC; "+hh:mm",
// "+hhmm" or "+hh" (or "-") is how far local time runs ahead of UTC. Nothing
// there is no offset. False for a sign without a valid offset after it: the
// instant it meant cannot be known.
bool ReadZoneOffset(const char*& text, int& offsetSeconds) {
    offsetSeconds = 0;
    if (*text == 'Z' || *text == 'z') {
        ++text;
        return true;
    }
    if (*text != '+' && *text != '-') return true;
    const int sign = *text++ == '-' ? -1 : 1;
    int hours = 0;
    int minutes = 0;
    if (!ReadDigits(text, 2, 2, hours)) return false;
    if (*text == ':') {
        ++text;
        if (!ReadDigits(text, 2, 2, minutes)) return false;
    } else if (*text >= '0' && *text <= '9') {
        if (!ReadDigits(text, 2, 2, minutes)) return false;
    }
    if (minutes >= 60 || hours * 60 + minutes > kMaxZoneOffsetMinutes) return false;
    offsetSeconds = sign * (hours * 3600 + minutes * 60);
    return true;
}

// "hh[:mm[:ss[.fraction]]]" at text; a fraction is dropped. A ":" with no
// field after it is no time. Each field has its two digits: a value cut
// short ("T09:4") is damage, and read as far as it goes it would name
// another time (09:04).
bool ReadTimeFields(const char*& text, struct tm& fields) {
    if (!ReadDigits(text, 2, 2, fields.tm_hour)) return false;
    for (int* field : {&fields.tm_min, &fields.tm_sec}) {
        if (*text != ':') return true;
        ++text;
        if (!ReadDigits(text, 2, 2, *field)) return false;
    }
    if ((*text == '.' || *text == ',') && IsASCIIDigit(text[1])) {
        ++text;
        while (IsASCIIDigit(*text)) ++text;
    }
    return true;
}

// The fields of "yyyy-mm-dd[Thh[:mm[:ss[.fraction]]][zone]]" at text, read
// to its end: only blanks may come after. A space may stand for the "T", as
// ISO 8601 lets writers agree. Missing time fields stay 0, and the zone
// designator after a time gives offsetSeconds; after a date alone (XML
// Schema's date) it names no instant, and the day stays the one written.
// Anything else left over is damage: read as far as it goes, "T0&:00:00"
// would become midnight and "09:00:00" after a space nothing at all.
bool ReadISOFields(const char* text, struct tm& fields, int& offsetSeconds, bool& hasTime) {
    offsetSeconds = 0;
    hasTime = false;
    text = SkipBlanks(text);
    if (!ReadDigits(text, 4, 4, fields.tm_year) || *text++ != '-') return false;
    if (!ReadDigits(text, 1, 2, fields.tm_mon) || *text++ != '-') return false;
    if (!ReadDigits(text, 1, 2, fields.tm_mday)) return false;
    if (*text == 'T' || (*text == ' ' && IsASCIIDigit(text[1]))) {
        ++text;
        hasTime = true;
        if (!ReadTimeFields(text, fields) || !ReadZoneOffset(text, offsetSeconds)) return false;
    } else {
        int dayOffset = 0;
        if (!ReadZoneOffset(text, dayOffset)) return false;
    }
    return *SkipBlanks(text) == '\0';
}

bool IsDateYear(int year) {
    return year >= VelquistLimits::kEarliestDateYear && year <= VelquistLimits::kLatestDateYear;
}

// The one span of years every date reader takes: a date the writers cannot
// give back as it was read is refused, never moved to another. The year as
// written and the instant's year in UTC must both lie within the span, since
// an offset or a zone may carry 1601-01-01 back into 1600.
bool WithinDateYears(int writtenYear, time_t when) {
    if (!IsDateYear(writtenYear)) return false;
    struct tm back;
    if (gmtime_r(&when, &back) == nullptr) return false;
    return IsDateYear(back.tm_year + 1900);
}

// "yyyyMMdd[Thhmmss]" in digits naming a day and time that exist, with the
// year as written. ICU alone would roll an impossible day over, and read
// "246000" as 02:46:00.
bool ICalFieldsExist(const std::string& value, int& year) {
    const char* text = value.c_str();
    struct tm fields;
    std::memset(&fields, 0, sizeof(fields));
    if (!ReadDigits(text, 4, 4, fields.tm_year) || !ReadDigits(text, 2, 2, fields.tm_mon) ||
        !ReadDigits(text, 2, 2, fields.tm_mday))
        return false;
    if (*text == 'T') {
        ++text;
        if (!ReadDigits(text, 2, 2, fields.tm_hour) || !ReadDigits(text, 2, 2, fields.tm_min) ||
            !ReadDigits(text, 2, 2, fields.tm_sec))
            return false;
    }
    year = fields.tm_year;
    return FieldsReadBack(fields);
}

}  // namespace

std::string FormatRFC822Date(const time_t& when, const icu::TimeZone* zone) {
    icu::UnicodeString text;
    if (!FormatWith("EEE',' dd MMM yyyy HH':'mm':'ss ZZZ", &MachineReadableLocale(), zone, when, text))
        return std::string();
    std::string utf8;
    return text.toUTF8String(utf8);
}

std::wstring FormatDisplayDate(const time_t& when, const icu::TimeZone* zone, bool withZone) {
    const char* pattern = withZone ? "EEE',' dd MMM yyyy hh':'mm a ZZZ" : "EEE',' dd MMM yyyy hh':'mm a";
    icu::UnicodeString text;
    if (!FormatWith(pattern, nullptr, zone, when, text) || text.length() >= kMaxDisplayDateUnits) return std::wstring();
    return UTF16LEBytesToWide(reinterpret_cast<const char*>(text.getBuffer()),
                              static_cast<std::size_t>(text.length()) * 2);
}

bool FormatICalDateTime(const time_t& when, char* out, int32_t outCapacity, const icu::TimeZone* zone, bool dateOnly) {
    const bool utc = !dateOnly && IsFixedUTCZone(zone);
    const char* pattern = dateOnly ? "yyyyMMdd" : utc ? "yyyyMMdd'T'HHmmss'Z'" : "yyyyMMdd'T'HHmmss";
    icu::UnicodeString text;
    if (!FormatWith(pattern, &MachineReadableLocale(), zone, when, text)) return WriteNothing(out, outCapacity);
    // DATE and DATE-TIME hold four-digit years: the year 10000 of a late
    // instant's wall clock east of UTC is no value at all.
    const int32_t length = dateOnly ? 8 : utc ? 16 : 15;
    if (text.length() != length) return WriteNothing(out, outCapacity);
    std::string utf8;
    return CopyToBuffer(text.toUTF8String(utf8), out, outCapacity);
}

bool FormatICalWallClock(const time_t& when, char* out, int32_t outCapacity, const icu::TimeZone* zone) {
    return FormatShortDateInto("yyyyMMdd'T'HHmmss", zone, when, out, outCapacity);
}

bool FormatICalDateTimeFromMinutes(const uint32_t& minutes, char* out, int32_t outCapacity, const icu::TimeZone* zone,
                                   bool dateOnly) {
    return FormatICalDateTime(MinutesSince1601ToUnixTime(minutes), out, outCapacity, zone, dateOnly);
}

time_t ParseICalDateTime(const std::string& text, const std::string& tzid) {
    const char* pattern = nullptr;
    bool isUTC = false;
    if (text.size() == 8) {
        pattern = "yyyyMMdd";
    } else if (text.size() >= 15 && text[8] == 'T') {
        pattern = "yyyyMMdd'T'HHmmss";
        isUTC = text.size() >= 16 && text[15] == 'Z';
    } else {
        return 0;
    }
    int year = 0;
    if (!ICalFieldsExist(text, year)) return 0;
    const icu::TimeZone* zone = ICalParseZone(isUTC, tzid);
    icu::SimpleDateFormat* formatter = FormatterFor(pattern, &MachineReadableLocale(), zone);
    if (!formatter) return 0;
    UErrorCode status = U_ZERO_ERROR;
    UDate parsed = formatter->parse(icu::UnicodeString::fromUTF8(text), status);
    if (status != U_ZERO_ERROR) return 0;
    const time_t when = FromICUDate(parsed);
    return WithinDateYears(year, when) ? when : 0;
}

bool FormatMBOXFromLineDate(const time_t& when, char* out, int32_t outCapacity, const icu::TimeZone* zone) {
    return FormatShortDateInto("EEE MMM dd HH':'mm':'ss yyyy", zone, when, out, outCapacity);
}

bool FormatVCardDate(const time_t& when, char* out, int32_t outCapacity, const icu::TimeZone* zone) {
    return FormatShortDateInto("yyyy'-'MM'-'dd", zone, when, out, outCapacity);
}

time_t ParseDateWithPattern(const std::string& text, const std::string& pattern) {
    icu::SimpleDateFormat* formatter = FormatterFor(pattern.c_str(), &MachineReadableLocale(), nullptr);
    if (!formatter) return 0;
    UErrorCode status = U_ZERO_ERROR;
    UDate parsed = formatter->parse(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return 0;
    return FromICUDate(parsed);
}

namespace {

// A date that is no date must stay out of the output rather than become
// another one, so it is taken only when its fields read back as written.
// The fields are local time at the offset the text names, so the offset is
// taken off; one with no offset is UTC. hasTime: whether the text goes on
// past its date.
bool ParseISOFields(const char* text, time_t& out, ISODateReading reading, bool& hasTime) {
    hasTime = false;
    if (text == nullptr) return false;
    struct tm fields;
    std::memset(&fields, 0, sizeof(fields));
    int offsetSeconds = 0;
    if (!ReadISOFields(text, fields, offsetSeconds, hasTime) || !FieldsReadBack(fields)) return false;
    const int year = fields.tm_year;
    fields.tm_mon -= 1;
    fields.tm_year -= 1900;
    if (reading == ISODateReading::kDayAsWritten) {
        // A birthday is a day, not an instant: read as UTC, as a value
        // without an offset is, the day written stays that day wherever
        // the offset would move it.
        offsetSeconds = 0;
    }
    const time_t when = timegm(&fields) - offsetSeconds;
    if (!WithinDateYears(year, when)) return false;
    out = when;
    return true;
}

}  // namespace

bool TryParseISODateTime(const char* text, time_t& out, ISODateReading reading) {
    bool hasTime = false;
    time_t when = 0;
    // A date alone names a day, not an instant: read as one, it would be
    // midnight in UTC, the evening before in the Americas.
    if (!ParseISOFields(text, when, reading, hasTime) || (reading == ISODateReading::kInstant && !hasTime))
        return false;
    out = when;
    return true;
}

ISODateForm ISODateFormOf(const char* text, time_t* when) {
    bool hasTime = false;
    time_t read = 0;
    // A date alone has no offset to take off: its instant reading is its day.
    if (!ParseISOFields(text, read, ISODateReading::kInstant, hasTime)) return ISODateForm::kNoDate;
    if (when) *when = read;
    return hasTime ? ISODateForm::kInstant : ISODateForm::kDay;
}

time_t ParseISODateTime(const char* text) {
    time_t result = 0;
    return TryParseISODateTime(text, result) ? result : 0;
}

time_t MinutesSince1601ToUnixTime(uint32_t minutes) {
    return static_cast<time_t>(static_cast<int64_t>(minutes) * 60 - kSecondsFrom1601To1970);
}

uint32_t UnixTimeToMinutesSince1601(time_t seconds) {
    return static_cast<uint32_t>((static_cast<int64_t>(seconds) + kSecondsFrom1601To1970) / 60);
}

time_t UTCToZoneLocalTime(time_t seconds, const icu::TimeZone* zone, bool addDst) {
    if (zone == nullptr) zone = MachineSystemTimeZone();
    if (zone == nullptr) zone = icu::TimeZone::getGMT();
    int32_t rawOffset = 0;
    int32_t dstOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone->getOffset(ToICUDate(seconds), false, rawOffset, dstOffset, status);
    if (U_FAILURE(status)) {
        rawOffset = 0;
        dstOffset = 0;
    }
    return static_cast<time_t>((ToICUDate(seconds) + rawOffset + (addDst ? dstOffset : 0)) / 1000.0);
}

bool WallClockNamesOneInstant(time_t when, const icu::TimeZone* zone) {
    if (zone == nullptr) zone = MachineSystemTimeZone();
    if (zone == nullptr) zone = icu::TimeZone::getGMT();
    const icu::BasicTimeZone* rules = dynamic_cast<const icu::BasicTimeZone*>(zone);
    if (!rules) return true;
    const UDate local = ToICUDate(UTCToZoneLocalTime(when, zone, true));
    // The instants the wall clock names, read before and after a clock change.
    UDate named[2] = {0, 0};
    const UTimeZoneLocalOption readings[2] = {UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_LATTER};
    for (int i = 0; i < 2; ++i) {
        int32_t rawOffset = 0, dstOffset = 0;
        UErrorCode status = U_ZERO_ERROR;
        rules->getOffsetFromLocal(local, readings[i], readings[i], rawOffset, dstOffset, status);
        if (U_FAILURE(status)) return true;
        named[i] = local - rawOffset - dstOffset;
    }
    return named[0] == named[1] && named[0] == ToICUDate(when);
}
