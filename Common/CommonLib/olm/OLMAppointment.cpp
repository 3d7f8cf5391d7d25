#include "olm/OLMAppointment.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <boost/algorithm/string/trim.hpp>
#include <unicode/simpletz.h>
#include <unicode/unistr.h>

#include "core/DateTimeUtilities.h"
#include "core/KVUUID.h"
#include "core/Limits.h"
#include "core/StringUtilities.h"
#include "core/SystemTimeZones.h"
#include "core/WindowsTimeZoneTable.h"

namespace {

constexpr const char* kStartElement = "OPFCalendarEventCopyStartTime";
constexpr const char* kEndElement = "OPFCalendarEventCopyEndTime";

struct TagRow {
    uint16_t id;
    uint32_t fullTag;  // 0 where only the bare id selects the element
    const char* element;
};

// The event's flags and numbers are read through kEventFields, which refuses
// what is no flag or number; of them only the reminder's time is also read
// by tag.
const TagRow kAppointmentTags[] = {
    {0x0037, 0x0037001F, "OPFCalendarEventCopySummary"},
    {0x0C1F, 0x0C1F001F, "OPFCalendarEventCopyOrganizer"},
    {0x3008, 0x30080040, "OPFCalendarEventCopyModDate"},
    {0x8208, 0, "OPFCalendarEventCopyLocation"},
    {0x820D, 0x00600040, kStartElement},
    {0x820E, 0x00610040, kEndElement},
    {0x8234, 0, "OPFCalendarEventCopyTimeZone"},
    {0x8501, 0, "OPFCalendarEventCopyReminderDelta"},
};

constexpr uint32_t kTagStartDate = 0x00600040;
constexpr uint32_t kTagEndDate = 0x00610040;
constexpr int64_t kSecondsPerDay = 86400;
constexpr uint32_t kMinutesPerDay = 1440;
constexpr uint32_t kMinutesPerWeek = 10080;
constexpr uint32_t kNeverEndsDate = 0x5AE980DF;

enum : uint16_t {
    kFrequencyDaily = 0x200A,
    kFrequencyWeekly = 0x200B,
    kFrequencyMonthly = 0x200C,
    kFrequencyYearly = 0x200D
};
enum : uint32_t { kEndAfterDate = 0x2021, kEndAfterCount = 0x2022, kEndNever = 0x2023 };

// The series' pattern types, each read into the pattern record its own
// way (XMLToRecurrencePatternStruct); a series of any other type has none.
const char* const kPatternTypes[] = {
    "OPFRecurrencePatternDaily",           "OPFRecurrencePatternWeekly",         "OPFRecurrencePatternAbsoluteMonthly",
    "OPFRecurrencePatternRelativeMonthly", "OPFRecurrencePatternAbsoluteYearly", "OPFRecurrencePatternRelativeYearly",
};

bool IsKnownPatternType(const std::string& type) {
    for (const char* known : kPatternTypes)
        if (type == known) return true;
    return false;
}

// A flag of the recurrence: set only by 1, in either number form.
bool IsSet(const pugi::xml_node& node, const char* name) {
    pugi::xml_node element = node.child(name);
    return element && ReadOLMFlag(OLMElementText(element)) == OLMFlag::kSet;
}

int64_t PositiveModulo(int64_t value, int64_t divisor) {
    int64_t r = value % divisor;
    return r < 0 ? r + divisor : r;
}

// A date written with an offset of its own, other than UTC's: its fields as
// written (read as UTC) in asWritten, and that offset. The archives' own
// form, a UTC instant without offset (or with "Z" or +00:00), gives false.
bool ReadOwnOffset(const std::string& text, time_t& asWritten, int32_t& offsetSeconds) {
    time_t instant = 0;
    if (!TryParseISODateTime(text.c_str(), instant) ||
        !TryParseISODateTime(text.c_str(), asWritten, ISODateReading::kDayAsWritten))
        return false;
    offsetSeconds = static_cast<int32_t>(asWritten - instant);
    return offsetSeconds != 0;
}

// 00:00 of the day that holds a wall clock (seconds read as UTC).
time_t DayOf(time_t wallClock) { return wallClock - static_cast<time_t>(PositiveModulo(wallClock, kSecondsPerDay)); }

// What a date text names as a wall clock of zone (seconds read as UTC): a
// date alone, 00:00 of that date; written with an offset of its own, 00:00
// of the day written there; in the archives' UTC form, the wall clock zone
// shows at that instant.
bool WallClockOf(const std::string& text, const icu::TimeZone* zone, time_t& local) {
    time_t instant = 0, asWritten = 0;
    int32_t offset = 0;
    switch (ISODateFormOf(text.c_str(), &instant)) {
        case ISODateForm::kNoDate: return false;
        case ISODateForm::kDay: local = instant; return true;
        case ISODateForm::kInstant: break;
    }
    local = ReadOwnOffset(text, asWritten, offset) ? DayOf(asWritten) : UTCToZoneLocalTime(instant, zone, true);
    return true;
}

// The calendar day a date text names, as 00:00 UTC of that day.
bool NamedDay(const std::string& text, const icu::TimeZone* zone, time_t& day) {
    time_t local = 0;
    if (!WallClockOf(text, zone, local)) return false;
    day = DayOf(local);
    return true;
}

// The instant at which zone's clocks show 00:00 of day (given as 00:00 UTC
// of that day): where an all-day event of that day starts.
time_t MidnightInZone(time_t day, const icu::TimeZone* zone) {
    int32_t rawOffset = 0, dstOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone->getOffset(static_cast<UDate>(day) * 1000.0, true, rawOffset, dstOffset, status);
    if (U_FAILURE(status)) return day;
    return day - (rawOffset + dstOffset) / 1000;
}

// The last second of the latest year a date may have (kLatestDateYear,
// 9999), in UTC.
constexpr time_t kEndOfLatestYear = 253402300799;

// Whether the wall clock zone shows at when lies past the years a calendar
// date holds (a late instant east of UTC is already in the year 10000).
// Real zones lie at most 14 hours ahead of UTC.
bool PastLatestYearInZone(time_t when, const icu::TimeZone* zone) {
    if (when <= kEndOfLatestYear - 14 * 3600) return false;
    const time_t local = UTCToZoneLocalTime(when, zone, true);
    struct tm parts;
    return gmtime_r(&local, &parts) == nullptr || parts.tm_year + 1900 > VelquistLimits::kLatestDateYear;
}

// How a date of an event itself reads: a date and time is the instant it
// names; a date alone is a day, the midnight it begins with in zone, only
// for an all-day event (a timed one it gives no time); either must lie
// within the years a calendar holds in zone.
OLMEventDate ReadEventDateText(const std::string& text, const icu::TimeZone* zone, bool allDay, time_t& when) {
    switch (ISODateFormOf(text.c_str(), &when)) {
        case ISODateForm::kNoDate: return OLMEventDate::kNotADate;
        case ISODateForm::kDay:
            if (!allDay) return OLMEventDate::kNoTime;
            when = MidnightInZone(when, zone);
            break;
        case ISODateForm::kInstant: break;
    }
    return PastLatestYearInZone(when, zone) ? OLMEventDate::kAfterLatestYear : OLMEventDate::kUsable;
}

// The UID the outputs give an event: the archive's, unless a calendar file
// cannot hold it as it is: a line break would end the UID's line and start
// one of its own, another control character no reader keeps, and blanks
// are no UID to readers. Such a UID is replaced by one made from it, the
// same on every run, so a series and its moved occurrences still share it.
std::string WritableUID(const std::string& archiveUID) {
    bool writable = !IsBlankText(archiveUID);
    for (char c : archiveUID) writable = writable && !IsTextValueControl(c);
    return writable || archiveUID.empty() ? archiveUID : GenerateNameBasedUUIDString(archiveUID);
}

// The UID as the archive holds it, blanks and all: a UID of blanks is one
// all the same, to be made writable, not an event without one.
std::string ArchiveUID(const pugi::xml_node& item) {
    return OLMElementTextWithBlanks(item.child("OPFCalendarEventCopyUUID"));
}

std::string ItemUID(const pugi::xml_node& item) { return WritableUID(ArchiveUID(item)); }

// Zone ids the zone database holds for no place: ICU's word for a zone it
// does not know, and the zone of a machine not yet set up. Both read as
// UTC, which no event was ever written in by them.
bool IsNoPlace(const icu::UnicodeString& id) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString canonical;
    icu::TimeZone::getCanonicalID(id, canonical, status);
    if (U_FAILURE(status)) canonical = id;
    return canonical == icu::UnicodeString("Etc/Unknown") || canonical == icu::UnicodeString("Factory");
}

