// The RRULE text and the [MS-OXOCAL] byte forms of recurrence records.
#include <sstream>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "contacts-calendar/RecurrenceWriters.h"
#include "core/DateTimeUtilities.h"
#include "olm/OLMAppointment.h"
#include "test_ical_helpers.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

// Minutes from 1601-01-01 to a UTC calendar time.
uint32_t Minutes(int year, int month, int day, int hour = 0, int minute = 0) {
    struct tm parts = {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    return UnixTimeToMinutesSince1601(timegm(&parts));
}

struct PatternSpec {
    uint16_t frequency;
    uint16_t patternType;
    uint32_t period;
    uint32_t first;   // PatternTypeSpecific[0]
    uint32_t second;  // PatternTypeSpecific[1]
    uint32_t firstDateTime;
    uint32_t endType;
    uint32_t count;
};

_AppointmentRecurrencePatternStruct MakePattern(const PatternSpec& spec) {
    _AppointmentRecurrencePatternStruct pattern;
    pattern.RecurrencePattern = boost::make_shared<_RecurrencePatternStruct>();
    _RecurrencePatternStruct& p = *pattern.RecurrencePattern;
    p.RecurFrequency = spec.frequency;
    p.PatternType = spec.patternType;
    p.Period = spec.period;
    p.PatternTypeSpecific[0] = spec.first;
    p.PatternTypeSpecific[1] = spec.second;
    p.FirstDateTime = spec.firstDateTime;
    p.EndType = spec.endType;
    p.OccurrenceCount = spec.count;
    return pattern;
}

std::string RuleOf(const _AppointmentRecurrencePatternStruct& pattern, const icu::TimeZone* zone = nullptr,
                   bool dateOnly = false) {
    std::ostringstream out;
    WriteRecurrenceRuleText(pattern, zone, out, false, dateOnly);
    return out.str();
}

}  // namespace

TEST(RecurrenceRuleText, PatternsGiveTheirRules) {
    // 0x2022 is the end type that adds COUNT from the occurrence count. 0x2023, named noEnd here,
    // writes neither COUNT nor UNTIL.
    const uint32_t noEnd = 0x2023;
    // Each row pairs a description, used as the failure message, with a spec and its exact rule
    // text. Weekday masks put Sunday in bit 0 through Saturday in bit 6, so 0x0A is MO,WE, 0x20 is
    // FR and 0x3E is MO to FR. A month-nth position of 5 becomes BYSETPOS=-1. Daily periods count
    // minutes (4320 = 3 x 1440 gives INTERVAL=3) and yearly periods count months (36 gives
    // INTERVAL=3). FirstDateTime, in minutes from 1601, picks BYMONTH: 59 days is 1 March, and 365
    // + 304 days is 1 November 1602.
    struct Case {
        const char* what;
        PatternSpec spec;
        const char* expected;
    } cases[] = {
        {"daily every 3 days, 10 times",
         {0x200A, 0, 4320, 0, 0, 0, 0x2022, 10},
         "\r\nRRULE:FREQ=DAILY;INTERVAL=3;COUNT=10;WKST=SU"},
        {"every 2 weeks on Monday and Wednesday",
         {0x200B, 1, 2, 0x0A, 0, 0, noEnd, 0},
         "\r\nRRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;WKST=SU"},
        {"monthly on the 19th",
         {0x200C, 2, 1, 19, 0, 0, 0x2022, 6},
         "\r\nRRULE:FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=19;COUNT=6;WKST=SU"},
        {"last Friday of the month",
         {0x200C, 3, 1, 0x20, 5, 0, noEnd, 0},
         "\r\nRRULE:FREQ=MONTHLY;INTERVAL=1;BYDAY=FR;BYSETPOS=-1;WKST=SU"},
        {"second weekday of the month",
         {0x200C, 3, 1, 0x3E, 2, 0, noEnd, 0},
         "\r\nRRULE:FREQ=MONTHLY;INTERVAL=1;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=2;WKST=SU"},
        {"yearly on 15 March",
         {0x200D, 2, 12, 15, 0, 59 * 1440, noEnd, 0},
         "\r\nRRULE:FREQ=YEARLY;INTERVAL=1;BYMONTH=3;BYMONTHDAY=15;WKST=SU"},
        // Every second year: FirstDateTime may lie in the pattern's second year
        // (here 1 July 1602); the month is still July, not December.
        {"every 2 years on 4 July",
         {0x200D, 2, 24, 4, 0, (365 + 181) * 1440, noEnd, 0},
         "\r\nRRULE:FREQ=YEARLY;INTERVAL=2;BYMONTH=7;BYMONTHDAY=4;WKST=SU"},
        {"every 3 years in November",
         {0x200D, 3, 36, 0x10, 4, (365 + 304) * 1440, noEnd, 0},
         "\r\nRRULE:FREQ=YEARLY;INTERVAL=3;BYMONTH=11;BYDAY=TH;BYSETPOS=4;WKST=SU"},
        // No invalid rule: an empty weekly mask leaves out BYDAY (DTSTART's
        // weekday then rules), a month-nth without days has nothing to select.
        {"weekly with no days", {0x200B, 1, 1, 0, 0, 0, noEnd, 0}, "\r\nRRULE:FREQ=WEEKLY;INTERVAL=1;WKST=SU"},
        {"month-nth with no days", {0x200C, 3, 1, 0, 2, 0, noEnd, 0}, "\r\nRRULE:FREQ=MONTHLY;INTERVAL=1;WKST=SU"},
        {"unknown frequency", {0, 0, 1, 0, 0, 0, noEnd, 0}, ""},
        {"unknown end type", {0x200A, 0, 1440, 0, 0, 0, 0, 0}, "\r\nRRULE:FREQ=DAILY;INTERVAL=1;WKST=SU"},
    };
    // A fresh pattern is built for each case, so no row's fields carry into the next.
    for (const Case& c : cases) EXPECT_EQ(c.expected, RuleOf(MakePattern(c.spec))) << c.what;
}

