// Dates that are no date, end to end: a generator archive whose contacts,
// events and messages carry empty, unparsable, negative and impossible
// dates, converted by the command-line tool into every general format and
// read back by vobject, icalendar and Python's email. No such value becomes
// another date; the detailed report names each item and field; an event
// without a valid start is a failed item, in the PST form too.
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "output_test_support.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

const std::string kVelquist = VELQUIST_BINARY_DIR "/velquist";
const std::string kPSTDump = VELQUIST_BINARY_DIR "/velquist-pst-dump";

// Empty, unparsable, negative, out of range, impossible, a day that is not.
const std::vector<std::string> kBadDates = {
    "", "garbage", "-0001-01-01T00:00:00", "1E300", "2021-13-45T99:99:99", "2021-02-30T00:00:00"};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Field(const std::string& name, const std::string& value) { return Quoted(name) + ": " + Quoted(value); }

std::string Object(const std::vector<std::string>& fields) {
    std::string text = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? ", " : "") + fields[i];
    return text + "}";
}

std::string List(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ",\n " : "") + items[i];
    return text + "]";
}

std::string Contact(const std::string& name, const std::string& date) {
    return Object({Field("OPFContactCopyDisplayName", name), Field("OPFContactCopyBirthday", date),
                   Field("OPFContactCopyAnniversary", date), Field("OPFContactCopyCustomDate1", date)});
}

std::string Event(const std::string& summary, const std::string* start, const std::string& end) {
    std::vector<std::string> fields = {Field("OPFCalendarEventCopySummary", summary),
                                       Field("OPFCalendarEventCopyEndTime", end)};
    if (start) fields.push_back(Field("OPFCalendarEventCopyStartTime", *start));
    return Object(fields);
}

std::string Message(const std::string& file, const std::string& subject, std::vector<std::string> more) {
    more.insert(more.begin(),
                {Field("folder", "Local/com.microsoft.__Messages/Inbox"), Field("file", file),
                 Field("subject", subject), Field("message_id", file + "@example.com"), Field("plain", "body")});
    return Object(more);
}

// The archive: for each bad value a contact "Bad n" with it as birthday,
// anniversary and custom date, an event "Bad start n" and one "Bad end n",
// and a message "Bad sent n"; beside them good items, an event without a
// start, one ending before it starts, and stored sources without a Date.
std::string ArchiveDescription() {
    const std::string start = "2021-03-01T10:00:00";
    std::vector<std::string> contacts = {
        Object({Field("OPFContactCopyDisplayName", "Good"), Field("OPFContactCopyBirthday", "1980-05-17T00:00:00"),
                Field("OPFContactCopyAnniversary", "2005-06-01T00:00:00"),
                Field("OPFContactCopyCustomDate1", "2010-10-10T00:00:00")})};
    std::vector<std::string> events = {Event("Good", &start, "2021-03-01T11:00:00"),
                                       Event("Backwards", &start, "2021-03-01T09:00:00"),
                                       Event("No start", nullptr, "2021-03-01T11:00:00")};
    std::vector<std::string> messages = {
        Message("m_good.xml", "Dated", {Field("sent", "2021-03-04T05:06:07")}),
        Message("m_fallback.xml", "Bad sent, good received",
                {Field("sent", "2021-02-30T00:00:00"), Field("received", "2021-03-05T10:11:12")}),
        Message("m_source.xml", "Source without date",
                {Field("source", "From: a@example.com\\r\\nSubject: Source without date\\r\\n\\r\\nbody\\r\\n")}),
        Message("m_source_bad.xml", "Source with a bad date",
                {Field("source",
                       "From: a@example.com\\r\\nDate: Tue, 30 Feb 2021 10:00:00 +0000\\r\\n"
                       "Subject: Source with a bad date\\r\\n\\r\\nbody\\r\\n")})};
    for (std::size_t i = 0; i < kBadDates.size(); ++i) {
        const std::string n = std::to_string(i);
        contacts.push_back(Contact("Bad " + n, kBadDates[i]));
        events.push_back(Event("Bad start " + n, &kBadDates[i], "2021-03-01T11:00:00"));
        events.push_back(Event("Bad end " + n, &start, kBadDates[i]));
        messages.push_back(Message("m_bad" + n + ".xml", "Bad sent " + n, {Field("sent", kBadDates[i])}));
    }
    return "{\"contacts\": [{\"path\": \"Local/Address Book/Contacts.xml\", \"items\": " + List(contacts) +
           "}],\n\"calendars\": [{\"path\": \"Local/Calendar/Calendar.xml\", \"items\": " + List(events) +
           "}],\n\"messages\": " + List(messages) + "}";
}