// A zone the zone database holds by its id (an Olson id, or an alias such
// as "UTC"), by its rules (CreateSystemTimeZone), null for any other and
// for one of no place.
std::shared_ptr<const icu::TimeZone> ZoneOfId(const icu::UnicodeString& id) {
    std::string utf8;
    std::shared_ptr<const icu::TimeZone> zone = SharedSystemTimeZone(id.toUTF8String(utf8));
    if (!zone || *zone == icu::TimeZone::getUnknown() || IsNoPlace(id)) return std::shared_ptr<const icu::TimeZone>();
    return zone;
}

// The zone a zone element names: a Windows display name, as archives write
// it, through the Windows zone table to the zone of the place it names;
// else a zone id the system's zone database knows ("America/New_York"), as
// such; else a Windows zone id ("Eastern Standard Time"). Blanks around the
// text name nothing. Null for any other text: no zone is guessed for it.
std::shared_ptr<const icu::TimeZone> NamedZone(const std::string& elementText) {
    const std::string text = boost::algorithm::trim_copy(elementText, std::locale::classic());
    WindowsTimeZoneEntry entry;
    if (LookupWindowsTimeZone(text, entry)) {
        std::shared_ptr<const icu::TimeZone> zone = ZoneOfId(icu::UnicodeString::fromUTF8(ZoneIdOfWindowsZone(entry)));
        if (zone) return zone;
    }
    std::shared_ptr<const icu::TimeZone> zone = ZoneOfId(icu::UnicodeString::fromUTF8(text));
    return zone ? std::move(zone) : ZoneOfId(icu::UnicodeString::fromUTF8(ZoneIdOfWindowsId(text)));
}