TEST(RecurrenceRuleText, ByDayListFollowsTheWeek) {
    std::string text;
    // Days are listed in week order from the mask bits: bit 0 is SU and bit 6 is SA, so 0x7F gives
    // all seven and 0x41 gives just the two ends.
    AppendByDayList(0x7F, text);
    EXPECT_EQ("SU,MO,TU,WE,TH,FR,SA", text);
    // The list is appended after the text already present rather than replacing it, and no comma
    // leads the first day.
    text = "x";
    AppendByDayList(0x41, text);
    EXPECT_EQ("xSU,SA", text);
}

// The archive stores the end as an instant; the record holds it as a wall
// clock of the zone. UNTIL must include the whole last day, in UTC, for the
// zone DTSTART names.
TEST(RecurrenceRuleText, UntilIncludesTheLastDayInUTC) {
    // Denver is on UTC-6 in June and UTC-7 in December, so these cases check that UNTIL uses the
    // offset of the end date itself.
    std::unique_ptr<icu::TimeZone> denver(icu::TimeZone::createTimeZone("America/Denver"));
    struct Case {
        time_t endInstant;  // as the archive says it
        const char* timed;
        const char* allDay;
    } cases[] = {
        // Midnight of 25 June in summer time (06:00 UTC).
        {1529906400, ";UNTIL=20180626T055959Z", ";UNTIL=20180625"},
        // 23:30 of 25 June in summer time: still the 25th, though an hour of
        // daylight saving later it would be the 26th.
        {1529991000, ";UNTIL=20180626T055959Z", ";UNTIL=20180625"},
        // Noon of 19 December in winter time (19:00 UTC).
        {1545246000, ";UNTIL=20181220T065959Z", ";UNTIL=20181219"},
    };
    for (const Case& c : cases) {
        // The record holds the end as a wall clock of the zone, at the
        // zone's offset on that date.
        time_t shifted = UTCToZoneLocalTime(c.endInstant, denver.get(), true);
        // This is a weekly Monday rule (mask 0x02) with end type 0x2021, the type under which the
        // writer emits UNTIL from EndDate.
        _AppointmentRecurrencePatternStruct pattern = MakePattern({0x200B, 1, 1, 0x02, 0, 0, 0x2021, 0});
        // EndDate holds minutes since 1601, so the shifted wall clock is stored the way the record
        // field keeps it.
        pattern.RecurrencePattern->EndDate = UnixTimeToMinutesSince1601(shifted);
        // A timed rule ends at 23:59:59 local on the last day. That is 05:59:59 UTC on 26 June in
        // summer and 06:59:59 UTC on 20 December in winter. An all-day rule keeps the local date
        // instead.
        EXPECT_NE(std::string::npos, RuleOf(pattern, denver.get()).find(c.timed)) << RuleOf(pattern, denver.get());
        EXPECT_NE(std::string::npos, RuleOf(pattern, denver.get(), true).find(c.allDay));
    }
}

