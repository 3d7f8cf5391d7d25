// What the text of an event says about its series: the UID of its first
// event, whether that event is a moved occurrence, and whether it stands
// alone.
#include <gtest/gtest.h>

#include "contacts-calendar/ICalSeriesFiles.h"
#include "test_vcard_support.h"

using namespace KorvaneMIMEEngineCommon;

namespace {

TEST(ICalEventIdentityTest, TheFirstEventsOwnPropertiesDecide) {
    const struct {
        const char* name;
        const char* text;
        const char* uid;
        bool movable;
        bool main;
    } cases[] = {
        {"a series", "BEGIN:VEVENT\r\nUID:s\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n", "s", false, true},
        {"a moved occurrence", "BEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID:20200108T100000Z\r\nEND:VEVENT\r\n", "s", true,
         false},
        {"names in any case, lines folded, LF only",
         "begin:vevent\nuid:s\n recond\nrecurrence-id;tzid=\"America/Denver\":20200108T100000\nend:vevent\n", "srecond",
         true, false},
        {"a recurrence id inside an alarm is the alarm's",
         "BEGIN:VEVENT\r\nUID:s\r\nBEGIN:VALARM\r\nRECURRENCE-ID:20200108T100000Z\r\nUID:alarm\r\nEND:VALARM\r\n"
         "END:VEVENT\r\n",
         "s", false, true},
        {"an occurrence with a zone beside it stays where it is",
         "BEGIN:VTIMEZONE\r\nTZID:Z\r\nEND:VTIMEZONE\r\n"
         "BEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID:20200108T100000Z\r\nEND:VEVENT\r\n",
         "s", false, false},
        {"an occurrence with a second event stays where it is",
         "BEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID:20200108T100000Z\r\nEND:VEVENT\r\n"
         "BEGIN:VEVENT\r\nUID:s\r\nEND:VEVENT\r\n",
         "s", false, false},
        {"the first event of a series with more",
         "BEGIN:VEVENT\r\nUID:s\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:t\r\n"
         "RECURRENCE-ID:20200108T100000Z\r\nEND:VEVENT\r\n",
         "s", false, true},
        {"an occurrence without a UID", "BEGIN:VEVENT\r\nRECURRENCE-ID:20200108T100000Z\r\nEND:VEVENT\r\n", "", false,
         false},
        {"an event not closed", "BEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID:20200108T100000Z\r\n", "", false, false},
        {"no event", "BEGIN:VTODO\r\nUID:s\r\nEND:VTODO\r\n", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velquist_test::ErrorCapture errors;
        const ICalEventIdentity identity = ReadEventIdentity(c.text);
        EXPECT_EQ(c.uid, identity.uid);
        EXPECT_EQ(c.movable, identity.IsMovableOccurrence());
        EXPECT_EQ(c.main, identity.IsMainEvent());
        EXPECT_EQ("", errors.Text());
    }
}

// A text the line grammar refuses is no event at all: nothing joins it.
TEST(ICalEventIdentityTest, ARefusedTextIsNoEvent) {
    velquist_test::ErrorCapture errors;
    const ICalEventIdentity identity =
        ReadEventIdentity("BEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID;TZID=\"open:20200108T100000\r\nEND:VEVENT\r\n");
    EXPECT_FALSE(identity.IsMovableOccurrence());
    EXPECT_FALSE(identity.IsMainEvent());
    EXPECT_NE("", errors.Text());
}

// Two writings of one occurrence share their key, whatever zone each gives
// its recurrence id in; a date is its own key; the modification time is an
// instant.
TEST(ICalEventIdentityTest, TwoWritingsOfOneOccurrenceShareTheirKey) {
    const auto identity = [](const std::string& recurrenceId, const std::string& more) {
        return ReadEventIdentity("BEGIN:VEVENT\r\nUID:s\r\n" + more + "RECURRENCE-ID" + recurrenceId +
                                 "\r\nEND:VEVENT\r\n");
    };
    const ICalEventIdentity utc = identity(":20200108T100000Z", "LAST-MODIFIED:20200105T080000Z\r\n");
    EXPECT_EQ(1578211200, utc.modified);
    EXPECT_EQ("20200108T100000Z", utc.recurrenceIdText);
    const ICalEventIdentity berlin = identity(";TZID=\"Europe/Berlin\":20200108T110000", "");
    EXPECT_EQ(utc.recurrenceKey, berlin.recurrenceKey);
    EXPECT_EQ("20200108T110000 (Europe/Berlin)", berlin.recurrenceIdText);
    EXPECT_EQ(0, berlin.modified);
    EXPECT_NE(utc.recurrenceKey, identity(";TZID=Europe/Berlin:20200108T100000", "").recurrenceKey);
    const ICalEventIdentity day = identity(";VALUE=DATE:20200108", "");
    EXPECT_NE(utc.recurrenceKey, day.recurrenceKey);
    EXPECT_EQ(day.recurrenceKey, identity(";VALUE=DATE:20200108", "SUMMARY:again\r\n").recurrenceKey);
}

// The event of a moved occurrence in a calendar's text, found by its UID and
// key, its lines whole; an alarm's lines stay inside it.
TEST(ICalEventIdentityTest, AnOccurrenceIsFoundInItsCalendar) {
    const std::string series = "BEGIN:VEVENT\r\nUID:s\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n";
    const std::string other = "BEGIN:VEVENT\r\nUID:t\r\nRECURRENCE-ID:20200108T100000Z\r\nEND:VEVENT\r\n";
    const std::string wanted =
        "BEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID:20200108T100000Z\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
        "END:VALARM\r\nEND:VEVENT\r\n";
    const std::string calendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + series + other + wanted + "END:VCALENDAR\r\n";
    const std::string key = ReadEventIdentity(wanted).recurrenceKey;
    std::size_t begin = 0, end = 0;
    ASSERT_TRUE(FindOccurrenceEvent(calendar, "s", key, begin, end));
    EXPECT_EQ(wanted, calendar.substr(begin, end - begin));
    EXPECT_FALSE(FindOccurrenceEvent(calendar, "s", ReadEventIdentity(series).recurrenceKey, begin, end));
    EXPECT_FALSE(FindOccurrenceEvent(calendar, "u", key, begin, end));
}

}  // namespace