// The zone of a fixed offset. A whole hour has an id every calendar program
// knows without a VTIMEZONE ("Etc/GMT+7" is -07:00: the sign is POSIX's);
// any other offset gets ICU's custom id ("GMT+05:30").
std::shared_ptr<const icu::TimeZone> FixedOffsetZone(int32_t offsetSeconds) {
    const int32_t minutes = offsetSeconds / 60;
    char id[24];
    if (minutes % 60 == 0 && minutes >= -12 * 60 && minutes <= 14 * 60) {
        std::snprintf(id, sizeof id, "Etc/GMT%+d", -minutes / 60);
        std::shared_ptr<const icu::TimeZone> zone = ZoneOfId(icu::UnicodeString(id));
        if (zone) return zone;
    }
    std::snprintf(id, sizeof id, "GMT%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                  std::abs(minutes) % 60);
    return std::shared_ptr<const icu::TimeZone>(new icu::SimpleTimeZone(offsetSeconds * 1000, icu::UnicodeString(id)));
}

// Minutes since 1601 of a series date, as a wall clock of the zone. A date
// alone names its day, and one written with an offset of its own the day
// written there. One in the archives' UTC form is moved by the zone's
// offset at that date, daylight saving included: by the offset at the
// series' start, a series from standard into daylight time would end an
// hour early, on the day before.
// A date can lie beyond what the 32-bit minutes hold (past the year 9770).
OLMSeriesDate LocalMinutesOf(const pugi::xml_node& element, const icu::TimeZone* zone, uint32_t& minutes) {
    time_t wallClock = 0;
    if (!WallClockOf(OLMElementText(element), zone, wallClock)) return OLMSeriesDate::kNotADate;
    const int64_t local = wallClock;
    const int64_t count = (local + kSecondsFrom1601To1970) / 60;
    if (local < -kSecondsFrom1601To1970 || count > UINT32_MAX) return OLMSeriesDate::kOutOfRange;
    minutes = static_cast<uint32_t>(count);
    return OLMSeriesDate::kUsable;
}

// The series' start in local minutes (0 without a start element).
OLMSeriesDate ReadSeriesStart(const pugi::xml_node& recurrence, const icu::TimeZone* zone, uint32_t& start) {
    start = 0;
    pugi::xml_node element = recurrence.child("OPFRecurrenceCopyStartDate");
    if (!element) return OLMSeriesDate::kAbsent;
    return LocalMinutesOf(element, zone, start);
}

// The occurrence count of a numbered series. None (no element, no whole
// number, a count below 1): a series of no occurrences is one no calendar
// shows, so such a series ends as one that is not numbered. A count beyond
// what the record's 32 bits hold is no count the series can be written
// with: cut to fit, it would end on another day.
enum class OccurrenceCount { kUsable, kNone, kBeyond };

OccurrenceCount ReadOccurrenceCount(const pugi::xml_node& recurrence, uint32_t& count) {
    pugi::xml_node element = recurrence.child("OPFRecurrenceGetOccurenceCount");
    int64_t n = 0;
    if (!element || !TryParseOLMWholeNumber(OLMElementText(element).c_str(), n) || n < 1) return OccurrenceCount::kNone;
    if (n > UINT32_MAX) return OccurrenceCount::kBeyond;
    count = static_cast<uint32_t>(n);
    return OccurrenceCount::kUsable;
}

// Whether the series ends after its count of occurrences (numbered, and
// not also said never to end): only then does its count matter.
bool EndsAfterCount(const pugi::xml_node& recurrence) {
    return !IsSet(recurrence, "OPFRecurrenceIsNoEnd") && IsSet(recurrence, "OPFRecurrenceIsNumbered");
}

// How the series ends; end and count as the pattern record holds them.
struct SeriesEnd {
    OLMSeriesDate date = OLMSeriesDate::kAbsent;  // the end date, where it is what ends the series
    uint32_t endType = 0;
    uint32_t end = 0;
    uint32_t count = 0;
    bool endsOtherwise = false;  // never, or after its count: the end date does not end it
};

// The end date counts by days: an end on the start's day (at any hour) ends
// the series after that one occurrence; an end on an earlier day is no end
// the series could have, and a series without it would run for ever.
SeriesEnd ReadSeriesEnd(const pugi::xml_node& recurrence, const icu::TimeZone* zone, uint32_t start) {
    SeriesEnd result;
    pugi::xml_node endElement = recurrence.child("OPFRecurrenceCopyEndDate");
    OLMSeriesDate endDate = OLMSeriesDate::kAbsent;
    if (IsSet(recurrence, "OPFRecurrenceHasEndDate") && endElement)
        endDate = LocalMinutesOf(endElement, zone, result.end);
    // A series that never ends, or ends after its count, keeps its rule
    // whatever its end date holds: only an end date that ends the series
    // and is no date leaves it without a place.
    if (IsSet(recurrence, "OPFRecurrenceIsNoEnd")) {
        result.endType = kEndNever;
        result.end = kNeverEndsDate;
        result.endsOtherwise = true;
    } else if (IsSet(recurrence, "OPFRecurrenceIsNumbered") &&
               ReadOccurrenceCount(recurrence, result.count) == OccurrenceCount::kUsable) {
        result.endType = kEndAfterCount;
        result.endsOtherwise = true;
    } else if (endDate == OLMSeriesDate::kNotADate) {
        // The series cannot be placed: no recurrence rather than a wrong one.
        result.date = endDate;
    } else if (endDate == OLMSeriesDate::kOutOfRange) {
        // Too far ahead for the record, yet an end no calendar will reach:
        // kept as a series without end.
        result.date = endDate;
        result.endType = kEndNever;
        result.end = kNeverEndsDate;
    } else if (endDate == OLMSeriesDate::kUsable && result.end / kMinutesPerDay >= start / kMinutesPerDay) {
        result.date = endDate;
        result.endType = kEndAfterDate;
        if (result.end / kMinutesPerDay == start / kMinutesPerDay) result.count = 1;
    } else if (endDate == OLMSeriesDate::kUsable) {
        result.date = OLMSeriesDate::kBeforeStart;
    } else {
        result.end = 0;
    }
    return result;
}

bool BreakDownUTC(time_t when, struct tm& parts) { return gmtime_r(&when, &parts) != nullptr; }

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1 January 1601 to the first day of the month-th month after it.
int64_t DaysToMonthAfter1601(int64_t months) {
    static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t days = 0;
    for (int64_t i = 0; i < months; ++i) {
        int64_t year = 1601 + i / 12;
        int month = static_cast<int>(i % 12);
        days += kLengths[month] + (month == 1 && IsLeapYear(year) ? 1 : 0);
    }
    return days;
}

// The month-based patterns count whole months from January 1601 to the
// series' first month: the start's, or for a yearly series with a month of
// its own, that month of the start's year (of the next year when it comes
// before the start's month). start is already local: shifted by the zone
// once more, a series on the first of a month west of UTC would count from
// the month before.
uint32_t MonthlyFirstDateTime(uint32_t start, uint32_t period, int64_t month) {
    time_t seconds = MinutesSince1601ToUnixTime(start);
    struct tm parts;
    if (!BreakDownUTC(seconds, parts)) return 0;
    int64_t months = parts.tm_mon + 12 * static_cast<int64_t>(parts.tm_year) + 3588;
    if (month >= 1) months += (month - 1) - parts.tm_mon + (month - 1 < parts.tm_mon ? 12 : 0);
    int64_t r = PositiveModulo(months, period);
    return static_cast<uint32_t>(kMinutesPerDay * DaysToMonthAfter1601(r));
}

// The flags of the days of the week: each day's own, and those that stand
// for several (every day, the weekdays, the weekend days).
const struct DayFlag {
    const char* name;
    uint32_t bits;  // bit 0 Sunday
} kDayFlags[] = {{"allDays", 0x7F}, {"weekdays", 0x3E},  {"weekenddays", 0x41}, {"sunday", 0x01}, {"monday", 0x02},
                 {"tuesday", 0x04}, {"wednesday", 0x08}, {"thursday", 0x10},    {"friday", 0x20}, {"saturday", 0x40}};

// The day-of-week mask the flags set. A flag that is no flag ("yes", "2")
// sets nothing and is refused, when refused is given: dropped, its day
// would be missing from the series.
uint32_t DayOfWeekMask(const pugi::xml_node& days, std::vector<OLMRefusedPatternField>* refused = nullptr) {
    uint32_t mask = 0;
    for (const DayFlag& day : kDayFlags) {
        pugi::xml_node element = days.child(day.name);
        if (!element) continue;
        const std::string text = OLMElementText(element);
        const OLMFlag flag = ReadOLMFlag(text);
        if (flag == OLMFlag::kSet) mask |= day.bits;
        if (flag == OLMFlag::kNotAFlag && refused)
            refused->push_back({OLMPatternField::kDayOfWeek, text, true, day.name});
    }
    return mask;
}

// A flag or number of an event, or of a series' pattern, and the values it
// can hold.
template <typename Field>
struct FieldRow {
    Field field;
    const char* element;
    int64_t low;
    int64_t high;
    bool required;  // without a default: an item without it says nothing
};

enum class FieldReading { kAbsent, kRead, kRefused };

// The field's value (set only when read) and its text as the archive wrote
// it. A flag (0 to 1) reads as the archive's flags do, through ReadOLMFlag;
// other numbers whole, in either number form, within their range.
template <typename Field>
FieldReading ReadField(const pugi::xml_node& parent, const FieldRow<Field>& row, int64_t& value, std::string& text) {
    pugi::xml_node element = parent.child(row.element);
    text = OLMElementText(element);
    if (!element) return FieldReading::kAbsent;
    int64_t read = 0;
    if (row.low == 0 && row.high == 1) {
        const OLMFlag flag = ReadOLMFlag(text);
        if (flag == OLMFlag::kNotAFlag) return FieldReading::kRefused;
        read = flag == OLMFlag::kSet ? 1 : 0;
    } else if (!TryParseOLMWholeNumber(text.c_str(), read) || read < row.low || read > row.high) {
        return FieldReading::kRefused;
    }
    value = read;
    return FieldReading::kRead;
}

// A number of the pattern its kind reads.
using PatternField = FieldRow<OLMPatternField>;

// The interval counts periods, 1 when there is none (the default of both
// the archive and iCalendar), at most kMaxRecurrenceInterval: beyond, it is
// damage, and cut to fit it would be another series. A day of the month is 1 to
// 31; without one the series keeps its start's day, as iCalendar reads a
// rule without BYMONTHDAY. The week of a month is the 1st to 4th, or 5
// for the last, as [MS-OXOCAL] numbers it; without one "the 2nd Monday"
// would be every Monday. The month of a yearly series is 1 to 12; without
// one it is the start's.
const PatternField kIntervalField = {OLMPatternField::kInterval, "OPFRecurrencePatternInterval", 1,
                                     VelquistLimits::kMaxRecurrenceInterval, false};
const PatternField kDayOfMonthField = {OLMPatternField::kDayOfMonth, "OPFRecurrencePatternDayOfMonth", 1, 31, false};
const PatternField kWeekField = {OLMPatternField::kWeek, "OPFRecurrencePatternWeek", 1, 5, true};
const PatternField kMonthField = {OLMPatternField::kMonth, "OPFRecurrencePatternMonth", 1, 12, false};

bool IsAbsolutePattern(const std::string& type) {
    return type == "OPFRecurrencePatternAbsoluteMonthly" || type == "OPFRecurrencePatternAbsoluteYearly";
}

bool IsRelativePattern(const std::string& type) {
    return type == "OPFRecurrencePatternRelativeMonthly" || type == "OPFRecurrencePatternRelativeYearly";
}

bool IsYearlyPattern(const std::string& type) {
    return type == "OPFRecurrencePatternAbsoluteYearly" || type == "OPFRecurrencePatternRelativeYearly";
}

// The patterns that repeat on days of the week.
bool ReadsDaysOfWeek(const std::string& type) {
    return type == "OPFRecurrencePatternWeekly" || IsRelativePattern(type);
}

std::vector<PatternField> FieldsOf(const std::string& type) {
    if (!IsKnownPatternType(type)) return {};
    std::vector<PatternField> fields = {kIntervalField};
    if (IsAbsolutePattern(type)) fields.push_back(kDayOfMonthField);
    if (IsRelativePattern(type)) fields.push_back(kWeekField);
    if (IsYearlyPattern(type)) fields.push_back(kMonthField);
    return fields;
}

// The flags that say how a series ends; one that is no flag leaves it
// unknown whether the series ends at all.
const char* const kEndFlags[] = {"OPFRecurrenceHasEndDate", "OPFRecurrenceIsNoEnd", "OPFRecurrenceIsNumbered"};

// The fields of the series that cannot be read as the archive wrote them
// (an interval of "0", "abc" or "2x", a day of the month 32, a week 6, a
// month 13, a day of the week "yes"), or that its kind needs and it does
// not have: any rule made of them would say something else than the
// archive (every Monday for "the 2nd Monday").
std::vector<OLMRefusedPatternField> RefusedFieldsOf(const pugi::xml_node& recurrence) {
    std::vector<OLMRefusedPatternField> refused;
    pugi::xml_node pattern = recurrence.child("OPFRecurrencePattern");
    const std::string type = OLMChildText(pattern, "OPFRecurrencePatternType");
    for (const PatternField& field : FieldsOf(type)) {
        int64_t value = 0;
        std::string text;
        const FieldReading reading = ReadField(pattern, field, value, text);
        if (reading == FieldReading::kRead || (reading == FieldReading::kAbsent && !field.required)) continue;
        refused.push_back({field.field, text, reading != FieldReading::kAbsent});
    }
    if (ReadsDaysOfWeek(type)) {
        const std::size_t before = refused.size();
        const uint32_t mask = DayOfWeekMask(pattern.child("OPFRecurrencePatternDaysOfWeek"), &refused);
        if (mask == 0 && refused.size() == before && IsRelativePattern(type))
            refused.push_back({OLMPatternField::kDayOfWeek, std::string(), false});
    }
    for (const char* name : kEndFlags) {
        pugi::xml_node element = recurrence.child(name);
        if (element && ReadOLMFlag(OLMElementText(element)) == OLMFlag::kNotAFlag)
            refused.push_back({OLMPatternField::kEndFlag, OLMElementText(element), true, name});
    }
    uint32_t count = 0;
    if (EndsAfterCount(recurrence) && ReadOccurrenceCount(recurrence, count) == OccurrenceCount::kBeyond)
        refused.push_back(
            {OLMPatternField::kOccurrenceCount, OLMChildText(recurrence, "OPFRecurrenceGetOccurenceCount"), true});
    return refused;
}

// The event's own flags and numbers, each with the values it can hold.
const FieldRow<OLMEventField> kEventFields[] = {
    {OLMEventField::kAllDay, "OPFCalendarEventGetIsAllDayEvent", 0, 1, false},
    {OLMEventField::kRecurring, "OPFCalendarEventIsRecurring", 0, 1, false},
    {OLMEventField::kReminderSet, "OPFCalendarEventGetHasReminder", 0, 1, false},
    // Seconds either side of the start, as many as 32 bits hold: more than
    // 68 years is damage, not a reminder.
    {OLMEventField::kReminderDelta, "OPFCalendarEventCopyReminderDelta", -INT32_MAX, INT32_MAX, false},
    {OLMEventField::kPrivate, "OPFCalendarEventGetIsPrivate", 0, 1, false},
    {OLMEventField::kBusyStatus, "OPFCalendarEventCopyFreeBusyStatus", 0, 4, false},
};

FieldReading ReadEventField(const pugi::xml_node& item, OLMEventField field, int64_t& value, std::string& text) {
    for (const FieldRow<OLMEventField>& row : kEventFields)
        if (row.field == field) return ReadField(item, row, value, text);
    return FieldReading::kAbsent;
}

bool EventFlag(const pugi::xml_node& item, OLMEventField field) {
    int64_t value = 0;
    std::string text;
    return ReadEventField(item, field, value, text) == FieldReading::kRead && value == 1;
}

}  // namespace