TEST(RecurrenceRuleText, ExceptionsBecomeOccurrencesOrPeriods) {
    // Tokyo is UTC+9 with no daylight saving, so 10:00 on the wall clock is 01:00 UTC on the same
    // date.
    std::unique_ptr<icu::TimeZone> tokyo(icu::TimeZone::createTimeZone("Asia/Tokyo"));
    _AppointmentRecurrencePatternStruct pattern = MakePattern({0x200A, 0, 1440, 0, 0, 0, 0x2023, 0});
    // The count and the records agree at two, so only the missing start keeps the second record
    // out of the results.
    pattern.ExceptionCount = 2;
    pattern.ExceptionInfo.resize(2);
    pattern.ExceptionInfo[0].StartDateTime = Minutes(2020, 3, 4, 10, 0);  // wall clock in Tokyo
    pattern.ExceptionInfo[0].EndDateTime = Minutes(2020, 3, 4, 11, 0);
    // The second has no start: it is no occurrence.

    std::ostringstream out;
    // With the last argument false, the exceptions come back as a list of UTC instants. 10:00 to
    // 11:00 in Tokyo gives 1583283600 and 1583287200, 3600 seconds apart.
    RepeatInformationList list = WriteRecurrenceRuleText(pattern, tokyo.get(), out, false);
    ASSERT_TRUE(list);
    ASSERT_EQ(1u, list->size());
    EXPECT_EQ(1583283600, (*list)[0].start);  // 2020-03-04 01:00 UTC
    EXPECT_EQ(1583287200, (*list)[0].end);

    std::ostringstream periods;
    // With it true, the exceptions are written into the text as an RDATE period list and no list
    // is returned.
    EXPECT_FALSE(WriteRecurrenceRuleText(pattern, tokyo.get(), periods, true));
    EXPECT_NE(std::string::npos, periods.str().find("\r\nRDATE;VALUE=PERIOD:20200304T010000Z/20200304T020000Z"))
        << periods.str();
    // The skipped second exception must not leave a comma before the line break.
    EXPECT_EQ(std::string::npos, periods.str().find(",\r\n"));  // no dangling separator
}

TEST(RecurrenceRuleText, DeletedInstancesMatchDTStart) {
    std::unique_ptr<icu::TimeZone> denver(icu::TimeZone::createTimeZone("America/Denver"));
    _AppointmentRecurrencePatternStruct pattern = MakePattern({0x200A, 0, 1440, 0, 0, 0, 0x2023, 0});
    // An offset of 690 minutes is 11:30. It is added to the deleted date's midnight to give the
    // EXDATE time, written as a Denver wall clock with TZID.
    pattern.StartTimeOffset = 11 * 60 + 30;
    pattern.RecurrencePattern->DeletedInstanceCount = 2;
    // The zero second date must yield no EXDATE line, which the count below confirms.
    pattern.RecurrencePattern->DeletedInstanceDates = {Minutes(2018, 6, 20), 0};
    EXPECT_NE(std::string::npos,
              RuleOf(pattern, denver.get()).find("\r\nEXDATE;TZID=\"America/Denver\":20180620T113000"));
    // All-day rules write the deleted date alone with VALUE=DATE.
    EXPECT_NE(std::string::npos, RuleOf(pattern, denver.get(), true).find("\r\nEXDATE;VALUE=DATE:20180620"));
    // EXDATE is counted by searching again from one past each hit, so a second line, even one on
    // the same line of text, would be found.
    EXPECT_EQ(1u, [&] {
        std::string text = RuleOf(pattern, denver.get());
        size_t n = 0;
        for (size_t at = text.find("EXDATE"); at != std::string::npos; at = text.find("EXDATE", at + 1)) ++n;
        return n;
    }());
}

