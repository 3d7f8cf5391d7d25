// What the text of an event says about its series: the UID of its first
// event, whether that event is a moved occurrence, and whether it stands
// alone (a series with occurrences of its own after it does).
#include <set>
#include <string>
#include <vector>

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
        bool alone;
    } cases[] = {
        {"a series", "BEGIN:VEVENT\r\nUID:s\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n", "s", false, true, true},
        {"a moved occurrence", "BEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID:20200108T100000Z\r\nEND:VEVENT\r\n", "s", true,
         false, true},
        {"names in any case, lines folded, LF only",
         "begin:vevent\nuid:s\n recond\nrecurrence-id;tzid=\"America/Denver\":20200108T100000\nend:vevent\n", "srecond",
         true, false, true},
        {"a recurrence id inside an alarm is the alarm's",
         "BEGIN:VEVENT\r\nUID:s\r\nBEGIN:VALARM\r\nRECURRENCE-ID:20200108T100000Z\r\nUID:alarm\r\nEND:VALARM\r\n"
         "END:VEVENT\r\n",
         "s", false, true, true},
        {"an occurrence with a zone beside it stays where it is",
         "BEGIN:VTIMEZONE\r\nTZID:Z\r\nEND:VTIMEZONE\r\n"
         "BEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID:20200108T100000Z\r\nEND:VEVENT\r\n",
         "s", false, false, false},
        {"an occurrence with a second event stays where it is",
         "BEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID:20200108T100000Z\r\nEND:VEVENT\r\n"
         "BEGIN:VEVENT\r\nUID:s\r\nEND:VEVENT\r\n",
         "s", false, false, false},
        {"the first event of a series with another's occurrence",
         "BEGIN:VEVENT\r\nUID:s\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:t\r\n"
         "RECURRENCE-ID:20200108T100000Z\r\nEND:VEVENT\r\n",
         "s", false, true, false},
        {"a series with its first occurrence, an alarm in each",
         "BEGIN:VEVENT\r\nUID:s\r\nRRULE:FREQ=DAILY\r\nBEGIN:VALARM\r\nUID:a\r\nEND:VALARM\r\nEND:VEVENT\r\n"
         "BEGIN:VEVENT\r\nUID:s\r\nBEGIN:VALARM\r\nUID:a\r\nEND:VALARM\r\n"
         "RECURRENCE-ID;TZID=\"Australia/Sydney\":20210404T023000\r\nEND:VEVENT\r\n",
         "s", false, true, true},
        {"a series with a second event of its UID that is no occurrence",
         "BEGIN:VEVENT\r\nUID:s\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:s\r\nEND:VEVENT\r\n", "s", false, true, false},
        {"a series with its occurrence and a zone",
         "BEGIN:VEVENT\r\nUID:s\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID:20200108T100000Z\r\n"
         "END:VEVENT\r\nBEGIN:VTIMEZONE\r\nTZID:Z\r\nEND:VTIMEZONE\r\n",
         "s", false, true, false},
        {"an occurrence without a UID", "BEGIN:VEVENT\r\nRECURRENCE-ID:20200108T100000Z\r\nEND:VEVENT\r\n", "", false,
         false, true},
        {"an event not closed", "BEGIN:VEVENT\r\nUID:s\r\nRECURRENCE-ID:20200108T100000Z\r\n", "", false, false, false},
        {"no event", "BEGIN:VTODO\r\nUID:s\r\nEND:VTODO\r\n", "", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velquist_test::ErrorCapture errors;
        const ICalEventIdentity identity = ReadEventIdentity(c.text);
        EXPECT_EQ(c.uid, identity.uid);
        EXPECT_EQ(c.movable, identity.IsMovableOccurrence());
        EXPECT_EQ(c.main, identity.IsMainEvent());
        EXPECT_EQ(c.alone, identity.onlyEvent);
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

// The UID lines of the event itself are written anew, a folded one whole,
// and those of the occurrences written with it; an alarm's keep theirs.
TEST(ICalEventIdentityTest, AnEventTakesAnotherUID) {
    const std::string event =
        "BEGIN:VEVENT\r\nUID:meet\r\n ing\r\nX-ENTOURAGE_UUID:meeting\r\nSUMMARY:UID:not this\r\n"
        "BEGIN:VALARM\r\nUID:alarm\r\nEND:VALARM\r\nEND:VEVENT\r\n";
    EXPECT_EQ(
        "BEGIN:VEVENT\r\nUID:meeting-2\r\nX-ENTOURAGE_UUID:meeting-2\r\nSUMMARY:UID:not this\r\n"
        "BEGIN:VALARM\r\nUID:alarm\r\nEND:VALARM\r\nEND:VEVENT\r\n",
        WithEventUID(event, "meeting-2"));
    const std::string occurrence = "BEGIN:VEVENT\r\nUID:meeting\r\nRECURRENCE-ID:20210403T153000Z\r\nEND:VEVENT\r\n";
    EXPECT_EQ(
        "BEGIN:VEVENT\r\nUID:meeting-2\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:meeting-2\r\nRECURRENCE-ID:20210403T153000Z\r\nEND:VEVENT\r\n",
        WithEventUID("BEGIN:VEVENT\r\nUID:meeting\r\nEND:VEVENT\r\n" + occurrence, "meeting-2"));
    EXPECT_EQ(
        (std::set<std::string>{"meeting", "other"}),
        EventUIDsOf("BEGIN:VCALENDAR\r\n" + event + "BEGIN:VEVENT\r\nUID:other\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
}

ICalSeriesFiles::Occurrence At(const std::string& key, int64_t modified = 0, const std::wstring& item = L"") {
    ICalSeriesFiles::Occurrence occurrence;
    occurrence.recurrenceKey = key;
    occurrence.modified = modified;
    occurrence.item = item;
    return occurrence;
}

// In a file of several folders' events, each copy of a series after the
// first (another folder's, a second in one folder, one the file held
// before) has a UID of its own, and each occurrence that of the copy it
// joins: the k-th of a recurrence id in a folder the folder's k-th copy,
// whether it comes before its series or after.
TEST(ICalFileSeriesTest, EachCopyOfASeriesHasAUIDOfItsOwn) {
    ICalFileSeries file;
    file.AddTaken({"held"});
    std::vector<ICalFileSeries::Change> changes;
    std::vector<ICalFileSeries::OwnUID> own;

    file.BeginFolder();
    EXPECT_EQ("s", file.PlaceSeries("s"));
    EXPECT_EQ("s", file.PlaceOccurrence("s", At("R1")));
    EXPECT_EQ("s-2", file.PlaceOccurrence("s", At("R1")));
    EXPECT_EQ("s", file.PlaceOccurrence("s", At("R2")));
    EXPECT_EQ("s-2", file.PlaceSeries("s"));
    EXPECT_EQ("held-2", file.PlaceSeries("held"));
    EXPECT_EQ("u", file.PlaceSeries("u"));
    file.EndFolder(changes, own);
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(own.empty());

    // Another folder: its occurrence comes first and waits for no one.
    file.BeginFolder();
    EXPECT_EQ("s-3", file.PlaceOccurrence("s", At("R1")));
    EXPECT_EQ("s-3", file.PlaceSeries("s"));
    EXPECT_EQ("u-2", file.PlaceOccurrence("u", At("R1", 0, L"orphan")));
    EXPECT_EQ("t", file.PlaceOccurrence("t", At("R1")));
    file.EndFolder(changes, own);
    EXPECT_TRUE(changes.empty());
    ASSERT_EQ(1u, own.size());
    EXPECT_EQ("u", own[0].uid);
    EXPECT_EQ("u-2", own[0].fileUid);
    EXPECT_EQ(L"orphan", own[0].item);
}

// A UID derived for a copy is none the archive holds, written yet or not;
// an event whose UID was derived for a copy before the register knew it
// is told apart from another copy.
TEST(ICalFileSeriesTest, DerivedUIDsTakeNoneTheArchiveHolds) {
    ICalFileSeries file;
    file.AddHeld({"s", "s-2", "s-3-x"});
    file.BeginFolder();
    EXPECT_EQ("s", file.PlaceSeries("s"));
    EXPECT_EQ("s-3", file.PlaceSeries("s"));
    EXPECT_EQ("s", file.DerivedFor("s-3"));
    EXPECT_EQ("", file.DerivedFor("s"));
    EXPECT_EQ("s-2", file.PlaceSeries("s-2"));
    // "t-2" is held only by a folder that comes later.
    EXPECT_EQ("t", file.PlaceSeries("t"));
    EXPECT_EQ("t-2", file.PlaceSeries("t"));
    std::vector<ICalFileSeries::Change> changes;
    std::vector<ICalFileSeries::OwnUID> own;
    file.EndFolder(changes, own);
    file.AddHeld({"t-2"});
    file.BeginFolder();
    EXPECT_EQ("t-2-2", file.PlaceSeries("t-2"));
    EXPECT_EQ("t", file.DerivedFor("t-2"));
    EXPECT_EQ("t-2", file.DerivedFor("t-2-2"));
}

// More occurrences of one recurrence id in a folder than copies of their
// series: each copy keeps the one modified last (an unknown time the
// earliest, of two alike the later written); the others are left out.
TEST(ICalFileSeriesTest, OccurrencesBeyondTheCopiesKeepTheOneModifiedLast) {
    ICalFileSeries file;
    std::vector<ICalFileSeries::Change> changes;
    std::vector<ICalFileSeries::OwnUID> own;
    file.BeginFolder();
    EXPECT_EQ("s", file.PlaceOccurrence("s", At("R1", 10)));
    EXPECT_EQ("s", file.PlaceSeries("s"));
    EXPECT_EQ("s-2", file.PlaceOccurrence("s", At("R1", 20)));
    EXPECT_EQ("s-3", file.PlaceOccurrence("s", At("R1", 5)));
    EXPECT_EQ("s-4", file.PlaceOccurrence("s", At("R1", 20)));
    file.EndFolder(changes, own);
    EXPECT_TRUE(own.empty());
    const struct {
        const char* uid;
        const char* newUid;
        int64_t leftOut;
        int64_t kept;
    } expected[] = {
        {"s", "", 10, 20}, {"s-2", "s", 0, 0}, {"s-3", "", 5, 20}, {"s", "", 20, 20}, {"s-4", "s", 0, 0},
    };
    ASSERT_EQ(sizeof expected / sizeof expected[0], changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].uid, changes[i].uid);
        EXPECT_EQ("R1", changes[i].recurrenceKey);
        EXPECT_EQ(expected[i].newUid, changes[i].newUid);
        EXPECT_EQ(expected[i].leftOut, changes[i].leftOut.modified);
        EXPECT_EQ(expected[i].kept, changes[i].kept.modified);
    }
}

}  // namespace