OLMAppointment::OLMAppointment(pugi::xml_node node, boost::shared_ptr<const void> document,
                               boost::shared_ptr<const OLMEventUIDs> uids)
    : IXMLPropertyContainer(node), m_document(document), m_uids(uids) {
    ResolveTimeZone();
    // Every date of the event is read by it, so it is told once.
    m_allDay = EventFlag(m_itemNode, OLMEventField::kAllDay) || StartNamesDay();
}

OLMAppointment::~OLMAppointment() = default;

void OLMAppointment::ResolveTimeZone() {
    pugi::xml_node element = m_itemNode.child("OPFCalendarEventCopyTimeZone");
    if (!element) element = m_itemNode.child("OPFCalendarEventCopyStartTimeZone");
    if (!element) element = m_itemNode.child("OPFCalendarEventCopyEndTimeZone");
    const std::string text = OLMElementText(element);
    if (!text.empty()) {
        m_zone = NamedZone(text);
        if (!m_zone) m_unknownZone = text;
    }
    if (!m_zone) {
        m_zone = StartOffsetZone();
        m_atStartOffset = static_cast<bool>(m_zone);
    }
    if (!m_zone) m_zone.reset(icu::TimeZone::getGMT()->clone());
}

bool OLMAppointment::GetUnknownTimeZone(std::string& text, bool& atStartOffset) const {
    text = m_unknownZone;
    atStartOffset = m_atStartOffset;
    return !m_unknownZone.empty();
}