const int kFailedEvents = 7;  // the bad starts and the one without a start

// The objects of an array field of the checker's summary, each as its
// fields (JSON null reads as "null").
std::vector<std::map<std::string, std::string>> Records(const boost::property_tree::ptree& store,
                                                        const std::string& key) {
    std::vector<std::map<std::string, std::string>> records;
    // The default is returned by reference: it must outlive the loop.
    static const boost::property_tree::ptree kNone;
    for (const auto& item : store.get_child(key, kNone)) {
        std::map<std::string, std::string> fields;
        for (const auto& field : item.second) {
            if (field.second.empty()) {
                fields[field.first] = field.second.data();
            } else {
                std::string joined;
                for (const auto& value : field.second) joined += (joined.empty() ? "" : ",") + value.second.data();
                fields[field.first] = joined;
            }
        }
        records.push_back(fields);
    }
    return records;
}

// The record whose field `key` is value; fails the test when there is none.
std::map<std::string, std::string> RecordOf(const std::vector<std::map<std::string, std::string>>& records,
                                            const std::string& key, const std::string& value) {
    for (const auto& record : records)
        if (record.count(key) && record.at(key) == value) return record;
    ADD_FAILURE() << "no item with " << key << " " << value;
    return {};
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class EndToEndDates : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
        archive = dir.Path() + "/dates.olm";
        GenerateArchiveFromDescription(ArchiveDescription(), archive);
    }
    TempDir dir;
    std::string archive;
};

