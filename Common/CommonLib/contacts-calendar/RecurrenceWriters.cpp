#include "contacts-calendar/RecurrenceWriters.h"

#include <algorithm>
#include <memory>

#include <unicode/gregocal.h>

#include "core/DateTimeUtilities.h"
#include "core/ErrorLogFile.h"
#include "core/KVFileSystem.h"
#include "core/KVUtilities.h"
#include "core/SystemTimeZones.h"
#include "olm/OLMAppointment.h"

namespace KorvaneMIMEEngineCommon {

namespace {

// [MS-OXOCAL] RecurFrequency, PatternType and EndType values.
const std::uint16_t kFrequencyDaily = 0x200A;
const std::uint16_t kFrequencyWeekly = 0x200B;
const std::uint16_t kFrequencyMonthly = 0x200C;
const std::uint16_t kFrequencyYearly = 0x200D;
const std::uint32_t kEndAfterDate = 0x2021;
const std::uint32_t kEndAfterCount = 0x2022;
const std::uint16_t kWriterVersion2WithHighlight = 0x3009;
// The protocol's ceiling on deleted, modified and exception instances; a
// larger count is damage and its array stays out of the byte form.
const std::uint32_t kMaxInstanceArrayCount = 499;

const char* const kDayNames[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// The first count entries of an array, as far as the array holds them.
template <typename T>
std::vector<T> Leading(const std::vector<T>& values, std::uint32_t count) {
    return std::vector<T>(values.begin(), values.begin() + std::min<std::size_t>(count, values.size()));
}

// The writing zone: the given one, or the machine's zone owned by holder.
const icu::TimeZone* ResolveZone(const icu::TimeZone* zone, std::unique_ptr<icu::TimeZone>& holder) {
    if (zone) return zone;
    holder = CreateDefaultSystemTimeZone();
    return holder.get();
}

// Pattern dates are wall-clock minutes (local to the zone, broken down as if
// UTC). The instant of a wall-clock time in zone, daylight saving included.
time_t WallClockToInstant(time_t wallClock, const icu::TimeZone& zone) {
    struct tm parts = {};
    gmtime_r(&wallClock, &parts);
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(zone, status);
    if (U_FAILURE(status)) return wallClock;
    calendar.clear();
    calendar.set(parts.tm_year + 1900, parts.tm_mon, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    UDate millis = calendar.getTime(status);
    if (U_FAILURE(status)) return wallClock;
    return static_cast<time_t>(millis / 1000.0);
}

// The last second of the local calendar day that holds instant in zone.
time_t EndOfLocalDay(time_t instant, const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(zone, status);
    if (U_FAILURE(status)) return instant;
    calendar.setTime(static_cast<UDate>(instant) * 1000.0, status);
    int year = calendar.get(UCAL_YEAR, status);
    int month = calendar.get(UCAL_MONTH, status);
    int day = calendar.get(UCAL_DATE, status);
    calendar.clear();
    calendar.set(year, month, day, 23, 59, 59);
    UDate millis = calendar.getTime(status);
    if (U_FAILURE(status)) return instant;
    return static_cast<time_t>(millis / 1000.0);
}

// The end date of the pattern as an UNTIL value that includes the last
// occurrence. Pattern dates are wall clocks of the zone (archive records
// carry the end as read there, others local midnight of the last day): its
// whole local day is included. A timed rule gets UTC with "Z" (DTSTART
// names a zone), an all-day rule the local date.
std::string FormatUntil(std::uint32_t endMinutes, const icu::TimeZone& zone, bool dateOnly) {
    const time_t wallClock = MinutesSince1601ToUnixTime(endMinutes);
    if (dateOnly) return ICalDateTimeText(wallClock, icu::TimeZone::getGMT(), true);
    return ICalDateTimeText(EndOfLocalDay(WallClockToInstant(wallClock, zone), zone), icu::TimeZone::getGMT(), false);
}

// MONTH of a yearly pattern: FirstDateTime counts minutes from 1601-01-01 to
// the first day of the pattern's month (in its first or second year when the
// period spans two years).
unsigned MonthOfFirstDateTime(std::uint32_t firstDateTime) {
    time_t when = MinutesSince1601ToUnixTime(firstDateTime);
    struct tm parts = {};
    gmtime_r(&when, &parts);
    return static_cast<unsigned>(parts.tm_mon) + 1;
}

void AppendInterval(unsigned interval, std::string& text) {
    // INTERVAL=0 is no rule a reader accepts; a missing INTERVAL means 1.
    if (interval == 0) return;
    text += ";INTERVAL=" + std::to_string(interval);
}

// FREQ and INTERVAL (and a yearly BYMONTH); false for a frequency iCalendar
// cannot carry.
bool AppendFrequency(const _RecurrencePatternStruct& p, std::string& text) {
    bool monthPattern = p.PatternType == 2 || p.PatternType == 3;
    switch (p.RecurFrequency) {
        case kFrequencyDaily:
            text += "DAILY";
            if (p.PatternType == 0) AppendInterval(p.Period / 1440, text);
            return true;
        case kFrequencyWeekly:
            text += "WEEKLY";
            AppendInterval(p.Period, text);
            return true;
        case kFrequencyMonthly:
            text += "MONTHLY";
            if (monthPattern) AppendInterval(p.Period, text);
            return true;
        case kFrequencyYearly:
            text += "YEARLY";
            if (monthPattern) AppendInterval(p.Period / 12, text);
            text += ";BYMONTH=" + std::to_string(MonthOfFirstDateTime(p.FirstDateTime));
            return true;
        default: return false;
    }
}

void AppendByParts(const _RecurrencePatternStruct& p, std::string& text) {
    std::uint32_t first = p.PatternTypeSpecific[0];
    std::uint32_t second = p.PatternTypeSpecific[1];
    switch (p.PatternType) {
        case 1:
            // An empty day mask would give "BYDAY=" with nothing after it; without
            // BYDAY the rule repeats on DTSTART's weekday.
            if (first & 0x7F) {
                text += ";BYDAY=";
                AppendByDayList(first, text);
            }
            break;
        case 2:
            if (first >= 1 && first <= 31) text += ";BYMONTHDAY=" + std::to_string(first);
            break;
        case 3: {
            if ((first & 0x7F) == 0) break;  // BYSETPOS needs a BYDAY to select from
            text += ";BYDAY=";
            AppendByDayList(first, text);
            static const char* const kSetPos[5] = {"1", "2", "3", "4", "-1"};
            if (second >= 1 && second <= 5) text += std::string(";BYSETPOS=") + kSetPos[second - 1];
            break;
        }
        default: break;
    }
}

void AppendEnd(const _RecurrencePatternStruct& p, const icu::TimeZone& zone, bool dateOnly, std::string& text) {
    if (p.EndType == kEndAfterCount) {
        text += ";COUNT=" + std::to_string(p.OccurrenceCount);
    } else if (p.EndType == kEndAfterDate) {
        text += ";UNTIL=" + FormatUntil(p.EndDate, zone, dateOnly);
    }
}

std::string RuleText(const _RecurrencePatternStruct& p, const icu::TimeZone& zone, bool dateOnly) {
    std::string text = "\r\nRRULE:FREQ=";
    if (!AppendFrequency(p, text)) {
        ReportErrorLine("WriteRecurrenceRuleText", "unknown recurrence frequency 0x%X, no RRULE written",
                        static_cast<unsigned>(p.RecurFrequency));
        return std::string();
    }
    AppendByParts(p, text);
    AppendEnd(p, zone, dateOnly, text);
    text += ";WKST=";
    text += kDayNames[p.FirstDOW % 7];
    return text;
}

// Exceptions as one RDATE line of periods in the writing zone.
std::string RDateText(const _AppointmentRecurrencePatternStruct& pattern, const icu::TimeZone& zone) {
    std::string periods;
    for (const auto& info : Leading(pattern.ExceptionInfo, pattern.ExceptionCount)) {
        if (info.StartDateTime == 0) continue;
        if (!periods.empty()) periods += ",\r\n ";
        time_t start = WallClockToInstant(MinutesSince1601ToUnixTime(info.StartDateTime), zone);
        time_t end = WallClockToInstant(MinutesSince1601ToUnixTime(info.EndDateTime), zone);
        periods += ICalDateTimeText(start, icu::TimeZone::getGMT(), false) + "/" +
                   ICalDateTimeText(end, icu::TimeZone::getGMT(), false);
    }
    if (periods.empty()) return std::string();
    return "\r\nRDATE;VALUE=PERIOD:" + periods;
}

RepeatInformationList ExceptionOccurrences(const _AppointmentRecurrencePatternStruct& pattern,
                                           const icu::TimeZone& zone) {
    RepeatInformationList list(new std::vector<RepeatInformation_>);
    for (const auto& info : Leading(pattern.ExceptionInfo, pattern.ExceptionCount)) {
        if (info.StartDateTime == 0) continue;
        RepeatInformation_ occurrence;
        occurrence.start = WallClockToInstant(MinutesSince1601ToUnixTime(info.StartDateTime), zone);
        occurrence.end = WallClockToInstant(MinutesSince1601ToUnixTime(info.EndDateTime), zone);
        list->push_back(occurrence);
    }
    return list;
}

// A deleted instance is stored as local midnight of its original day; the
// EXDATE names the occurrence itself, at the pattern's start time, in the
// value type of DTSTART.
std::string ExDateText(const _AppointmentRecurrencePatternStruct& pattern, const icu::TimeZone& zone, bool dateOnly) {
    const _RecurrencePatternStruct& p = *pattern.RecurrencePattern;
    std::string text;
    for (std::uint32_t day : Leading(p.DeletedInstanceDates, p.DeletedInstanceCount)) {
        if (day == 0) continue;
        if (dateOnly) {
            text += "\r\nEXDATE;VALUE=DATE:" +
                    ICalDateTimeText(MinutesSince1601ToUnixTime(day), icu::TimeZone::getGMT(), true);
            continue;
        }
        time_t wallClock = MinutesSince1601ToUnixTime(day) + 60 * static_cast<time_t>(pattern.StartTimeOffset);
        const std::string value = ICalDateTimeText(WallClockToInstant(wallClock, zone), &zone, false);
        text += "\r\nEXDATE" + ICalZoneParameter(&zone, value) + ":" + value;
    }
    return text;
}

}  // namespace

std::string ICalDateTimeText(time_t when, const icu::TimeZone* zone, bool dateOnly) {
    char text[32];
    FormatICalDateTime(when, text, sizeof text, zone, dateOnly);
    return text;
}

std::string ICalZoneParameter(const icu::TimeZone* zone, const std::string& value) {
    if (!zone || (!value.empty() && value.back() == 'Z')) return std::string();
    if (value.find('T') == std::string::npos) return std::string();  // a DATE
    return ";TZID=\"" + ICalTimeZoneId(zone) + "\"";
}

std::string ICalTimeZoneId(const icu::TimeZone* zone) {
    std::string id;
    if (!zone) return id;
    icu::UnicodeString unicodeId;
    zone->getID(unicodeId);
    return UnicodeStringToUTF8(unicodeId, id);
}

void AppendByDayList(std::uint32_t mask, std::string& text) {
    bool first = true;
    for (int day = 0; day < 7; ++day) {
        if (!(mask & (1u << day))) continue;
        if (!first) text += ",";
        text += kDayNames[day];
        first = false;
    }
}

RepeatInformationList WriteRecurrenceRuleText(const _AppointmentRecurrencePatternStruct& pattern,
                                              const icu::TimeZone* zone, std::ostream& out, bool writeRDates,
                                              bool dateOnly) {
    RepeatInformationList result;
    if (!pattern.RecurrencePattern) return result;
    std::unique_ptr<icu::TimeZone> holder;
    const icu::TimeZone& writingZone = *ResolveZone(zone, holder);

    out << RuleText(*pattern.RecurrencePattern, writingZone, dateOnly);
    if (pattern.ExceptionCount != 0 && !pattern.ExceptionInfo.empty()) {
        if (writeRDates)
            out << RDateText(pattern, writingZone);
        else
            result = ExceptionOccurrences(pattern, writingZone);
    }
    out << ExDateText(pattern, writingZone, dateOnly);
    return result;
}

// ---- [MS-OXOCAL] byte forms ----

namespace {

void Put16(std::vector<unsigned char>& bytes, std::uint16_t value) { AppendUInt16LE(bytes, &value); }
void Put32(std::vector<unsigned char>& bytes, std::uint32_t value) { AppendUInt32LE(bytes, &value); }

// A counted byte block: the count as written, the bytes only as far as they
// exist, so a record whose count and block disagree never reads past its data.
void PutBlock(std::vector<unsigned char>& bytes, std::uint32_t size, const std::vector<unsigned char>& block) {
    Put32(bytes, size);
    if (size != 0 && block.size() >= size) AppendBytes(bytes, size, block.data());
}

void PutPatternTypeSpecific(const _RecurrencePatternStruct& p, std::vector<unsigned char>& bytes) {
    switch (p.PatternType) {
        case 1:     // week: day mask
        case 2:     // day of month
        case 4:     // month end
        case 0x0A:  // Hijri day of month
        case 0x0C:  // Hijri month end
            Put32(bytes, p.PatternTypeSpecific[0]);
            break;
        case 3:     // n-th weekday: mask, n
        case 0x0B:  // Hijri n-th weekday
            Put32(bytes, p.PatternTypeSpecific[0]);
            Put32(bytes, p.PatternTypeSpecific[1]);
            break;
        default: break;
    }
}

bool ArrayFits(std::uint32_t count, std::size_t available) {
    return count >= 1 && count <= kMaxInstanceArrayCount && available >= count;
}

// Exceptions are serialised only when their count is sane and agrees with the
// pattern's modified instances, as the protocol requires.
bool WritesExceptions(const _AppointmentRecurrencePatternStruct& pattern) {
    return pattern.RecurrencePattern && !pattern.ExceptionInfo.empty() &&
           ArrayFits(pattern.ExceptionCount, pattern.ExceptionInfo.size()) &&
           pattern.ExceptionCount == pattern.RecurrencePattern->ModifiedInstanceCount;
}

void PutCountedText(std::vector<unsigned char>& bytes, std::uint16_t length, std::uint16_t length2,
                    const std::string& text) {
    Put16(bytes, length);
    Put16(bytes, length2);
    if (length2 != 0 && length == length2 + 1 && text.size() >= length2) AppendBytes(bytes, length2, text.data());
}

void PutExceptionInfo(const _ExceptionInfoStruct& info, std::vector<unsigned char>& bytes) {
    Put32(bytes, info.StartDateTime);
    Put32(bytes, info.EndDateTime);
    Put32(bytes, info.OriginalStartDate);
    Put16(bytes, info.OverrideFlags);
    if (info.OverrideFlags & 0x0001) PutCountedText(bytes, info.SubjectLength, info.SubjectLength2, info.Subject);
    if (info.OverrideFlags & 0x0002) Put32(bytes, info.MeetingType);
    if (info.OverrideFlags & 0x0004) Put32(bytes, info.ReminderDelta);
    if (info.OverrideFlags & 0x0008) Put32(bytes, info.ReminderSet);
    if (info.OverrideFlags & 0x0010) PutCountedText(bytes, info.LocationLength, info.LocationLength2, info.Location);
    if (info.OverrideFlags & 0x0020) Put32(bytes, info.BusyStatus);
    if (info.OverrideFlags & 0x0040) Put32(bytes, info.Attachment);
    if (info.OverrideFlags & 0x0080) Put32(bytes, info.SubType);
    if (info.OverrideFlags & 0x0100) Put32(bytes, info.AppointmentColor);
}

void PutWideText(std::vector<unsigned char>& bytes, std::uint16_t units, const std::u16string& text) {
    Put16(bytes, units);
    for (std::size_t i = 0; i < units && i < text.size(); ++i) Put16(bytes, static_cast<std::uint16_t>(text[i]));
    for (std::size_t i = text.size(); i < units; ++i) Put16(bytes, 0);  // keep the declared length
}

void PutExtendedException(const _ExtendedExceptionStruct& ext, const _ExceptionInfoStruct& info,
                          std::uint32_t writerVersion2, std::vector<unsigned char>& bytes) {
    if (writerVersion2 >= kWriterVersion2WithHighlight) {
        Put32(bytes, ext.ChangeHighlightSize);
        Put32(bytes, ext.ChangeHighlightValue);
        if (ext.ChangeHighlightSize > 4 && ext.ChangeHighlightReserved.size() >= ext.ChangeHighlightSize - 4)
            AppendBytes(bytes, ext.ChangeHighlightSize - 4, ext.ChangeHighlightReserved.data());
    }
    PutBlock(bytes, ext.ReservedBlockEE1Size, ext.ReservedBlockEE1);
    bool subject = info.OverrideFlags & 0x0001;
    bool location = info.OverrideFlags & 0x0010;
    if (!subject && !location) return;
    Put32(bytes, ext.StartDateTime);
    Put32(bytes, ext.EndDateTime);
    Put32(bytes, ext.OriginalStartDate);
    if (subject) PutWideText(bytes, ext.WideCharSubjectLength, ext.WideCharSubject);
    if (location) PutWideText(bytes, ext.WideCharLocationLength, ext.WideCharLocation);
    PutBlock(bytes, ext.ReservedBlockEE2Size, ext.ReservedBlockEE2);
}

}  // namespace

void WriteRecurrencePatternBlob(const _RecurrencePatternStruct& p, std::vector<unsigned char>& bytes) {
    Put16(bytes, p.ReaderVersion);
    Put16(bytes, p.WriterVersion);
    Put16(bytes, p.RecurFrequency);
    Put16(bytes, p.PatternType);
    Put16(bytes, p.CalendarType);
    Put32(bytes, p.FirstDateTime);
    Put32(bytes, p.Period);
    Put32(bytes, p.SlidingFlag);
    PutPatternTypeSpecific(p, bytes);
    Put32(bytes, p.EndType);
    Put32(bytes, p.OccurrenceCount);
    Put32(bytes, p.FirstDOW);
    Put32(bytes, p.DeletedInstanceCount);
    if (ArrayFits(p.DeletedInstanceCount, p.DeletedInstanceDates.size()))
        AppendUInt32ArrayLE(bytes, p.DeletedInstanceCount, p.DeletedInstanceDates.data());
    Put32(bytes, p.ModifiedInstanceCount);
    if (ArrayFits(p.ModifiedInstanceCount, p.ModifiedInstanceDates.size()) &&
        p.ModifiedInstanceCount <= p.DeletedInstanceCount)
        AppendUInt32ArrayLE(bytes, p.ModifiedInstanceCount, p.ModifiedInstanceDates.data());
    Put32(bytes, p.StartDate);
    Put32(bytes, p.EndDate);
}

void WriteAppointmentRecurrencePatternBlob(const _AppointmentRecurrencePatternStruct& pattern,
                                           std::vector<unsigned char>& bytes) {
    if (pattern.RecurrencePattern) WriteRecurrencePatternBlob(*pattern.RecurrencePattern, bytes);
    Put32(bytes, pattern.ReaderVersion2);
    Put32(bytes, pattern.WriterVersion2);
    Put32(bytes, pattern.StartTimeOffset);
    Put32(bytes, pattern.EndTimeOffset);
    Put16(bytes, pattern.ExceptionCount);
    bool exceptions = WritesExceptions(pattern);
    if (exceptions)
        for (const auto& info : Leading(pattern.ExceptionInfo, pattern.ExceptionCount)) PutExceptionInfo(info, bytes);
    PutBlock(bytes, pattern.ReservedBlock1Size, pattern.ReservedBlock1);
    if (exceptions && !pattern.ExtendedException.empty()) {
        std::size_t count = std::min(pattern.ExceptionInfo.size(), pattern.ExtendedException.size());
        for (std::size_t i = 0; i < count && i < pattern.ExceptionCount; ++i)
            PutExtendedException(pattern.ExtendedException[i], pattern.ExceptionInfo[i], pattern.WriterVersion2, bytes);
    }
    PutBlock(bytes, pattern.ReservedBlock2Size, pattern.ReservedBlock2);
}

}  // namespace KorvaneMIMEEngineCommon