// The days of an event (an all-day event's, a series' weekdays and its end)
// are those of its zone: without a zone of its own, the machine's zone would
// move a start written with an offset to the day before or after, and the
// same archive would give other days on another machine. The offset written
// is the event's zone.
std::shared_ptr<const icu::TimeZone> OLMAppointment::StartOffsetZone() {
    std::string start;
    time_t asWritten = 0;
    int32_t offset = 0;
    if (!GetStringProperty(kTagStartDate, start) || !ReadOwnOffset(start, asWritten, offset))
        return std::shared_ptr<const icu::TimeZone>();
    return FixedOffsetZone(offset);
}

const char* OLMAppointment::GetTagName(uint32_t tag) {
    for (const TagRow& row : kAppointmentTags) {
        if (tag == row.id || (row.fullTag != 0 && tag == row.fullTag)) return row.element;
    }
    return nullptr;
}

std::vector<std::string> OLMAppointment::GetCategories() {
    return OLMCategoryNames(m_itemNode.child("OPFCalendarEventCopyCategoryList"));
}

void OLMAppointment::LoadAttendees() {
    if (m_attendees) return;
    m_attendees.reset(new std::vector<OLMAppointmentAttendee>);
    pugi::xml_node list = m_itemNode.child("OPFCalendarEventCopyAttendeeList");
    pugi::xml_node first = list.first_child();
    for (pugi::xml_node child = first; child; child = child.next_sibling("appointmentAttendee")) {
        pugi::xml_attribute address = child.attribute("OPFCalendarAttendeeAddress");
        if (!address) continue;
        OLMAppointmentAttendee attendee;
        attendee.address = OLMAttributeText(address);
        attendee.name = OLMAttributeText(child.attribute("OPFCalendarAttendeeName"));
        attendee.responseRequested = child.attribute("OPFCalendarAttendeeResponseRequested").as_bool();
        attendee.status = child.attribute("OPFCalendarAttendeeType").as_int();
        // The archive has no role of its own; the type is all there is.
        attendee.role = attendee.status != 0 ? 1 : 0;
        m_attendees->push_back(attendee);
    }
}

std::vector<OLMAppointmentAttendee>::iterator OLMAppointment::AttendeesBegin() {
    LoadAttendees();
    return m_attendees->begin();
}

std::vector<OLMAppointmentAttendee>::iterator OLMAppointment::AttendeesEnd() {
    LoadAttendees();
    return m_attendees->end();
}