// ---- byte forms ----

namespace {

// Only the recurrence pattern part is written, without the appointment fields that follow it.
std::vector<unsigned char> PatternBytes(const _AppointmentRecurrencePatternStruct& pattern) {
    std::vector<unsigned char> bytes;
    WriteRecurrencePatternBlob(*pattern.RecurrencePattern, bytes);
    return bytes;
}

// The full appointment form is written: the pattern bytes followed by the appointment's own
// fields.
std::vector<unsigned char> AppointmentBytes(const _AppointmentRecurrencePatternStruct& pattern) {
    std::vector<unsigned char> bytes;
    WriteAppointmentRecurrencePatternBlob(pattern, bytes);
    return bytes;
}

uint32_t U32At(const std::vector<unsigned char>& b, size_t at) {
    // The value is read little-endian. The top byte is cast before shifting because an int shifted
    // left by 24 overflows for bytes of 0x80 and above.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t U16At(const std::vector<unsigned char>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

}  // namespace

TEST(RecurrenceBlob, ArchiveRecordsHaveTheProtocolLengths) {
    // A daily pattern is 50 bytes, and each type-specific word adds 4: one word for weekly and
    // day-of-month, two for month-nth. The appointment form adds 26 bytes in every case: two
    // version words, two time offsets and two reserved sizes of 4 bytes each, plus a 2-byte
    // exception count.
    struct Case {
        PatternSpec spec;
        size_t pattern;
        size_t appointment;
    } cases[] = {
        {{0x200A, 0, 1440, 0, 0, 0, 0x2022, 5}, 50, 76},  // daily: no type-specific words
        {{0x200B, 1, 1, 0x02, 0, 0, 0x2022, 5}, 54, 80},  // weekly: day mask
        {{0x200C, 2, 1, 19, 0, 0, 0x2022, 5}, 54, 80},    // day of month
        {{0x200C, 3, 1, 0x20, 5, 0, 0x2023, 0}, 58, 84},  // month-nth: mask and n
    };
    for (const Case& c : cases) {
        _AppointmentRecurrencePatternStruct pattern = MakePattern(c.spec);
        EXPECT_EQ(c.pattern, PatternBytes(pattern).size());
        EXPECT_EQ(c.appointment, AppointmentBytes(pattern).size());
    }
}

TEST(RecurrenceBlob, FieldsAreLittleEndianInProtocolOrder) {
    // A month-nth pattern is used so that both type-specific words appear, and each field gets a
    // distinct value so every offset is checked on its own.
    _AppointmentRecurrencePatternStruct pattern = MakePattern({0x200C, 3, 2, 0x20, 5, 1440, 0x2021, 7});
    _RecurrencePatternStruct& p = *pattern.RecurrencePattern;
    // Each of the four bytes in these values differs, so a swapped byte order would show.
    p.StartDate = 0x11223344;
    p.EndDate = 0x55667788;
    pattern.StartTimeOffset = 690;
    pattern.EndTimeOffset = 720;

    std::vector<unsigned char> b = AppointmentBytes(pattern);
    // The length is 58 pattern bytes for month-nth plus the 26 appointment bytes.
    ASSERT_EQ(84u, b.size());
    EXPECT_EQ(0x3004, U16At(b, 0));    // ReaderVersion
    EXPECT_EQ(0x3004, U16At(b, 2));    // WriterVersion
    EXPECT_EQ(0x200C, U16At(b, 4));    // RecurFrequency
    EXPECT_EQ(3, U16At(b, 6));         // PatternType
    EXPECT_EQ(0, U16At(b, 8));         // CalendarType
    EXPECT_EQ(1440u, U32At(b, 10));    // FirstDateTime
    EXPECT_EQ(2u, U32At(b, 14));       // Period
    EXPECT_EQ(0u, U32At(b, 18));       // SlidingFlag
    EXPECT_EQ(0x20u, U32At(b, 22));    // day mask
    EXPECT_EQ(5u, U32At(b, 26));       // n
    EXPECT_EQ(0x2021u, U32At(b, 30));  // EndType
    EXPECT_EQ(7u, U32At(b, 34));       // OccurrenceCount
    EXPECT_EQ(0u, U32At(b, 38));       // FirstDOW
    EXPECT_EQ(0u, U32At(b, 42));       // DeletedInstanceCount
    EXPECT_EQ(0u, U32At(b, 46));       // ModifiedInstanceCount
    EXPECT_EQ(0x11223344u, U32At(b, 50));
    EXPECT_EQ(0x55667788u, U32At(b, 54));
    EXPECT_EQ(0x3006u, U32At(b, 58));  // ReaderVersion2
    EXPECT_EQ(0x3008u, U32At(b, 62));  // WriterVersion2
    EXPECT_EQ(690u, U32At(b, 66));
    EXPECT_EQ(720u, U32At(b, 70));
    EXPECT_EQ(0, U16At(b, 74));   // ExceptionCount
    EXPECT_EQ(0u, U32At(b, 76));  // ReservedBlock1Size
    EXPECT_EQ(0u, U32At(b, 80));  // ReservedBlock2Size
}

TEST(RecurrenceBlob, AppendsWithoutClearing) {
    std::vector<unsigned char> bytes(3, 0xEE);
    // Three sentinel bytes sit in front, so 3 + 76 = 79, and the last sentinel is unchanged. The
    // writer appends rather than clearing the vector.
    WriteAppointmentRecurrencePatternBlob(MakePattern({0x200A, 0, 1440, 0, 0, 0, 0x2022, 5}), bytes);
    EXPECT_EQ(79u, bytes.size());
    EXPECT_EQ(0xEE, bytes[2]);
}

TEST(RecurrenceBlob, InstanceArraysOnlyWhenConsistent) {
    _AppointmentRecurrencePatternStruct pattern = MakePattern({0x200A, 0, 1440, 0, 0, 0, 0x2022, 5});
    _RecurrencePatternStruct& p = *pattern.RecurrencePattern;
    p.DeletedInstanceCount = 2;
    p.DeletedInstanceDates = {100, 200};
    p.ModifiedInstanceCount = 1;
    p.ModifiedInstanceDates = {200};
    // Arrays are written only when each count matches its array's length. Here 2 deleted and 1
    // modified dates at 4 bytes each add 12.
    EXPECT_EQ(50u + 12u, PatternBytes(pattern).size());

    // Counts that the arrays do not back are written, their arrays are not.
    p.DeletedInstanceCount = 3;
    // Both counts now exceed their arrays. The counts stay in the header but neither array is
    // written, leaving the base 50 bytes.
    p.ModifiedInstanceCount = 2;
    EXPECT_EQ(50u, PatternBytes(pattern).size());

    // Three exceptions against two modified instances: the count only.
    p.DeletedInstanceCount = 2;
    p.ModifiedInstanceCount = 2;
    p.ModifiedInstanceDates = {100, 200};
    // Three exceptions against two modified instances: the 16 bytes of dates and the count are
    // written, but no exception records.
    pattern.ExceptionCount = 3;
    pattern.ExceptionInfo.resize(3);
    std::vector<unsigned char> b = AppointmentBytes(pattern);
    EXPECT_EQ(76u + 16u, b.size());
    // The count sits after the 50 pattern bytes, the 16 bytes of instance dates and the 16 bytes
    // of versions and offsets, which is offset 82.
    EXPECT_EQ(3, U16At(b, 50 + 16 + 16));
}

TEST(RecurrenceBlob, ExceptionRecordsFollowTheirOverrideFlags) {
    _AppointmentRecurrencePatternStruct pattern = MakePattern({0x200A, 0, 1440, 0, 0, 0, 0x2022, 5});
    _RecurrencePatternStruct& p = *pattern.RecurrencePattern;
    p.DeletedInstanceCount = 1;
    p.DeletedInstanceDates = {1000};
    p.ModifiedInstanceCount = 1;
    p.ModifiedInstanceDates = {1000};
    // WriterVersion2 0x3009 is what makes the extended exception carry the change-highlight block
    // checked below.
    pattern.WriterVersion2 = 0x3009;
    pattern.ExceptionCount = 1;
    pattern.ExceptionInfo.resize(1);
    _ExceptionInfoStruct& info = pattern.ExceptionInfo[0];
    info.StartDateTime = 1600;
    info.EndDateTime = 1660;
    info.OriginalStartDate = 1000;
    // Only the subject and busy-status flags are set. Those are the only optional fields in the
    // exception record, with busy status directly after the subject.
    info.OverrideFlags = 0x0001 | 0x0020;  // subject, busy status
    // SubjectLength is one more than the 3 subject characters and SubjectLength2 is the characters
    // themselves; both are written as given.
    info.SubjectLength = 4;
    info.SubjectLength2 = 3;
    info.Subject = "abc";
    info.BusyStatus = 2;
    pattern.ExtendedException.resize(1);
    _ExtendedExceptionStruct& ext = pattern.ExtendedException[0];
    ext.ChangeHighlightSize = 4;
    ext.ChangeHighlightValue = 1;
    ext.StartDateTime = 1600;
    ext.EndDateTime = 1660;
    ext.OriginalStartDate = 1000;
    ext.WideCharSubjectLength = 3;
    ext.WideCharSubject = u"abc";

    std::vector<unsigned char> b = AppointmentBytes(pattern);
    // The exception record starts at 50 + 8 + 16 + 2 = 76: the pattern, one deleted and one
    // modified date, versions and offsets, and the exception count.
    size_t at = 50 + 8 + 16 + 2;  // after the pattern (with both arrays) and the offsets
    EXPECT_EQ(1600u, U32At(b, at));
    EXPECT_EQ(0x21, U16At(b, at + 12));  // OverrideFlags
    EXPECT_EQ(4, U16At(b, at + 14));
    EXPECT_EQ(3, U16At(b, at + 16));
    EXPECT_EQ(std::string("abc"), std::string(b.begin() + at + 18, b.begin() + at + 21));
    EXPECT_EQ(2u, U32At(b, at + 21));  // BusyStatus
    // The exception record filled 25 bytes: three 4-byte times, three 2-byte words, 3 subject
    // bytes and the 4-byte busy status.
    at += 25;
    EXPECT_EQ(0u, U32At(b, at));  // ReservedBlock1Size
    at += 4;
    EXPECT_EQ(4u, U32At(b, at));  // ChangeHighlightSize (writer version 0x3009)
    EXPECT_EQ(1u, U32At(b, at + 4));
    EXPECT_EQ(0u, U32At(b, at + 8));  // ReservedBlockEE1Size
    EXPECT_EQ(1600u, U32At(b, at + 12));
    // The extended exception's three times fill at + 12 to at + 24. The subject follows as 16-bit
    // characters, three of them from at + 26 to at + 32.
    EXPECT_EQ(3, U16At(b, at + 24));  // WideCharSubjectLength
    EXPECT_EQ('a', U16At(b, at + 26));
    EXPECT_EQ('c', U16At(b, at + 30));
    EXPECT_EQ(0u, U32At(b, at + 32));  // ReservedBlockEE2Size
    EXPECT_EQ(0u, U32At(b, at + 36));  // ReservedBlock2Size
    // Nothing follows the final reserved size.
    EXPECT_EQ(at + 40, b.size());
}
