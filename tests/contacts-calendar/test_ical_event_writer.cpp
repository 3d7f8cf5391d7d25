// One archive appointment as VEVENT text, checked line by line and by
// Python's icalendar reader.
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "contacts-calendar/ICalEventWriter.h"
#include "test_ical_helpers.h"

using namespace KorvaneMIMEEngineCommon;
using velquist_test::AppointmentFixture;
using velquist_test::ScopedZone;

namespace {

// Converts one fixture record into a string, requiring the converter to answer 0.
std::string Convert(AppointmentFixture& fixture) {
    OLMAppointmentToICSConverter converter;
    std::ostringstream out;
    EXPECT_EQ(0, converter.Convert(out, *fixture.record));
    return out.str();
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The times are read as UTC. 16:30 UTC on 5 March is 17:30 in Berlin (UTC+1), which is the DTSTART
// expected below. The reminder delta of 900 seconds becomes -PT15M.
const char kBasic[] =
    "<OPFCalendarEventCopyUUID>FC8C-1</OPFCalendarEventCopyUUID>"
    "<OPFCalendarEventCopyStartTime>2019-03-05T16:30:00</OPFCalendarEventCopyStartTime>"
    "<OPFCalendarEventCopyEndTime>2019-03-05T17:00:00</OPFCalendarEventCopyEndTime>"
    "<OPFCalendarEventCopyModDate>2019-03-01T10:20:30</OPFCalendarEventCopyModDate>"
    "<OPFCalendarEventCopyStartTimeZone>(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"
    "</OPFCalendarEventCopyStartTimeZone>"
    "<OPFCalendarEventCopySummary>Plan; review, and \"ship\"</OPFCalendarEventCopySummary>"
    "<OPFCalendarEventCopyLocation>Room 4</OPFCalendarEventCopyLocation>"
    "<OPFCalendarEventCopyFreeBusyStatus>0</OPFCalendarEventCopyFreeBusyStatus>"
    "<OPFCalendarEventGetIsPrivate>1</OPFCalendarEventGetIsPrivate>"
    "<OPFCalendarEventGetHasReminder>1</OPFCalendarEventGetHasReminder>"
    "<OPFCalendarEventCopyReminderDelta>900</OPFCalendarEventCopyReminderDelta>";

// Every event needs a start; the tests of other properties give it this one.
const char kStart[] = "<OPFCalendarEventCopyStartTime>2014-01-13T00:00:00</OPFCalendarEventCopyStartTime>";

}  // namespace

// The machine zone is New York, yet the item is written in Berlin time because of its own zone.
TEST(ICalEventWriter, WritesThePropertiesInOrder) {
    ScopedZone zone("America/New_York");
    AppointmentFixture fixture(kBasic);
    std::string text = Convert(fixture);
    // The parts must appear in this order. Leading CR LF pins a part to the start of a line. The
    // modification date goes out unchanged as UTC. Free-busy 0 gives TRANSPARENT. ";" and "," in
    // the summary are backslashed, while quotes stay as they are.
    const char* const order[] = {
        "BEGIN:VEVENT",
        "\r\nUID:FC8C-1\r\nX-ENTOURAGE_UUID:FC8C-1",
        "\r\nLAST-MODIFIED:20190301T102030Z",
        "\r\nDTSTART;TZID=\"Europe/Berlin\":20190305T173000",
        "\r\nDTEND;TZID=\"Europe/Berlin\":20190305T180000",
        "\r\nCLASS:PRIVATE",
        "\r\nTRANSP:TRANSPARENT",
        "\r\nSUMMARY:Plan\\; review\\, and \"ship\"",
        "\r\nLOCATION:Room 4",
        "\r\nBEGIN:VALARM\r\nX-WR-ALARMUID:",
        "\r\nTRIGGER:-PT15M\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nEND:VALARM",
        "\r\nEND:VEVENT\r\n",
    };
    size_t at = 0;
    for (const char* part : order) {
        size_t found = text.find(part, at);
        ASSERT_NE(std::string::npos, found) << part << "\n in \n" << text;
        // The next search starts one past the match, so parts must begin in order, though they may
        // overlap.
        at = found + 1;
    }
    // The event must start at the very first byte, with nothing written before it.
    EXPECT_EQ(0u, text.find("BEGIN:VEVENT"));
    EXPECT_FALSE(Has(text, "RRULE"));
}

// Each case adds one element to a start-only item. Free-busy 3 gives OPAQUE, 30 s gives -PT30S,
// and -300 s gives PT5M, after the start. A reminder flag without a delta gives an alarm with no
// trigger. A start with no zone, on a UTC machine, ends in Z.
TEST(ICalEventWriter, SmallValuesAndAbsentProperties) {
    ScopedZone zone("UTC");
    struct Case {
        const char* children;
        const char* present;
        const char* absent;
    } cases[] = {
        {"<OPFCalendarEventCopyFreeBusyStatus>3</OPFCalendarEventCopyFreeBusyStatus>", "\r\nTRANSP:OPAQUE", "CLASS"},
        {"<OPFCalendarEventGetIsPrivate>0</OPFCalendarEventGetIsPrivate>", "\r\nCLASS:PUBLIC", "TRANSP"},
        {"<OPFCalendarEventGetHasReminder>1</OPFCalendarEventGetHasReminder>"
         "<OPFCalendarEventCopyReminderDelta>30</OPFCalendarEventCopyReminderDelta>",
         "\r\nTRIGGER:-PT30S", "LAST-MODIFIED"},
        {"<OPFCalendarEventGetHasReminder>1</OPFCalendarEventGetHasReminder>", "\r\nBEGIN:VALARM", "TRIGGER"},
        {"<OPFCalendarEventGetHasReminder>1</OPFCalendarEventGetHasReminder>"
         "<OPFCalendarEventCopyReminderDelta>-300</OPFCalendarEventCopyReminderDelta>",
         "\r\nTRIGGER:PT5M", "-PT"},
        {"<OPFCalendarEventGetIsAllDayEvent>1</OPFCalendarEventGetIsAllDayEvent>"
         "<OPFCalendarEventCopyRecurrenceId>2014-01-13T00:00:00</OPFCalendarEventCopyRecurrenceId>",
         "\r\nRECURRENCE-ID;VALUE=DATE:20140113", "RRULE"},
        {"<OPFCalendarEventCopyStartTime>2014-01-13T00:00:00</OPFCalendarEventCopyStartTime>",
         "\r\nDTSTART:20140113T000000Z", "TZID"},
        // Flagged recurring, but no recurrence element: no rule.
        {"<OPFCalendarEventIsRecurring>1</OPFCalendarEventIsRecurring>"
         "<OPFCalendarEventCopyStartTime>2014-01-13T00:00:00</OPFCalendarEventCopyStartTime>"
         "<OPFCalendarEventCopyEndTime>2014-01-13T01:00:00</OPFCalendarEventCopyEndTime>",
         "DTEND", "RRULE"},
    };
    for (const auto& c : cases) {
        std::string children = c.children;
        // kStart is added only where a case brings no start of its own.
        if (!Has(children, "StartTime")) children += kStart;
        AppointmentFixture fixture(children);
        std::string text = Convert(fixture);
        EXPECT_TRUE(Has(text, c.present)) << c.present << " in " << text;
        EXPECT_FALSE(Has(text, c.absent)) << c.absent << " in " << text;
        // Every event carries a DTSTAMP, in UTC basic form.
        EXPECT_TRUE(std::regex_search(text, std::regex("\r\nDTSTAMP:\\d{8}T\\d{6}Z\r\n"))) << text;
    }
}

// RFC 5545 wants a DTSTART in every event: an item without a valid start
// writes nothing at all rather than an event without one, or on another day.
TEST(ICalEventWriter, EventWithoutValidStartWritesNothing) {
    // nullptr leaves the start element out altogether. The rest cannot be read, or name a year,
    // month, day or time out of range; 30 February counts as such.
    const char* const starts[] = {
        nullptr, "", "garbage", "-0001-01-01T00:00:00", "1E300", "2021-13-45T99:99:99", "2021-02-30T00:00:00"};
    for (const char* start : starts) {
        std::string children =
            "<OPFCalendarEventCopySummary>s</OPFCalendarEventCopySummary>"
            "<OPFCalendarEventCopyEndTime>2021-03-01T11:00:00</OPFCalendarEventCopyEndTime>";
        if (start)
            children += std::string("<OPFCalendarEventCopyStartTime>") + start + "</OPFCalendarEventCopyStartTime>";
        AppointmentFixture fixture(children);
        OLMAppointmentToICSConverter converter;
        std::ostringstream out;
        // The converter answers kICSConvertNoStart, and the stream must stay empty.
        EXPECT_EQ(kICSConvertNoStart, converter.Convert(out, *fixture.record)) << (start ? start : "(none)");
        EXPECT_EQ("", out.str());
    }
}

// DTEND only later than DTSTART as written (RFC 5545); a value that is no
// date leaves its property out.
TEST(ICalEventWriter, DatesThatAreNoDateOrEndBeforeStartAreLeftOut) {
    // An end equal to or before the start, an invalid day 32, or an empty end drops DTEND. All
    // day, an end on the 14th gives VALUE=DATE 20140114. An end at noon on the 13th gives no
    // DTEND, since as a date it is not after 20140113.
    ScopedZone zone("UTC");
    const char kAllDay[] = "<OPFCalendarEventGetIsAllDayEvent>1</OPFCalendarEventGetIsAllDayEvent>";
    const struct {
        std::string children;
        // An empty string is found in any text, so an empty present makes that check pass whatever
        // is written.
        const char* present;  // may be empty
        const char* absent;
    } cases[] = {
        {"<OPFCalendarEventCopyEndTime>2014-01-13T01:00:00</OPFCalendarEventCopyEndTime>", "\r\nDTEND:20140113T010000Z",
         "LAST-MODIFIED"},
        {"<OPFCalendarEventCopyEndTime>2014-01-13T00:00:00</OPFCalendarEventCopyEndTime>", "", "DTEND"},
        {"<OPFCalendarEventCopyEndTime>2014-01-12T23:00:00</OPFCalendarEventCopyEndTime>", "", "DTEND"},
        {"<OPFCalendarEventCopyEndTime>2014-01-32T00:00:00</OPFCalendarEventCopyEndTime>", "", "DTEND"},
        {"<OPFCalendarEventCopyEndTime></OPFCalendarEventCopyEndTime>", "", "DTEND"},
        {std::string(kAllDay) + "<OPFCalendarEventCopyEndTime>2014-01-14T00:00:00</OPFCalendarEventCopyEndTime>",
         "\r\nDTEND;VALUE=DATE:20140114", "T000000"},
        {std::string(kAllDay) + "<OPFCalendarEventCopyEndTime>2014-01-13T12:00:00</OPFCalendarEventCopyEndTime>",
         "\r\nDTSTART;VALUE=DATE:20140113", "DTEND"},
        {"<OPFCalendarEventCopyModDate>1E300</OPFCalendarEventCopyModDate>", "", "LAST-MODIFIED"},
        {"<OPFCalendarEventCopyRecurrenceId>2021-02-30T00:00:00</OPFCalendarEventCopyRecurrenceId>", "",
         "RECURRENCE-ID"},
    };
    for (const auto& c : cases) {
        // kStart comes first, so every case starts at 2014-01-13 00:00 UTC.
        AppointmentFixture fixture(kStart + c.children);
        std::string text = Convert(fixture);
        EXPECT_TRUE(Has(text, "\r\nDTSTART")) << text;
        EXPECT_TRUE(Has(text, c.present)) << c.present << " in " << text;
        EXPECT_FALSE(Has(text, c.absent)) << c.absent << " in " << text;
    }
}

// Without a UUID a fresh 36-character UID is made and repeated in X-ENTOURAGE_UUID. Converting
// again yields another one.
TEST(ICalEventWriter, MissingUUIDGetsAFreshOneRepeated) {
    AppointmentFixture fixture(std::string(kStart) + "<OPFCalendarEventCopySummary>x</OPFCalendarEventCopySummary>");
    std::string first = Convert(fixture);
    std::string second = Convert(fixture);
    // The 6 skips the CR LF and "UID:" before the value.
    size_t uid = first.find("\r\nUID:") + 6;
    std::string value = first.substr(uid, 36);
    EXPECT_TRUE(Has(first, "\r\nX-ENTOURAGE_UUID:" + value));
    EXPECT_FALSE(Has(second, value));
}

// A series from the hour repeated when the clocks go back (the first 02:30
// of 4 April 2021 in Sydney) brings its first occurrence at its instant, as
// an occurrence of its own that names it by the start as written: one UID
// for both, a fresh one too.
TEST(ICalEventWriter, FirstOccurrenceOfASeriesFromARepeatedHourSharesItsUID) {
    // 15:30 UTC on 3 April is 02:30 on 4 April in Sydney at UTC+11, the first pass through that
    // hour before clocks fall back to UTC+10. The series excludes 02:30 local and writes that
    // occurrence separately, at its UTC instant.
    AppointmentFixture fixture(
        "<OPFCalendarEventCopyStartTime>2021-04-03T15:30:00</OPFCalendarEventCopyStartTime>"
        "<OPFCalendarEventCopyEndTime>2021-04-03T16:00:00</OPFCalendarEventCopyEndTime>"
        "<OPFCalendarEventCopyTimeZone>Australia/Sydney</OPFCalendarEventCopyTimeZone>"
        "<OPFCalendarEventIsRecurring>1</OPFCalendarEventIsRecurring>"
        "<OPFCalendarEventCopyRecurrence>"
        "<OPFRecurrenceCopyStartDate>2021-04-03T13:00:00</OPFRecurrenceCopyStartDate>"
        "<OPFRecurrenceIsNumbered>1</OPFRecurrenceIsNumbered>"
        "<OPFRecurrenceGetOccurenceCount>3</OPFRecurrenceGetOccurenceCount>"
        "<OPFRecurrencePattern><OPFRecurrencePatternType>OPFRecurrencePatternDaily</OPFRecurrencePatternType>"
        "</OPFRecurrencePattern></OPFCalendarEventCopyRecurrence>");
    const std::string text = Convert(fixture);
    // Searching from 1 skips the first event's header at 0 and finds the second one.
    const std::size_t second = text.find("BEGIN:VEVENT", 1);
    ASSERT_NE(std::string::npos, second) << text;
    const std::string series = text.substr(0, second), first = text.substr(second);
    // Takes CR LF, "UID:" and the 36-character value. Matching it followed by CR LF in the other
    // event requires the exact same UID there.
    const std::string uid = series.substr(series.find("\r\nUID:"), 6 + 36);
    EXPECT_TRUE(Has(first, uid + "\r\n")) << text;
    EXPECT_TRUE(Has(series, "\r\nEXDATE;TZID=\"Australia/Sydney\":20210404T023000\r\n")) << text;
    EXPECT_TRUE(Has(first, "\r\nDTSTART:20210403T153000Z\r\n")) << text;
    EXPECT_TRUE(Has(first, "\r\nRECURRENCE-ID;TZID=\"Australia/Sydney\":20210404T023000\r\n")) << text;
    EXPECT_FALSE(Has(first, "RRULE")) << text;
    // A third conversion must not reuse this UID.
    EXPECT_FALSE(Has(Convert(fixture), uid)) << "a fresh UID on every conversion";
}

// Archive text must never end a parameter or start a content line of its own.
TEST(ICalEventWriter, AttendeesCategoriesAndDescriptionAreEscaped) {
    ScopedZone zone("Europe/Berlin");
    // &quot; and &#10; decode to a quote and a newline, so the attendee name carries a line that
    // would begin "BEGIN:VALARM" if written raw.
    AppointmentFixture fixture(
        "<OPFCalendarEventCopyStartTime>2019-03-05T16:30:00</OPFCalendarEventCopyStartTime>"
        "<OPFCalendarEventCopyCategoryList>"
        "<category OPFCategoryCopyName=\"Work\"/><category OPFCategoryCopyName=\"\"/>"
        "<category OPFCategoryCopyName=\"A;B\"/><category/><category OPFCategoryCopyName=\"Home\"/>"
        "</OPFCalendarEventCopyCategoryList>"
        "<OPFCalendarEventCopyOrganizer>boss@example.com</OPFCalendarEventCopyOrganizer>"
        "<OPFCalendarEventCopyAttendeeList>"
        "<appointmentAttendee OPFCalendarAttendeeAddress=\"a@example.com\" OPFCalendarAttendeeName=\"Doe, "
        "&quot;J&quot;&#10;BEGIN:VALARM\" "
        "OPFCalendarAttendeeType=\"3\" OPFCalendarAttendeeResponseRequested=\"true\"/>"
        "<appointmentAttendee OPFCalendarAttendeeAddress=\"b@example.com\"/>"
        "<appointmentAttendee OPFCalendarAttendeeName=\"no address\"/>"
        "</OPFCalendarEventCopyAttendeeList>"
        "<OPFCalendarEventCopyDescriptionPlain>line one\nline two, with; marks</OPFCalendarEventCopyDescriptionPlain>");
    std::string text = Convert(fixture);
    // The empty and nameless categories are skipped, and "A;B" is escaped. CR LF plus a space is a
    // fold inside the one property.
    EXPECT_TRUE(Has(text, "\r\nCATEGORIES:Work\\,\r\n A\\;B\\,\r\n Home")) << text;
    EXPECT_TRUE(Has(text, "\r\nORGANIZER:MAILTO:boss@example.com"));
    // The description is folded right after the colon. Its newline is written as "\n", and its ","
    // and ";" are backslashed.
    EXPECT_TRUE(Has(text, "\r\nDESCRIPTION:\r\n line one\\nline two\\, with\\; marks"));
    EXPECT_FALSE(Has(text, "\r\nBEGIN:VALARM"));
    // An attendee without an address is left out entirely.
    EXPECT_FALSE(Has(text, "no address"));
    // An attendee with only an address gets ROLE=REQ-PARTICIPANT and RSVP=FALSE.
    EXPECT_TRUE(Has(text, "\r\nATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE:MAILTO:b@example.com")) << text;

    std::string path = velquist_test::TempPath("attendees");
    // The event is wrapped in a VCALENDAR so that icalendar will read it.
    velquist_test::WriteFile(path, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + text + "END:VCALENDAR\r\n");
    // Exactly one event and no alarm must come back. The first attendee's CN must hold the whole
    // name, newline and "BEGIN:VALARM" included. Its PARTSTAT must read ACCEPTED, and the
    // description must decode back to the source text.
    static const char* const kScript =
        "import sys, icalendar\n"
        "cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
        "ev = list(cal.walk('VEVENT'))\n"
        "assert len(ev) == 1, len(ev)\n"
        "assert not list(cal.walk('VALARM')), 'an attendee name opened an alarm'\n"
        "att = ev[0]['ATTENDEE']\n"
        "first = att[0]\n"
        "assert str(first) == 'MAILTO:a@example.com', str(first)\n"
        "cn = first.params['CN']\n"
        "assert cn.startswith('Doe, ') and 'BEGIN:VALARM' in cn, cn\n"
        "assert first.params['PARTSTAT'] == 'ACCEPTED'\n"
        "assert ev[0].decoded('DESCRIPTION') == b'line one\\nline two, with; marks', ev[0].decoded('DESCRIPTION')\n";
    std::string output;
    // An exit code of 0 means every assert in the script held; on failure, the script output and
    // event text are printed.
    EXPECT_EQ(0, velquist_test::RunPython(kScript, path, output)) << output << text;
    boost::filesystem::remove(path);
}

// Every item is written in its own zone, never in the converting machine's:
// a Windows zone name, a zone id the zone database knows, the offset its
// start is written with; for a zone no database knows, or none, UTC.
TEST(ICalEventWriter, ItemsAreWrittenInTheirOwnZoneWhateverTheMachine) {
    // Builds a start element plus a zone element; an empty zone name leaves the zone element out.
    const auto zoned = [](const std::string& zone, const std::string& start) {
        return "<OPFCalendarEventCopyStartTime>" + start + "</OPFCalendarEventCopyStartTime>" +
               (zone.empty() ? "" : "<OPFCalendarEventCopyTimeZone>" + zone + "</OPFCalendarEventCopyTimeZone>");
    };
    // 14:00 UTC on 5 March is 09:00 in New York (UTC-5, before daylight time), whether the zone is
    // given as an id or as a Windows name. An unknown zone whose start carries +05:30 keeps 09:00
    // under TZID "GMT+05:30". Otherwise the start falls back to UTC with Z.
    const struct {
        std::string children;
        const char* dtstart;
    } cases[] = {
        {kBasic, "\r\nDTSTART;TZID=\"Europe/Berlin\":20190305T173000\r\n"},
        {zoned("America/New_York", "2021-03-05T14:00:00"), "\r\nDTSTART;TZID=\"America/New_York\":20210305T090000\r\n"},
        {zoned("Eastern Standard Time", "2021-03-05T14:00:00"),
         "\r\nDTSTART;TZID=\"America/New_York\":20210305T090000\r\n"},
        {zoned("Mars/Olympus", "2021-03-05T09:00:00+05:30"), "\r\nDTSTART;TZID=\"GMT+05:30\":20210305T090000\r\n"},
        {zoned("Mars/Olympus", "2021-03-05T14:00:00"), "\r\nDTSTART:20210305T140000Z\r\n"},
        {zoned("", "2021-03-05T14:00:00"), "\r\nDTSTART:20210305T140000Z\r\n"},
    };
    // The two machine zones lie east and west of UTC; the output must match for both.
    for (const char* machine : {"Asia/Tokyo", "America/Denver"}) {
        ScopedZone zone(machine);
        for (const auto& c : cases) {
            AppointmentFixture fixture(c.children);
            const std::string text = Convert(fixture);
            EXPECT_TRUE(Has(text, c.dtstart)) << machine << " " << c.dtstart << " in " << text;
        }
    }
}

// An occurrence whose recurrence id is no date cannot be placed in its
// series: it is an event of its own, under a UID of its own derived from
// its series' and its start, never a second series of its series' UID.
TEST(ICalEventWriter, OccurrenceWhoseRecurrenceIdIsNoDateHasAUIDOfItsOwn) {
    // A readable recurrence id keeps the series UID. An unreadable one yields UID "series-1-" plus
    // the start in UTC basic form, and no RECURRENCE-ID.
    ScopedZone zone("UTC");
    const struct {
        const char* recurrenceId;
        const char* uid;
        bool hasRecurrenceId;
    } cases[] = {
        {"2021-03-17T15:00:00", "series-1", true},
        {"2021-03-17T1", "series-1-20210318T200000Z", false},
        {"garbage", "series-1-20210318T200000Z", false},
    };
    for (const auto& c : cases) {
        AppointmentFixture fixture(
            std::string("<OPFCalendarEventCopyUUID>series-1</OPFCalendarEventCopyUUID>"
                        "<OPFCalendarEventCopyStartTime>2021-03-18T20:00:00</OPFCalendarEventCopyStartTime>"
                        "<OPFCalendarEventCopyRecurrenceId>") +
            c.recurrenceId + "</OPFCalendarEventCopyRecurrenceId>");
        const std::string text = Convert(fixture);
        // The same derived value must appear as both UID and X-ENTOURAGE_UUID, each ending its
        // line.
        EXPECT_TRUE(Has(text, std::string("\r\nUID:") + c.uid + "\r\nX-ENTOURAGE_UUID:" + c.uid + "\r\n")) << text;
        EXPECT_EQ(c.hasRecurrenceId, Has(text, "RECURRENCE-ID")) << text;
    }
}

// An all-day date means a day where the item lives: west of it the instant
// falls on the day before, so the item keeps its own zone.
TEST(ICalEventWriter, AllDayItemsKeepTheirCalendarDate) {
    // 06:00 UTC on 19 June is 00:00 in Denver at UTC-6 in summer, so the date stays 20180619. On
    // this Los Angeles machine (UTC-7), it would be 23:00 on the 18th.
    ScopedZone zone("America/Los_Angeles");
    AppointmentFixture fixture(
        "<OPFCalendarEventCopyStartTime>2018-06-19T06:00:00</OPFCalendarEventCopyStartTime>"
        "<OPFCalendarEventCopyEndTime>2018-06-20T06:00:00</OPFCalendarEventCopyEndTime>"
        "<OPFCalendarEventCopyStartTimeZone>(UTC-07:00) Mountain Time (US &amp; "
        "Canada)</OPFCalendarEventCopyStartTimeZone>"
        "<OPFCalendarEventGetIsAllDayEvent>1</OPFCalendarEventGetIsAllDayEvent>");
    std::string text = Convert(fixture);
    // A date names no time, so it takes no zone (RFC 5545 3.2.19).
    EXPECT_TRUE(Has(text, "\r\nDTSTART;VALUE=DATE:20180619\r\n")) << text;
    EXPECT_TRUE(Has(text, "\r\nDTEND;VALUE=DATE:20180620\r\n")) << text;
}

// An occurrence moved out of its series names the series' occurrence by its
// RECURRENCE-ID: written in the machine's zone, east of the series it would
// fall on the next day, where readers matching by date look in vain.
TEST(ICalEventWriter, MovedOccurrencesKeepTheirOwnZone) {
    // Kiritimati is UTC+14. Start 20:00 UTC on 18 March is 14:00 in Denver (UTC-6). The recurrence
    // id, 15:00 UTC on the 17th, is 09:00 in Denver but 05:00 on the 18th here.
    ScopedZone zone("Pacific/Kiritimati");
    AppointmentFixture fixture(
        "<OPFCalendarEventCopyStartTime>2021-03-18T20:00:00</OPFCalendarEventCopyStartTime>"
        "<OPFCalendarEventCopyEndTime>2021-03-18T21:00:00</OPFCalendarEventCopyEndTime>"
        "<OPFCalendarEventCopyRecurrenceId>2021-03-17T15:00:00</OPFCalendarEventCopyRecurrenceId>"
        "<OPFCalendarEventCopyTimeZone>(UTC-07:00) Mountain Time (US &amp; Canada)</OPFCalendarEventCopyTimeZone>");
    std::string text = Convert(fixture);
    EXPECT_TRUE(Has(text, "\r\nDTSTART;TZID=\"America/Denver\":20210318T140000\r\n")) << text;
    EXPECT_TRUE(Has(text, "\r\nRECURRENCE-ID;TZID=\"America/Denver\":20210317T090000\r\n")) << text;
}

TEST(ICalEventWriter, RecurringItemsCarryTheirRule) {
    // 17:30 UTC on 18 June is 11:30 in Denver. The end date of 2 July 06:00 UTC becomes UNTIL one
    // second before 06:00 UTC on 3 July. Monday is the only day set, so BYDAY=MO.
    ScopedZone zone("Asia/Tokyo");
    AppointmentFixture fixture(
        "<OPFCalendarEventCopyStartTime>2018-06-18T17:30:00</OPFCalendarEventCopyStartTime>"
        "<OPFCalendarEventCopyEndTime>2018-06-18T18:00:00</OPFCalendarEventCopyEndTime>"
        "<OPFCalendarEventCopyStartTimeZone>(UTC-07:00) Mountain Time (US &amp; "
        "Canada)</OPFCalendarEventCopyStartTimeZone>"
        "<OPFCalendarEventIsRecurring>1</OPFCalendarEventIsRecurring>"
        "<OPFCalendarEventCopyRecurrence>"
        "<OPFRecurrenceCopyStartDate>2018-06-18T06:00:00</OPFRecurrenceCopyStartDate>"
        "<OPFRecurrenceCopyEndDate>2018-07-02T06:00:00</OPFRecurrenceCopyEndDate>"
        "<OPFRecurrenceHasEndDate>1</OPFRecurrenceHasEndDate>"
        "<OPFRecurrencePattern><OPFRecurrencePatternDaysOfWeek><monday>1</monday></OPFRecurrencePatternDaysOfWeek>"
        "<OPFRecurrencePatternInterval>1</OPFRecurrencePatternInterval>"
        "<OPFRecurrencePatternType>OPFRecurrencePatternWeekly</OPFRecurrencePatternType></OPFRecurrencePattern>"
        "</OPFCalendarEventCopyRecurrence>");
    std::string text = Convert(fixture);
    EXPECT_TRUE(Has(text, "\r\nDTSTART;TZID=\"America/Denver\":20180618T113000")) << text;
    EXPECT_TRUE(Has(text, "\r\nRRULE:FREQ=WEEKLY;INTERVAL=1;BYDAY=MO;UNTIL=20180703T055959Z;WKST=SU")) << text;
}

// Non-ASCII text longer than one fold must reach an RFC reader intact:
// icalendar decodes before it unfolds, so a fold inside a UTF-8 sequence
// would lose the character it splits.
TEST(ICalEventWriter, LongNonASCIITextSurvivesFolding) {
    // 60 two-byte characters make 120 bytes, more than one folded line holds, so at least one fold
    // must fall between characters.
    std::string summary;
    for (int i = 0; i < 60; ++i) summary += "\xC3\xA9";  // é
    AppointmentFixture fixture(kStart + ("<OPFCalendarEventCopySummary>" + summary + "</OPFCalendarEventCopySummary>"));
    std::string path = velquist_test::TempPath("fold");
    // The event is wrapped in a VCALENDAR for icalendar, and the decoded summary must equal the 60
    // characters exactly.
    velquist_test::WriteFile(path, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + Convert(fixture) + "END:VCALENDAR\r\n");
    std::string output;
    EXPECT_EQ(0, velquist_test::RunPython(
                     "import sys, icalendar\n"
                     "cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
                     "ev = list(cal.walk('VEVENT'))[0]\n"
                     "assert ev.decoded('SUMMARY') == ('\\u00e9' * 60).encode(), ev.decoded('SUMMARY')\n",
                     path, output))
        << output;
    // The file is removed only here, after the check.
    boost::filesystem::remove(path);
}