void OLMAppointment::GetDescriptionPlain(std::string& out) {
    out = OLMChildText(m_itemNode, "OPFCalendarEventCopyDescriptionPlain");
}
void OLMAppointment::GetUUID(std::string& out) { out = ItemUID(m_itemNode); }

bool OLMAppointment::GetUnwritableUID(std::string& text) {
    text = ArchiveUID(m_itemNode);
    return WritableUID(text) != text;
}

void OLMAppointment::GetRecurrenceId(std::string& out) {
    out = OLMChildText(m_itemNode, "OPFCalendarEventCopyRecurrenceId");
}

bool OLMAppointment::GetRecurrenceIdDate(time_t& when) {
    std::string text;
    GetRecurrenceId(text);
    return !text.empty() && ReadEventDate(text, when) == OLMEventDate::kUsable;
}

OLMEventDate OLMAppointment::ReadEventDate(const std::string& text, time_t& when) const {
    time_t read = 0;
    const OLMEventDate reading = ReadEventDateText(text, m_zone.get(), IsAllDay(), read);
    if (reading == OLMEventDate::kUsable) when = read;
    return reading;
}

OLMDateState OLMAppointment::ReadDateProperty(uint32_t tag, int64_t& out) {
    const char* element = GetTagName(tag);
    if (!element || (std::strcmp(element, kStartElement) != 0 && std::strcmp(element, kEndElement) != 0))
        return IXMLPropertyContainer::ReadDateProperty(tag, out);
    std::string text;
    if (!GetStringProperty(tag, text)) return OLMDateAbsent;
    time_t when = 0;
    if (ReadEventDate(text, when) != OLMEventDate::kUsable) return OLMDateInvalid;
    out = static_cast<int64_t>(when);
    return OLMDateValid;
}

// "<series UID>-<start in UTC>" of an occurrence whose recurrence id cannot
// be read; false for every other item (and one without UID or start).
bool OLMAppointment::UnplacedBaseUID(std::string& uid) {
    std::string recurrenceId, series;
    GetRecurrenceId(recurrenceId);
    GetUUID(series);
    time_t when = 0;
    int64_t start = 0;
    if (recurrenceId.empty() || series.empty() || ReadEventDate(recurrenceId, when) == OLMEventDate::kUsable ||
        !GetDateProperty(kTagStartDate, start))
        return false;
    char text[32];
    if (!FormatICalDateTime(static_cast<time_t>(start), text, sizeof text, icu::TimeZone::getGMT(), false))
        return false;
    uid = series + "-" + text;
    return true;
}

bool OLMAppointment::GetUnplacedOccurrenceUID(std::string& uid) {
    if (!UnplacedBaseUID(uid)) return false;
    if (m_uids) {
        auto found = m_uids->unplaced.find(m_itemNode.internal_object());
        if (found != m_uids->unplaced.end()) uid = found->second;
    }
    return true;
}

boost::shared_ptr<const std::set<std::string>> OLMAppointment::GetDocumentUIDs() const {
    if (!m_uids) return boost::shared_ptr<const std::set<std::string>>();
    return boost::shared_ptr<const std::set<std::string>>(m_uids, &m_uids->held);
}

std::vector<time_t> OLMAppointment::GetMovedOccurrenceIds() {
    std::vector<time_t> ids;
    std::string uid;
    GetUUID(uid);
    if (!m_uids || uid.empty()) return ids;
    const auto range = m_uids->movedOccurrences.equal_range(uid);
    for (auto it = range.first; it != range.second; ++it) ids.push_back(it->second);
    return ids;
}

boost::shared_ptr<const OLMEventUIDs> ReadEventUIDs(pugi::xml_node list, const char* itemName) {
    boost::shared_ptr<OLMEventUIDs> uids(new OLMEventUIDs);
    for (pugi::xml_node item = list.child(itemName); item; item = item.next_sibling(itemName)) {
        const std::string uid = ItemUID(item);
        if (!uid.empty()) uids->held.insert(uid);
    }
    for (pugi::xml_node item = list.child(itemName); item; item = item.next_sibling(itemName)) {
        // Only an occurrence is read whole (its zone among it), to tell
        // whether its recurrence id can be placed.
        if (OLMChildText(item, "OPFCalendarEventCopyRecurrenceId").empty()) continue;
        OLMAppointment occurrence(item);
        const std::string series = ItemUID(item);
        time_t recurrenceId = 0;
        if (!series.empty() && occurrence.GetRecurrenceIdDate(recurrenceId))
            uids->movedOccurrences.emplace(series, recurrenceId);
        std::string base;
        if (!occurrence.UnplacedBaseUID(base)) continue;
        std::string uid = base;
        for (unsigned long n = 2; uids->held.count(uid); ++n) uid = base + "-" + std::to_string(n);
        uids->held.insert(uid);
        uids->unplaced[item.internal_object()] = uid;
    }
    return uids;
}

bool OLMAppointment::GetEventTimes(int64_t& start, int64_t& end, bool& hasEnd) {
    hasEnd = false;
    if (!GetDateProperty(kTagStartDate, start)) return false;
    int64_t when = 0;
    if (GetDateProperty(kTagEndDate, when) && when >= start) {
        end = when;
        hasEnd = true;
    }
    return true;
}

bool OLMAppointment::GetRecurrenceStartText(std::string& out) {
    pugi::xml_node element = m_itemNode.child("OPFCalendarEventCopyRecurrence").child("OPFRecurrenceCopyStartDate");
    out = OLMElementText(element);
    return static_cast<bool>(element);
}

bool OLMAppointment::GetRecurrenceEndText(std::string& out) {
    pugi::xml_node recurrence = m_itemNode.child("OPFCalendarEventCopyRecurrence");
    pugi::xml_node element = recurrence.child("OPFRecurrenceCopyEndDate");
    out.clear();
    if (!element || !IsSet(recurrence, "OPFRecurrenceHasEndDate")) return false;
    out = OLMElementText(element);
    return true;
}