TEST_F(EndToEndDates, NoValueThatIsNoDateBecomesAnotherDate) {
    for (const char* format : {"eml", "mbox", "apple-mail"}) {
        SCOPED_TRACE(format);
        const std::string out = dir.Path() + "/" + format;
        std::string brief;
        // Exit status 3: completed, with the events that have no valid start failed.
        EXPECT_EQ(3, RunCommand("TZ=UTC " + ShellQuote(kVelquist) + " convert " + ShellQuote(archive) + " --format " +
                                    format + " --output " + ShellQuote(out) + " 2>/dev/null",
                                brief))
            << brief;
        EXPECT_TRUE(Contains(brief, "Total number of items failed:" + std::to_string(kFailedEvents) + " ")) << brief;
        const int written = 1 + static_cast<int>(kBadDates.size()) +  // contacts
                            2 + static_cast<int>(kBadDates.size()) +  // events with a start
                            4 + static_cast<int>(kBadDates.size());   // messages
        EXPECT_TRUE(Contains(brief, "Total number of items processed:" + std::to_string(written) + "\n")) << brief;

        boost::property_tree::ptree checked = CheckConverted(out + "/Converted Data");
        boost::property_tree::ptree store = StoreSummary(checked, "dates.olm");
        const std::vector<std::string> errors = ArrayOf(store, "errors");
        EXPECT_TRUE(errors.empty()) << errors.front();

        // vobject: the good contact keeps every date; the others have none.
        const auto contacts = Records(store, "contact_dates");
        EXPECT_EQ(1 + kBadDates.size(), contacts.size());
        const auto good = RecordOf(contacts, "name", "Good");
        EXPECT_EQ("1980-05-17", good.at("bday"));
        const std::string goodDates = good.at("dates") + " " + good.at("note");
        EXPECT_TRUE(Contains(goodDates, "2005-06-01")) << goodDates;
        EXPECT_TRUE(Contains(goodDates, "2010-10-10")) << goodDates;
        for (std::size_t i = 0; i < kBadDates.size(); ++i) {
            const auto bad = RecordOf(contacts, "name", "Bad " + std::to_string(i));
            EXPECT_EQ("null", bad.at("bday")) << i;
            EXPECT_EQ("", bad.at("dates")) << i;
            EXPECT_FALSE(Contains(bad.at("note"), "Anniversary")) << bad.at("note");
            EXPECT_FALSE(Contains(bad.at("note"), "Date 1")) << bad.at("note");
        }

        // icalendar: no event without a valid start; an end that is no date
        // or before the start is left out, the start kept.
        const auto events = Records(store, "event_dates");
        EXPECT_EQ(2 + kBadDates.size(), events.size());
        const auto timed = RecordOf(events, "summary", "Good");
        EXPECT_EQ("2021-03-01T10:00:00+00:00", timed.at("dtstart"));
        EXPECT_EQ("2021-03-01T11:00:00+00:00", timed.at("dtend"));
        const auto backwards = RecordOf(events, "summary", "Backwards");
        EXPECT_EQ("2021-03-01T10:00:00+00:00", backwards.at("dtstart"));
        EXPECT_EQ("null", backwards.at("dtend"));
        for (std::size_t i = 0; i < kBadDates.size(); ++i) {
            const auto badEnd = RecordOf(events, "summary", "Bad end " + std::to_string(i));
            EXPECT_EQ("2021-03-01T10:00:00+00:00", badEnd.at("dtstart"));
            EXPECT_EQ("null", badEnd.at("dtend"));
        }
        for (const auto& event : events) EXPECT_FALSE(Contains(event.at("summary"), "start")) << event.at("summary");

        // Python's email: no Date header rather than an invented one.
        const auto messages = Records(store, "message_dates");
        EXPECT_EQ("2021-03-04T05:06:07+00:00", RecordOf(messages, "subject", "Dated").at("date"));
        EXPECT_EQ("2021-03-05T10:11:12+00:00", RecordOf(messages, "subject", "Bad sent, good received").at("date"));
        EXPECT_EQ("null", RecordOf(messages, "subject", "Source without date").at("date"));
        for (std::size_t i = 0; i < kBadDates.size(); ++i)
            EXPECT_EQ("null", RecordOf(messages, "subject", "Bad sent " + std::to_string(i)).at("date")) << i;

        // The detailed report names every item and field left out.
        const std::string report = ReadFile(out + "/Converted Data/Detailed Conversion Report.txt");
        for (std::size_t i = 0; i < kBadDates.size(); ++i) {
            const std::string n = std::to_string(i), value = Quoted(kBadDates[i]);
            for (const char* field : {"Birthday ", "Anniversary ", "Date 1 "})
                EXPECT_TRUE(Contains(report, "\r\nWARNING : " + (field + value) +
                                                 " is not a valid date; it was left out. Item: Contact | Name : Bad " +
                                                 n + "\r\n"))
                    << field << n;
            EXPECT_TRUE(Contains(report, "\r\nERROR : Start date " + value +
                                             " is not a valid date; the event was not written. Item: Calendar Event | "
                                             "Subject : Bad start " +
                                             n + " | Start Date : \r\n"))
                << n;
            EXPECT_TRUE(Contains(report, "\r\nWARNING : End date " + value +
                                             " is not a valid date; it was left out. Item: Calendar Event | Subject : "
                                             "Bad end " +
                                             n + " | Start Date : Mon, 01 Mar 2021 10:00:00 +0000\r\n"))
                << n;
            EXPECT_TRUE(Contains(report, "\r\nWARNING : Sent date " + value +
                                             " is not a valid date; it was left out. Item: From :  | Date :  | "
                                             "Subject : Bad sent " +
                                             n + "\r\n"))
                << n;
        }
        EXPECT_TRUE(Contains(report,
                             "\r\nERROR : The event has no start date; it was not written. Item: Calendar Event | "
                             "Subject : No start | Start Date : \r\n"));
        EXPECT_TRUE(Contains(report,
                             "\r\nWARNING : End date \"2021-03-01T09:00:00\" is before the start date "
                             "\"2021-03-01T10:00:00\"; it was left out. Item: Calendar Event | Subject : Backwards"));
        // A message without a date (none, or one that is none) is reported without one.
        for (const char* subject : {"Source without date", "Source with a bad date"})
            EXPECT_TRUE(Contains(report, std::string("\r\nDate : \r\nSubject : ") + subject + "\r\n")) << subject;
        EXPECT_FALSE(Contains(report, "1970")) << report;
    }
}