bool OLMAppointment::GetUnusableOccurrenceCount(std::string& text, bool& present) {
    pugi::xml_node recurrence = m_itemNode.child("OPFCalendarEventCopyRecurrence");
    pugi::xml_node element = recurrence.child("OPFRecurrenceGetOccurenceCount");
    text = OLMElementText(element);
    present = static_cast<bool>(element);
    uint32_t count = 0;
    return recurrence && EndsAfterCount(recurrence) && ReadOccurrenceCount(recurrence, count) == OccurrenceCount::kNone;
}

std::vector<OLMRefusedPatternField> OLMAppointment::GetRefusedPatternFields() {
    pugi::xml_node recurrence = m_itemNode.child("OPFCalendarEventCopyRecurrence");
    if (!recurrence) return {};
    return RefusedFieldsOf(recurrence);
}

bool OLMAppointment::GetUnknownPatternType(std::string& text, bool& present) {
    pugi::xml_node recurrence = m_itemNode.child("OPFCalendarEventCopyRecurrence");
    pugi::xml_node element = recurrence.child("OPFRecurrencePattern").child("OPFRecurrencePatternType");
    text = OLMElementText(element);
    present = static_cast<bool>(element);
    return recurrence && !IsKnownPatternType(text);
}

void OLMAppointment::CheckRecurrenceDates(OLMSeriesDate& start, OLMSeriesDate& end, bool& endsOtherwise) {
    pugi::xml_node recurrence = m_itemNode.child("OPFCalendarEventCopyRecurrence");
    uint32_t startMinutes = 0;
    start = ReadSeriesStart(recurrence, m_zone.get(), startMinutes);
    const SeriesEnd seriesEnd = ReadSeriesEnd(recurrence, m_zone.get(), startMinutes);
    end = seriesEnd.date;
    endsOtherwise = seriesEnd.endsOtherwise;
}

bool OLMAppointment::IsWeeklyWithoutDay() {
    pugi::xml_node recurrence = m_itemNode.child("OPFCalendarEventCopyRecurrence");
    pugi::xml_node pattern = recurrence.child("OPFRecurrencePattern");
    return OLMChildText(pattern, "OPFRecurrencePatternType") == "OPFRecurrencePatternWeekly" &&
           RefusedFieldsOf(recurrence).empty() && DayOfWeekMask(pattern.child("OPFRecurrencePatternDaysOfWeek")) == 0;
}

bool OLMAppointment::GetEventFlag(OLMEventField field, bool& value) {
    int64_t read = 0;
    std::string text;
    if (ReadEventField(m_itemNode, field, read, text) != FieldReading::kRead) return false;
    value = read == 1;
    return true;
}

bool OLMAppointment::IsAllDay() const { return m_allDay; }

bool OLMAppointment::StartNamesDay() const {
    return ISODateFormOf(OLMChildText(m_itemNode, kStartElement).c_str()) == ISODateForm::kDay;
}

bool OLMAppointment::IsRecurring() { return EventFlag(m_itemNode, OLMEventField::kRecurring); }

bool OLMAppointment::GetReminder(bool& hasDelta, int64_t& deltaSeconds) {
    hasDelta = false;
    if (!EventFlag(m_itemNode, OLMEventField::kReminderSet)) return false;
    std::string text;
    const FieldReading delta = ReadEventField(m_itemNode, OLMEventField::kReminderDelta, deltaSeconds, text);
    hasDelta = delta == FieldReading::kRead;
    return delta != FieldReading::kRefused;
}

bool OLMAppointment::GetBusyStatus(int& status) {
    int64_t value = 0;
    std::string text;
    if (ReadEventField(m_itemNode, OLMEventField::kBusyStatus, value, text) != FieldReading::kRead) return false;
    status = static_cast<int>(value);
    return true;
}

std::vector<OLMRefusedEventField> OLMAppointment::GetRefusedEventFields() {
    std::vector<OLMRefusedEventField> refused;
    for (const FieldRow<OLMEventField>& row : kEventFields) {
        if (row.field == OLMEventField::kReminderDelta && !EventFlag(m_itemNode, OLMEventField::kReminderSet)) continue;
        int64_t value = 0;
        std::string text;
        if (ReadField(m_itemNode, row, value, text) == FieldReading::kRefused) refused.push_back({row.field, text});
    }
    return refused;
}

bool OLMAppointment::GetNamedDay(uint32_t tag, time_t& day) {
    std::string text;
    return GetStringProperty(tag, text) && NamedDay(text, m_zone.get(), day);
}

bool OLMAppointment::NamedDayOf(const std::string& text, time_t& day) const {
    return NamedDay(text, m_zone.get(), day);
}

// How long each occurrence lasts, in minutes. An all-day event lasts the
// days from the one its start names to the one its end names (each at its
// own offset), and at least the one day its start names, as its iCalendar
// form without an end does; across a clock change its instants lie a day
// and an hour apart, yet it ends at midnight. A timed event lasts from its
// start to its end, nothing when the end comes before the start.
uint32_t OLMAppointment::OccurrenceMinutes(int64_t start, int64_t end) {
    int64_t minutes = end > start ? (end - start) / 60 : 0;
    if (IsAllDay()) {
        time_t startDay = 0, endDay = 0;
        const int64_t days = GetNamedDay(kTagStartDate, startDay) && GetNamedDay(kTagEndDate, endDay) && end >= start
                                 ? (endDay - startDay) / kSecondsPerDay
                                 : 0;
        minutes = (days > 1 ? days : 1) * kMinutesPerDay;
    }
    return static_cast<uint32_t>(std::min<int64_t>(minutes, UINT32_MAX));
}

boost::shared_ptr<_AppointmentRecurrencePatternStruct> OLMAppointment::GetRecurrencePattern(const icu::TimeZone* zone) {
    // An end that is no date (or none) is left out, as from the event
    // itself: each occurrence then lasts what the start alone says (an
    // all-day event its one day), and the series keeps its rule.
    int64_t start = 0, end = 0;
    if (!GetDateProperty(kTagStartDate, start)) return boost::shared_ptr<_AppointmentRecurrencePatternStruct>();
    if (!GetDateProperty(kTagEndDate, end)) end = start;
    uint32_t startOffset = 0;
    struct tm parts;
    if (BreakDownUTC(UTCToZoneLocalTime(static_cast<time_t>(start), m_zone.get(), true), parts))
        startOffset = static_cast<uint32_t>(parts.tm_hour * 60 + parts.tm_min);
    // Each occurrence ends this many minutes after the midnight it starts
    // from: past 1440 for an occurrence that runs into the next day, never
    // before it starts.
    const uint32_t length = std::min<uint32_t>(OccurrenceMinutes(start, end), UINT32_MAX - startOffset);
    return XMLToAppointmentRecurrencePatternStruct(m_itemNode, startOffset, startOffset + length, zone);
}

boost::shared_ptr<_AppointmentRecurrencePatternStruct> OLMAppointment::XMLToAppointmentRecurrencePatternStruct(
    pugi::xml_node node, uint32_t startOffset, uint32_t endOffset, const icu::TimeZone* zone) {
    boost::shared_ptr<_AppointmentRecurrencePatternStruct> result;
    if (!node) return result;
    result.reset(new _AppointmentRecurrencePatternStruct);
    result->StartTimeOffset = startOffset;
    result->EndTimeOffset = endOffset;
    // A recurrence that cannot be read is said by the item's report notes,
    // which name the item and the field.
    result->RecurrencePattern = XMLToRecurrencePatternStruct(node, zone);
    if (!result->RecurrencePattern) result.reset();
    return result;
}

boost::shared_ptr<_RecurrencePatternStruct> OLMAppointment::XMLToRecurrencePatternStruct(pugi::xml_node node,
                                                                                         const icu::TimeZone* zone) {
    boost::shared_ptr<_RecurrencePatternStruct> result;
    pugi::xml_node recurrence = node.child("OPFCalendarEventCopyRecurrence");
    if (!recurrence) return result;

    // A series whose start or end is no date, or whose end comes before its
    // start, cannot be placed: it is no recurrence rather than one from
    // another date (or one without end).
    uint32_t start = 0;
    const OLMSeriesDate startDate = ReadSeriesStart(recurrence, zone, start);
    if (startDate != OLMSeriesDate::kUsable && startDate != OLMSeriesDate::kAbsent) return result;
    const SeriesEnd seriesEnd = ReadSeriesEnd(recurrence, zone, start);
    if (seriesEnd.date == OLMSeriesDate::kNotADate || seriesEnd.date == OLMSeriesDate::kBeforeStart) return result;

    result.reset(new _RecurrencePatternStruct);
    _RecurrencePatternStruct& p = *result;
    p.EndType = seriesEnd.endType;
    const uint32_t end = seriesEnd.end;
    const uint32_t count = seriesEnd.count;

    pugi::xml_node pattern = recurrence.child("OPFRecurrencePattern");
    // A series whose pattern has a field that cannot be read has no rule,
    // as one of no known kind: read, it would be another series.
    const std::string type =
        RefusedFieldsOf(recurrence).empty() ? OLMChildText(pattern, "OPFRecurrencePatternType") : std::string();
    int64_t interval = 1, dayOfMonth = 0, week = 0, month = 0;
    std::string text;
    ReadField(pattern, kIntervalField, interval, text);
    if (IsAbsolutePattern(type)) ReadField(pattern, kDayOfMonthField, dayOfMonth, text);
    if (IsRelativePattern(type)) ReadField(pattern, kWeekField, week, text);
    if (IsYearlyPattern(type)) ReadField(pattern, kMonthField, month, text);
    uint32_t mask = DayOfWeekMask(pattern.child("OPFRecurrencePatternDaysOfWeek"));

    if (type == "OPFRecurrencePatternDaily") {
        p.RecurFrequency = kFrequencyDaily;
        p.PatternType = 0;
        p.Period = static_cast<uint32_t>(interval * kMinutesPerDay);
        p.FirstDateTime = static_cast<uint32_t>(start % p.Period);
    } else if (type == "OPFRecurrencePatternWeekly") {
        p.RecurFrequency = kFrequencyWeekly;
        p.PatternType = 1;
        p.Period = static_cast<uint32_t>(interval);
        struct tm parts;
        int weekday = BreakDownUTC(MinutesSince1601ToUnixTime(start), parts) ? parts.tm_wday : 0;
        p.FirstDateTime = static_cast<uint32_t>(PositiveModulo(
            static_cast<int64_t>(start) - weekday * int64_t(kMinutesPerDay), interval * kMinutesPerWeek));
        // No day set: the start's weekday, which a weekly rule without days
        // repeats on, said in the rule and the record alike.
        p.PatternTypeSpecific[0] = mask != 0 ? mask : 1u << weekday;
    } else if (type == "OPFRecurrencePatternAbsoluteMonthly" || type == "OPFRecurrencePatternAbsoluteYearly") {
        bool yearly = type == "OPFRecurrencePatternAbsoluteYearly";
        p.RecurFrequency = yearly ? kFrequencyYearly : kFrequencyMonthly;
        p.PatternType = 2;
        p.Period = static_cast<uint32_t>(yearly ? interval * 12 : interval);
        p.PatternTypeSpecific[0] = static_cast<uint32_t>(dayOfMonth);
        p.FirstDateTime = MonthlyFirstDateTime(start, p.Period, month);
    } else if (type == "OPFRecurrencePatternRelativeMonthly" || type == "OPFRecurrencePatternRelativeYearly") {
        bool yearly = type == "OPFRecurrencePatternRelativeYearly";
        p.RecurFrequency = yearly ? kFrequencyYearly : kFrequencyMonthly;
        p.PatternType = 3;
        p.Period = static_cast<uint32_t>(yearly ? interval * 12 : interval);
        p.PatternTypeSpecific[0] = mask;
        p.PatternTypeSpecific[1] = static_cast<uint32_t>(week);
        p.FirstDateTime = MonthlyFirstDateTime(start, p.Period, month);
    } else {
        p.RecurFrequency = 0;
        p.PatternType = 0;
        p.Period = 1;
        p.FirstDateTime = 0;
    }
    p.OccurrenceCount = count;
    p.StartDate = start;
    p.EndDate = end;
    return result;
}