// The PST form: the events without a valid start are not converted, and the
// tool that writes every item's nodes says so and fails.
TEST_F(EndToEndDates, PSTFormRefusesEventsWithoutValidStart) {
    ASSERT_TRUE(fs::exists(kPSTDump)) << "build the velquist-pst-dump target first";
    std::string out;
    const int status = RunCommand(
        ShellQuote(kPSTDump) + " " + ShellQuote(archive) + " " + ShellQuote(dir.Path() + "/nodes") + " 2>&1", out);
    EXPECT_EQ(1, status) << out;
    for (std::size_t i = 0; i < kBadDates.size(); ++i)
        EXPECT_TRUE(Contains(out, "ERROR: OLMCalendarAsset : ConvertToPST - Start date " + Quoted(kBadDates[i]) +
                                      " is not a valid date; the event was not written\n"))
            << out;
    EXPECT_TRUE(
        Contains(out, "ERROR: OLMCalendarAsset : ConvertToPST - The event has no start date; it was not written\n"));
    int notConverted = 0;
    for (std::size_t at = out.find("the item was not converted"); at != std::string::npos;
         at = out.find("the item was not converted", at + 1))
        ++notConverted;
    EXPECT_EQ(kFailedEvents, notConverted) << out;
}

}  // namespace

namespace {

// A weekly series on Wednesdays from Wednesday 2021-03-03 (unless the series
// says otherwise) that claims an end date; the event itself runs 09:00-10:00.
std::string WeeklySeries(const std::string& summary, const std::string& endDate,
                         const std::string& seriesStart = "2021-03-03T00:00:00") {
    const std::string recurrence = "{" + Field("OPFRecurrenceCopyStartDate", seriesStart) + ", " +
                                   Field("OPFRecurrenceHasEndDate", "1") + ", " +
                                   Field("OPFRecurrenceCopyEndDate", endDate) + ", \"OPFRecurrencePattern\": {" +
                                   Field("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly") + ", " +
                                   Field("OPFRecurrencePatternInterval", "1") +
                                   ", \"OPFRecurrencePatternDaysOfWeek\": {" + Field("wednesday", "1") + "}}}";
    return "{" + Field("OPFCalendarEventCopySummary", summary) + ", " +
           Field("OPFCalendarEventCopyStartTime", "2021-03-03T09:00:00") + ", " +
           Field("OPFCalendarEventCopyEndTime", "2021-03-03T10:00:00") + ", " +
           Field("OPFCalendarEventIsRecurring", "1") + ", \"OPFCalendarEventCopyRecurrence\": " + recurrence + "}";
}

// recurring_ical_events expands every event of every calendar file below
// the folder over March 2021: "summary|occurrences|RRULE" a line.
const char kExpandScript[] = R"PY(
import datetime, os, sys
import icalendar, recurring_ical_events

lines = []
for folder, _, names in os.walk(sys.argv[1]):
    for name in names:
        if not name.endswith('.ics'):
            continue
        cal = icalendar.Calendar.from_ical(open(os.path.join(folder, name), 'rb').read())
        found = recurring_ical_events.of(cal).between(datetime.datetime(2021, 3, 1), datetime.datetime(2021, 4, 1))
        for event in cal.walk('VEVENT'):
            summary = str(event.get('SUMMARY'))
            rule = event.get('RRULE')
            count = sum(1 for e in found if str(e.get('SUMMARY')) == summary)
            lines.append('%s|%d|%s' % (summary, count, rule.to_ical().decode() if rule else ''))
print('\n'.join(sorted(lines)))
)PY";

std::string Expanded(const std::string& folder, const std::string& dir) {
    const std::string script = dir + "/expand.py";
    std::ofstream(script) << kExpandScript;
    std::string output;
    EXPECT_EQ(0, RunCommand("/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(folder) + " 2>&1", output))
        << output;
    return output;
}

}  // namespace

// Series that end: on the day they start (one occurrence), on a later day
// (UNTIL the end of that day), on an earlier day (no series, reported), and
// past what the minute record holds (a series without end, reported).
// Dates with a zone offset name their instant through it.
TEST(EndToEndSeriesAndOffsets, SeriesEndsAndOffsetsReadBackByIndependentReaders) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string archive = dir.Path() + "/series.olm";
    const std::vector<std::string> events = {
        WeeklySeries("Same day", "2021-03-03T00:00:00"),
        WeeklySeries("Until", "2021-03-24T00:00:00"),
        WeeklySeries("Backwards", "2021-02-24T00:00:00"),
        WeeklySeries("Far", "9800-01-01T00:00:00"),
        WeeklySeries("Far but held", "9500-01-01T00:00:00"),
        WeeklySeries("Late start", "9900-01-01T00:00:00", "9800-01-01T00:00:00"),
        Object({Field("OPFCalendarEventCopySummary", "East"),
                Field("OPFCalendarEventCopyStartTime", "2024-01-01T00:00:00+14:00"),
                Field("OPFCalendarEventCopyEndTime", "2024-01-01T01:00:00+14:00")}),
        Object({Field("OPFCalendarEventCopySummary", "West"),
                Field("OPFCalendarEventCopyStartTime", "2024-01-01T00:00:00-12:00")})};
    const std::vector<std::string> messages = {
        Message("m_east.xml", "East", {Field("sent", "2024-01-01T00:00:00+14:00")}),
        Message("m_west.xml", "West", {Field("sent", "2024-01-01T00:00:00-12:00")}),
        Message("m_far.xml", "Too far east", {Field("sent", "2024-01-01T00:00:00+14:30")})};
    GenerateArchiveFromDescription("{\"calendars\": [{\"path\": \"Local/Calendar/Calendar.xml\", \"items\": " +
                                       List(events) + "}],\n\"messages\": " + List(messages) + "}",
                                   archive);
    const std::string out = dir.Path() + "/eml";
    std::string brief;
    EXPECT_EQ(0, RunCommand("TZ=UTC " + ShellQuote(kVelquist) + " convert " + ShellQuote(archive) +
                                " --format eml --output " + ShellQuote(out) + " 2>/dev/null",
                            brief))
        << brief;
    EXPECT_TRUE(Contains(brief, "Operation completed successfully.")) << brief;
    EXPECT_TRUE(
        Contains(brief, "Total number of items processed:" + std::to_string(events.size() + messages.size()) + "\n"))
        << brief;

    EXPECT_EQ(
        "Backwards|1|\n"
        "East|0|\n"
        "Far but held|5|FREQ=WEEKLY;UNTIL=95000101T235959Z;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "Far|5|FREQ=WEEKLY;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "Late start|1|\n"
        "Same day|1|FREQ=WEEKLY;UNTIL=20210303T235959Z;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "Until|4|FREQ=WEEKLY;UNTIL=20210324T235959Z;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "West|0|\n",
        Expanded(out + "/Converted Data", dir.Path()));

    boost::property_tree::ptree store = StoreSummary(CheckConverted(out + "/Converted Data"), "series.olm");
    const std::vector<std::string> errors = ArrayOf(store, "errors");
    EXPECT_TRUE(errors.empty()) << errors.front();
    const auto dated = Records(store, "event_dates");
    EXPECT_EQ("2023-12-31T10:00:00+00:00", RecordOf(dated, "summary", "East").at("dtstart"));
    EXPECT_EQ("2023-12-31T11:00:00+00:00", RecordOf(dated, "summary", "East").at("dtend"));
    EXPECT_EQ("2024-01-01T12:00:00+00:00", RecordOf(dated, "summary", "West").at("dtstart"));
    const auto sent = Records(store, "message_dates");
    EXPECT_EQ("2023-12-31T10:00:00+00:00", RecordOf(sent, "subject", "East").at("date"));
    EXPECT_EQ("2024-01-01T12:00:00+00:00", RecordOf(sent, "subject", "West").at("date"));
    EXPECT_EQ("null", RecordOf(sent, "subject", "Too far east").at("date"));

    const std::string report = ReadFile(out + "/Converted Data/Detailed Conversion Report.txt");
    EXPECT_TRUE(Contains(report,
                         "\r\nWARNING : Recurrence end date \"2021-02-24T00:00:00\" is before the recurrence start "
                         "date \"2021-03-03T00:00:00\"; the event was written without its recurrence. Item: Calendar "
                         "Event | Subject : Backwards | "))
        << report;
    EXPECT_TRUE(Contains(report,
                         "\r\nWARNING : Recurrence end date \"9800-01-01T00:00:00\" is outside the dates a series can "
                         "hold; the series was written without an end. Item: Calendar Event | Subject : Far | "))
        << report;
    EXPECT_TRUE(Contains(report,
                         "\r\nWARNING : Sent date \"2024-01-01T00:00:00+14:30\" is not a valid date; it was left "
                         "out. Item: From :  | Date :  | Subject : Too far east\r\n"))
        << report;
    EXPECT_TRUE(Contains(report,
                         "\r\nWARNING : Recurrence start date \"9800-01-01T00:00:00\" is outside the dates a series "
                         "can hold; the event was written without its recurrence. Item: Calendar Event | Subject : "
                         "Late start | "))
        << report;
    std::size_t warnings = 0;
    for (std::size_t at = report.find("\r\nWARNING : "); at != std::string::npos;
         at = report.find("\r\nWARNING : ", at + 1))
        ++warnings;
    EXPECT_EQ(4u, warnings) << report;
}
