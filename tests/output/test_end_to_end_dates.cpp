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

// Empty, unparsable, negative, out of range, impossible, a day that is not,
// dates whose text does not read as one to its end (read as far as it went,
// the first was midnight UTC), and times cut short (read so, 00:00, 09:04
// and 09:45:05).
const std::vector<std::string> kBadDates = {"",
                                            "garbage",
                                            "-0001-01-01T00:00:00",
                                            "1E300",
                                            "2021-13-45T99:99:99",
                                            "2021-02-30T00:00:00",
                                            "2021-03-03T0&:00:00",
                                            "2021-03-03T09:00:00junk",
                                            "2021-03-03T0",
                                            "2021-03-03T09:4",
                                            "2021-03-03T09:45:5"};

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

const int kFailedEvents = static_cast<int>(kBadDates.size()) + 1;  // the bad starts and the one without a start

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

// As a calendar program reads each event of every calendar file below the
// folder, its occurrences from the first day given to the day before the
// second: "summary|first day|occurrences|last day|RRULE" a line, the days
// in the event's own zone (all-day events have none).
const char kDaysScript[] = R"PY(
import datetime, os, sys
import icalendar, recurring_ical_events

def day(value, zone):
    if isinstance(value, datetime.datetime):
        return value.astimezone(zone).date().isoformat()
    return value.isoformat()

window = [datetime.date.fromisoformat(text) for text in sys.argv[2:4]]
lines = []
for folder, _, names in os.walk(sys.argv[1]):
    for name in names:
        if not name.endswith('.ics'):
            continue
        cal = icalendar.Calendar.from_ical(open(os.path.join(folder, name), 'rb').read())
        found = recurring_ical_events.of(cal).between(*window)
        for event in cal.walk('VEVENT'):
            summary = str(event.get('SUMMARY'))
            start = event.decoded('DTSTART')
            zone = getattr(start, 'tzinfo', None)
            days = sorted(day(e.decoded('DTSTART'), zone) for e in found if str(e.get('SUMMARY')) == summary)
            rule = event.get('RRULE')
            lines.append('%s|%s|%d|%s|%s' % (summary, day(start, zone), len(days), days[-1] if days else '',
                                             rule.to_ical().decode() if rule else ''))
print('\n'.join(sorted(lines)))
)PY";

std::string Expanded(const std::string& folder, const std::string& dir, const std::string& from,
                     const std::string& until) {
    const std::string script = dir + "/days.py";
    std::ofstream(script) << kDaysScript;
    std::string output;
    EXPECT_EQ(0, RunCommand("/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(folder) + " " + from + " " +
                                until + " 2>&1",
                            output))
        << output;
    return output;
}

std::size_t WarningLines(const std::string& report) {
    std::size_t warnings = 0;
    for (std::size_t at = report.find("\r\nWARNING : "); at != std::string::npos;
         at = report.find("\r\nWARNING : ", at + 1))
        ++warnings;
    return warnings;
}

// Converts archive to EML under the machine zone given, into out; the run
// must succeed having written items items. Its detailed report comes back.
std::string ConvertToEMLUnder(const std::string& machine, const std::string& archive, const std::string& out,
                              std::size_t items) {
    std::string brief;
    EXPECT_EQ(0, RunCommand("TZ=" + machine + " " + ShellQuote(kVelquist) + " convert " + ShellQuote(archive) +
                                " --format eml --output " + ShellQuote(out) + " 2>/dev/null",
                            brief))
        << brief;
    EXPECT_TRUE(Contains(brief, "Total number of items processed:" + std::to_string(items) + "\n")) << brief;
    return ReadFile(out + "/Converted Data/Detailed Conversion Report.txt");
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
        "Backwards|2021-03-03|1|2021-03-03|\n"
        "East|2024-01-01|0||\n"
        "Far but held|2021-03-03|5|2021-03-31|FREQ=WEEKLY;UNTIL=95000101T235959Z;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "Far|2021-03-03|5|2021-03-31|FREQ=WEEKLY;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "Late start|2021-03-03|1|2021-03-03|\n"
        "Same day|2021-03-03|1|2021-03-03|FREQ=WEEKLY;UNTIL=20210303T235959Z;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "Until|2021-03-03|4|2021-03-24|FREQ=WEEKLY;UNTIL=20210324T235959Z;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "West|2024-01-01|0||\n",
        Expanded(out + "/Converted Data", dir.Path(), "2021-03-01", "2021-04-01"));

    boost::property_tree::ptree store = StoreSummary(CheckConverted(out + "/Converted Data"), "series.olm");
    const std::vector<std::string> errors = ArrayOf(store, "errors");
    EXPECT_TRUE(errors.empty()) << errors.front();
    const auto dated = Records(store, "event_dates");
    // Single events too are written in their own zone: the offset they are
    // written with.
    EXPECT_EQ("2024-01-01T00:00:00+14:00", RecordOf(dated, "summary", "East").at("dtstart"));
    EXPECT_EQ("2024-01-01T01:00:00+14:00", RecordOf(dated, "summary", "East").at("dtend"));
    EXPECT_EQ("2024-01-01T00:00:00-12:00", RecordOf(dated, "summary", "West").at("dtstart"));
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
    EXPECT_EQ(4u, WarningLines(report)) << report;
}

namespace {

// A weekly series of the given zone element (none when empty) from
// Wednesday 2021-03-03 09:00 local, with the recurrence children given.
std::string ZonedWeekly(const std::string& summary, const std::string& zone, const std::string& start,
                        const std::string& end, const std::string& recurrence) {
    std::vector<std::string> fields = {
        Field("OPFCalendarEventCopySummary", summary), Field("OPFCalendarEventCopyStartTime", start),
        Field("OPFCalendarEventCopyEndTime", end), Field("OPFCalendarEventIsRecurring", "1"),
        "\"OPFCalendarEventCopyRecurrence\": {" + recurrence + ", \"OPFRecurrencePattern\": {" +
            Field("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly") + ", " +
            Field("OPFRecurrencePatternInterval", "1") + ", \"OPFRecurrencePatternDaysOfWeek\": {" +
            Field("wednesday", "1") + "}}}"};
    if (!zone.empty()) fields.push_back(Field("OPFCalendarEventCopyTimeZone", zone));
    return Object(fields);
}

std::string MountainWeekly(const std::string& summary, const std::string& recurrenceEnd) {
    return ZonedWeekly(summary, "(UTC-07:00) Mountain Time (US & Canada)", "2021-03-03T16:00:00", "2021-03-03T17:00:00",
                       Field("OPFRecurrenceCopyStartDate", "2021-03-03T07:00:00") + ", " + recurrenceEnd);
}

std::string AllDay(const std::string& summary, const std::string& start, const std::string& end,
                   std::vector<std::string> more) {
    more.insert(more.begin(),
                {Field("OPFCalendarEventCopySummary", summary), Field("OPFCalendarEventCopyStartTime", start),
                 Field("OPFCalendarEventCopyEndTime", end), Field("OPFCalendarEventGetIsAllDayEvent", "1")});
    return Object(more);
}

}  // namespace

// Days written with an offset and series across a clock change, converted
// under machine zones east and west: all-day events without zone are the
// days written in their own offset; a series end written east of the zone,
// and one in daylight time when the series starts in standard time, keeps
// its last day; a numbered series with no count ends by its end date, or
// never, and the report says so. A calendar program reads the same days
// whatever zone converted the archive.
TEST(EndToEndSeriesAndOffsets, DaysWrittenWithOffsetsAndSeriesAcrossClockChanges) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string archive = dir.Path() + "/days.olm";
    const std::string weeklyToJuly26 =
        "\"OPFCalendarEventCopyRecurrence\": {" + Field("OPFRecurrenceCopyStartDate", "2021-07-05T00:00:00+02:00") +
        ", " + Field("OPFRecurrenceHasEndDate", "1") + ", " +
        Field("OPFRecurrenceCopyEndDate", "2021-07-26T00:00:00+02:00") + ", \"OPFRecurrencePattern\": {" +
        Field("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly") + ", " +
        Field("OPFRecurrencePatternInterval", "1") + ", \"OPFRecurrencePatternDaysOfWeek\": {" + Field("monday", "1") +
        "}}}";
    const std::string endsMarch24 =
        Field("OPFRecurrenceHasEndDate", "1") + ", " + Field("OPFRecurrenceCopyEndDate", "2021-03-24T06:00:00");
    const std::vector<std::string> events = {
        AllDay("All-day east", "2021-07-05T00:00:00+02:00", "2021-07-06T00:00:00+02:00", {}),
        AllDay("All-day west", "2021-07-05T00:00:00-12:00", "2021-07-06T00:00:00-12:00", {}),
        AllDay("All-day real", "2018-06-19T06:00:00", "2018-06-20T06:00:00",
               {Field("OPFCalendarEventCopyTimeZone", "(UTC-07:00) Mountain Time (US & Canada)")}),
        AllDay("All-day weekly east", "2021-07-05T00:00:00+02:00", "2021-07-06T00:00:00+02:00",
               {Field("OPFCalendarEventIsRecurring", "1"), weeklyToJuly26}),
        MountainWeekly("End +01:00", Field("OPFRecurrenceHasEndDate", "1") + ", " +
                                         Field("OPFRecurrenceCopyEndDate", "2021-03-17T00:00:00+01:00")),
        MountainWeekly("End +14:00", Field("OPFRecurrenceHasEndDate", "1") + ", " +
                                         Field("OPFRecurrenceCopyEndDate", "2021-03-17T00:00:00+14:00")),
        MountainWeekly("End real", Field("OPFRecurrenceHasEndDate", "1") + ", " +
                                       Field("OPFRecurrenceCopyEndDate", "2021-03-17T07:00:00")),
        MountainWeekly("Denver into daylight", Field("OPFRecurrenceHasEndDate", "1") + ", " +
                                                   Field("OPFRecurrenceCopyEndDate", "2021-06-16T06:00:00")),
        ZonedWeekly("Berlin into daylight", "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
                    "2021-03-03T08:00:00", "2021-03-03T09:00:00",
                    Field("OPFRecurrenceCopyStartDate", "2021-03-02T23:00:00") + ", " +
                        Field("OPFRecurrenceHasEndDate", "1") + ", " +
                        Field("OPFRecurrenceCopyEndDate", "2021-06-15T22:00:00")),
        MountainWeekly("Count 0E0", Field("OPFRecurrenceIsNumbered", "1") + ", " +
                                        Field("OPFRecurrenceGetOccurenceCount", "0E0") + ", " + endsMarch24),
        MountainWeekly("No count", Field("OPFRecurrenceIsNumbered", "1") + ", " + endsMarch24),
        MountainWeekly("Negative count",
                       Field("OPFRecurrenceIsNumbered", "1") + ", " + Field("OPFRecurrenceGetOccurenceCount", "-2")),
        MountainWeekly("Count 2", Field("OPFRecurrenceIsNumbered", "1") + ", " +
                                      Field("OPFRecurrenceGetOccurenceCount", "2") + ", " + endsMarch24)};
    GenerateArchiveFromDescription(
        "{\"calendars\": [{\"path\": \"Local/Calendar/Calendar.xml\", \"items\": " + List(events) + "}]}", archive);

    const std::string expected =
        "All-day east|2021-07-05|1|2021-07-05|\n"
        "All-day real|2018-06-19|1|2018-06-19|\n"
        "All-day weekly east|2021-07-05|4|2021-07-26|FREQ=WEEKLY;UNTIL=20210726;INTERVAL=1;BYDAY=MO;WKST=SU\n"
        "All-day west|2021-07-05|1|2021-07-05|\n"
        "Berlin into daylight|2021-03-03|16|2021-06-16|"
        "FREQ=WEEKLY;UNTIL=20210616T215959Z;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "Count 0E0|2021-03-03|4|2021-03-24|FREQ=WEEKLY;UNTIL=20210325T055959Z;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "Count 2|2021-03-03|2|2021-03-10|FREQ=WEEKLY;COUNT=2;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "Denver into daylight|2021-03-03|16|2021-06-16|"
        "FREQ=WEEKLY;UNTIL=20210617T055959Z;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "End +01:00|2021-03-03|3|2021-03-17|FREQ=WEEKLY;UNTIL=20210318T055959Z;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "End +14:00|2021-03-03|3|2021-03-17|FREQ=WEEKLY;UNTIL=20210318T055959Z;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "End real|2021-03-03|3|2021-03-17|FREQ=WEEKLY;UNTIL=20210318T055959Z;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "Negative count|2021-03-03|44|2021-12-29|FREQ=WEEKLY;INTERVAL=1;BYDAY=WE;WKST=SU\n"
        "No count|2021-03-03|4|2021-03-24|FREQ=WEEKLY;UNTIL=20210325T055959Z;INTERVAL=1;BYDAY=WE;WKST=SU\n";
    for (const char* machine : {"UTC", "America/Los_Angeles", "Pacific/Kiritimati", "Europe/Berlin"}) {
        SCOPED_TRACE(machine);
        const std::string out = dir.Path() + "/" + std::string(machine).substr(0, std::string(machine).find('/'));
        const std::string report = ConvertToEMLUnder(machine, archive, out, events.size());
        EXPECT_EQ(expected, Expanded(out + "/Converted Data", dir.Path(), "2018-01-01", "2022-01-01"));
        for (const auto& line :
             {std::string("WARNING : Recurrence occurrence count \"0E0\" is not a number of occurrences; the series "
                          "was written to end on its end date \"2021-03-24T06:00:00\". Item: Calendar Event | "
                          "Subject : Count 0E0 | "),
              std::string("WARNING : The numbered recurrence has no occurrence count; the series was written to end "
                          "on its end date \"2021-03-24T06:00:00\". Item: Calendar Event | Subject : No count | "),
              std::string("WARNING : Recurrence occurrence count \"-2\" is not a number of occurrences; the series "
                          "was written without an end. Item: Calendar Event | Subject : Negative count | ")})
            EXPECT_TRUE(Contains(report, "\r\n" + line)) << line << "\n" << report;
        EXPECT_EQ(3u, WarningLines(report)) << report;
    }
}

namespace {

// A series every date of which is written with an offset, without a zone
// element: the event from start to end, the series from start to seriesEnd.
std::string OffsetSeries(const std::string& summary, const std::string& start, const std::string& end,
                         const std::string& pattern, const std::string& seriesEnd) {
    return Object({Field("OPFCalendarEventCopySummary", summary), Field("OPFCalendarEventCopyStartTime", start),
                   Field("OPFCalendarEventCopyEndTime", end), Field("OPFCalendarEventIsRecurring", "1"),
                   "\"OPFCalendarEventCopyRecurrence\": {" + Field("OPFRecurrenceCopyStartDate", start) + ", " +
                       Field("OPFRecurrenceHasEndDate", "1") + ", " + Field("OPFRecurrenceCopyEndDate", seriesEnd) +
                       ", \"OPFRecurrencePattern\": {" + pattern + "}}"});
}

}  // namespace

// Events written with offsets and no zone element, as a calendar program
// reads them after converting on machines east and west: an all-day event
// whose end carries another offset than its start (a clock change between)
// ends on the day its end names at its own offset; a timed series counts
// its days in its start's offset, so a daily series from 11 March 09:00
// -07:00 whose end date names 16 March (at -06:00) has its six days, 11 to
// 16 March, on every machine; an offset no zone id names (+05:30) gets a
// zone of its own.
TEST(EndToEndSeriesAndOffsets, EventsWrittenWithOffsetsGiveTheSameDaysOnEveryMachine) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string archive = dir.Path() + "/offsets.olm";
    const std::string daily = Field("OPFRecurrencePatternType", "OPFRecurrencePatternDaily") + ", " +
                              Field("OPFRecurrencePatternInterval", "1");
    const std::string wednesdays = Field("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly") + ", " +
                                   Field("OPFRecurrencePatternInterval", "1") +
                                   ", \"OPFRecurrencePatternDaysOfWeek\": {" + Field("wednesday", "1") + "}";
    const std::vector<std::string> events = {
        AllDay("All-day across a clock change", "2021-10-01T00:00:00+10:00", "2021-10-05T00:00:00+11:00", {}),
        AllDay("All-day Denver", "2021-03-12T00:00:00-07:00", "2021-03-15T00:00:00-06:00", {}),
        OffsetSeries("Daily from -07:00", "2021-03-11T09:00:00-07:00", "2021-03-11T10:00:00-07:00", daily,
                     "2021-03-16T00:00:00-06:00"),
        OffsetSeries("Wednesdays from +05:30", "2021-03-03T23:30:00+05:30", "2021-03-04T00:30:00+05:30", wednesdays,
                     "2021-03-24T00:00:00+05:30")};
    GenerateArchiveFromDescription(
        "{\"calendars\": [{\"path\": \"Local/Calendar/Calendar.xml\", \"items\": " + List(events) + "}]}", archive);

    const std::string expected =
        "All-day Denver|2021-03-12|1|2021-03-12|\n"
        "All-day across a clock change|2021-10-01|1|2021-10-01|\n"
        "Daily from -07:00|2021-03-11|6|2021-03-16|FREQ=DAILY;UNTIL=20210317T065959Z;INTERVAL=1;WKST=SU\n"
        "Wednesdays from +05:30|2021-03-03|4|2021-03-24|"
        "FREQ=WEEKLY;UNTIL=20210324T182959Z;INTERVAL=1;BYDAY=WE;WKST=SU\n";
    const std::map<std::string, std::pair<std::string, std::string>> dates = {
        {"All-day across a clock change", {"2021-10-01", "2021-10-05"}},
        {"All-day Denver", {"2021-03-12", "2021-03-15"}},
        {"Daily from -07:00", {"2021-03-11T09:00:00-07:00", "2021-03-11T10:00:00-07:00"}},
        {"Wednesdays from +05:30", {"2021-03-03T23:30:00+05:30", "2021-03-04T00:30:00+05:30"}}};
    for (const char* machine : {"UTC", "Australia/Sydney", "America/Denver", "Pacific/Kiritimati"}) {
        SCOPED_TRACE(machine);
        const std::string out = dir.Path() + "/" + std::string(machine).substr(std::string(machine).find('/') + 1);
        std::string brief;
        EXPECT_EQ(0, RunCommand(std::string("TZ=") + machine + " " + ShellQuote(kVelquist) + " convert " +
                                    ShellQuote(archive) + " --format eml --output " + ShellQuote(out) + " 2>&1",
                                brief))
            << brief;
        EXPECT_TRUE(Contains(brief, "Total number of items processed:" + std::to_string(events.size()) + "\n"))
            << brief;
        EXPECT_FALSE(Contains(brief, "ERROR")) << brief;
        EXPECT_EQ(expected, Expanded(out + "/Converted Data", dir.Path(), "2021-01-01", "2022-01-01"));

        boost::property_tree::ptree store = StoreSummary(CheckConverted(out + "/Converted Data"), "offsets.olm");
        const std::vector<std::string> errors = ArrayOf(store, "errors");
        EXPECT_TRUE(errors.empty()) << errors.front();
        const auto read = Records(store, "event_dates");
        EXPECT_EQ(dates.size(), read.size());
        for (const auto& date : dates) {
            const auto event = RecordOf(read, "summary", date.first);
            EXPECT_EQ(date.second.first, event.at("dtstart")) << date.first;
            EXPECT_EQ(date.second.second, event.at("dtend")) << date.first;
        }
    }
}

namespace {

// The events of one calendar file as icalendar reads it, in a process of its
// own (the reader keeps the zones it has met): "summary|DTSTART|RRULE" a line.
const char kEventsScript[] = R"PY(
import sys
import icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
for event in cal.walk('VEVENT'):
    rule = event.get('RRULE')
    print('%s|%s|%s' % (event.get('SUMMARY'), event.decoded('DTSTART').isoformat(),
                        rule.to_ical().decode() if rule else ''))
)PY";

// The events of every calendar file below folder, each file read alone; the
// lines sorted.
std::string EventsOfEachFile(const std::string& folder, const std::string& dir) {
    const std::string script = dir + "/events.py";
    std::ofstream(script) << kEventsScript;
    std::vector<std::string> lines;
    for (const std::string& file : ListFiles(folder)) {
        if (file.size() < 4 || file.compare(file.size() - 4, 4, ".ics") != 0) continue;
        std::string output;
        EXPECT_EQ(0,
                  RunCommand("/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(folder + "/" + file) + " 2>&1",
                             output))
            << file << "\n"
            << output;
        for (std::size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(output.substr(at, end - at));
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A Denver series from Wednesday 2021-03-03 09:00 local with the pattern
// children given.
std::string DenverSeries(const std::string& summary, const std::string& pattern) {
    return Object(
        {Field("OPFCalendarEventCopySummary", summary),
         Field("OPFCalendarEventCopyTimeZone", "(UTC-07:00) Mountain Time (US & Canada)"),
         Field("OPFCalendarEventCopyStartTime", "2021-03-03T16:00:00"),
         Field("OPFCalendarEventCopyEndTime", "2021-03-03T17:00:00"), Field("OPFCalendarEventIsRecurring", "1"),
         "\"OPFCalendarEventCopyRecurrence\": {" + Field("OPFRecurrenceCopyStartDate", "2021-03-03T07:00:00") +
             ", \"OPFRecurrencePattern\": {" + pattern + "}}"});
}

}  // namespace

// Dates written with a space for the T are read at the time written: a
// Denver event at "2021-03-03 16:00:00" (UTC) is at 09:00 there, not at
// 17:00 the day before (midnight UTC), a message
// sent at "2021-03-04 05:06:07" was sent then, not at midnight. A series of
// no pattern type the recurrence reads is one event, and the report says so.
TEST(EndToEndDatesReadWhole, SpaceForTheTAndSeriesOfNoKnownPattern) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string archive = dir.Path() + "/whole.olm";
    const std::string wednesdays = Field("OPFRecurrencePatternInterval", "1") +
                                   ", \"OPFRecurrencePatternDaysOfWeek\": {" + Field("wednesday", "1") + "}";
    const std::vector<std::string> events = {
        Object({Field("OPFCalendarEventCopySummary", "Space"),
                Field("OPFCalendarEventCopyTimeZone", "(UTC-07:00) Mountain Time (US & Canada)"),
                Field("OPFCalendarEventCopyStartTime", "2021-03-03 16:00:00"),
                Field("OPFCalendarEventCopyEndTime", "2021-03-03 17:00:00")}),
        DenverSeries("Weekly", Field("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly") + ", " + wednesdays),
        DenverSeries("We&kly", Field("OPFRecurrencePatternType", "OPFRecurrencePatternWe&kly") + ", " + wednesdays),
        DenverSeries("No type", wednesdays)};
    const std::vector<std::string> messages = {Message("m_space.xml", "Space", {Field("sent", "2021-03-04 05:06:07")})};
    GenerateArchiveFromDescription("{\"calendars\": [{\"path\": \"Local/Calendar/Calendar.xml\", \"items\": " +
                                       List(events) + "}],\n\"messages\": " + List(messages) + "}",
                                   archive);
    const std::string out = dir.Path() + "/eml";
    std::string brief;
    EXPECT_EQ(0, RunCommand("TZ=UTC " + ShellQuote(kVelquist) + " convert " + ShellQuote(archive) +
                                " --format eml --output " + ShellQuote(out) + " 2>/dev/null",
                            brief))
        << brief;
    EXPECT_TRUE(
        Contains(brief, "Total number of items processed:" + std::to_string(events.size() + messages.size()) + "\n"))
        << brief;

    EXPECT_EQ(
        "No type|2021-03-03T09:00:00-07:00|\n"
        "Space|2021-03-03T09:00:00-07:00|\n"  // 09:00 in Denver, written there as every event is
        "We&kly|2021-03-03T09:00:00-07:00|\n"
        "Weekly|2021-03-03T09:00:00-07:00|FREQ=WEEKLY;INTERVAL=1;BYDAY=WE;WKST=SU\n",
        EventsOfEachFile(out + "/Converted Data", dir.Path()));
    boost::property_tree::ptree store = StoreSummary(CheckConverted(out + "/Converted Data"), "whole.olm");
    EXPECT_EQ("2021-03-04T05:06:07+00:00", RecordOf(Records(store, "message_dates"), "subject", "Space").at("date"));

    const std::string report = ReadFile(out + "/Converted Data/Detailed Conversion Report.txt");
    for (const std::string& line :
         {std::string("WARNING : Recurrence pattern type \"OPFRecurrencePatternWe&kly\" is not a known pattern; the "
                      "event was written without its recurrence. Item: Calendar Event | Subject : We&kly | "),
          std::string("WARNING : The recurrence has no pattern type; the event was written without its recurrence. "
                      "Item: Calendar Event | Subject : No type | ")})
        EXPECT_TRUE(Contains(report, "\r\n" + line)) << line << "\n" << report;
    EXPECT_EQ(2u, WarningLines(report)) << report;
}

// Recurrence fields that cannot be read as the archive wrote them: the
// series is its one event, with a WARNING naming the item and the field,
// never another series (every Monday for the 2nd Monday, an interval 1 or
// 999 for one that is none, no day of the month, a count cut to 32 bits).
// A missing interval is 1. Read by icalendar under two machine zones.
TEST(EndToEndDatesReadWhole, GarbledRecurrenceFieldsGiveTheOneEvent) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string archive = dir.Path() + "/garbled.olm";
    const std::string monday = "\"OPFRecurrencePatternDaysOfWeek\": {" + Field("monday", "1") + "}";
    const auto pattern = [&](const char* type, const std::vector<std::string>& fields) {
        std::string text = Field("OPFRecurrencePatternType", type) + ", " + monday;
        for (const std::string& field : fields) text += ", " + field;
        return text;
    };
    const auto interval = [](const char* text) { return Field("OPFRecurrencePatternInterval", text); };
    const auto week = [](const char* text) { return Field("OPFRecurrencePatternWeek", text); };
    const auto day = [](const char* text) { return Field("OPFRecurrencePatternDayOfMonth", text); };
    const char* const kRelative = "OPFRecurrencePatternRelativeMonthly";
    const char* const kAbsolute = "OPFRecurrencePatternAbsoluteMonthly";
    const char* const kWeekly = "OPFRecurrencePatternWeekly";
    const struct {
        const char* summary;
        std::string pattern;
        const char* line;  // the WARNING's words, before ". Item: "; none for a series read as written
    } cases[] = {
        {"2nd Monday", pattern(kRelative, {interval("1"), week("2")}), nullptr},
        {"No interval", pattern(kWeekly, {}), nullptr},
        {"Week 0", pattern(kRelative, {interval("1"), week("0")}),
         "Recurrence week \"0\" is not a week of the month from 1 to 5 (5 for the last)"},
        {"Week 6", pattern(kRelative, {interval("1"), week("6")}),
         "Recurrence week \"6\" is not a week of the month from 1 to 5 (5 for the last)"},
        {"Week x2", pattern(kRelative, {interval("1"), week("x2")}),
         "Recurrence week \"x2\" is not a week of the month from 1 to 5 (5 for the last)"},
        {"No week", pattern(kRelative, {interval("1")}), "The recurrence on a weekday of the month has no week"},
        {"Interval 0", pattern(kWeekly, {interval("0")}),
         "Recurrence interval \"0\" is not a whole number of periods from 1 to 999"},
        {"Interval -1", pattern(kWeekly, {interval("-1")}),
         "Recurrence interval \"-1\" is not a whole number of periods from 1 to 999"},
        {"Interval abc", pattern(kWeekly, {interval("abc")}),
         "Recurrence interval \"abc\" is not a whole number of periods from 1 to 999"},
        {"Interval 2x", pattern(kWeekly, {interval("2x")}),
         "Recurrence interval \"2x\" is not a whole number of periods from 1 to 999"},
        {"Interval 99999999999", pattern(kWeekly, {interval("99999999999")}),
         "Recurrence interval \"99999999999\" is not a whole number of periods from 1 to 999"},
        {"Day 0", pattern(kAbsolute, {interval("1"), day("0")}),
         "Recurrence day of month \"0\" is not a day of the month from 1 to 31"},
        {"Day 32", pattern(kAbsolute, {interval("1"), day("32")}),
         "Recurrence day of month \"32\" is not a day of the month from 1 to 31"},
        {"Day x", pattern(kAbsolute, {interval("1"), day("x")}),
         "Recurrence day of month \"x\" is not a day of the month from 1 to 31"},
    };
    std::vector<std::string> events;
    for (const auto& c : cases) events.push_back(DenverSeries(c.summary, c.pattern));
    // A count past 32 bits, of a numbered series.
    events.push_back(MountainWeekly("Count 4294967297", Field("OPFRecurrenceIsNumbered", "1") + ", " +
                                                            Field("OPFRecurrenceGetOccurenceCount", "4294967297")));
    GenerateArchiveFromDescription(
        "{\"calendars\": [{\"path\": \"Local/Calendar/Calendar.xml\", \"items\": " + List(events) + "}]}", archive);

    // The series read as written, from Wednesday 3 March: the 2nd Mondays
    // of March, April and May, every Monday; each other its one event.
    std::vector<std::string> days = {
        "2nd Monday|2021-03-03|4|2021-05-10|FREQ=MONTHLY;INTERVAL=1;BYDAY=MO;BYSETPOS=2;WKST=SU",
        "Count 4294967297|2021-03-03|1|2021-03-03|",
        "No interval|2021-03-03|14|2021-05-31|FREQ=WEEKLY;INTERVAL=1;BYDAY=MO;WKST=SU"};
    for (const auto& c : cases)
        if (c.line) days.push_back(std::string(c.summary) + "|2021-03-03|1|2021-03-03|");
    std::sort(days.begin(), days.end());
    std::string expected;
    for (const std::string& line : days) expected += line + "\n";
    for (const char* machine : {"UTC", "Australia/Sydney"}) {
        SCOPED_TRACE(machine);
        const std::string out = dir.Path() + "/" + std::string(machine).substr(0, 3);
        const std::string report = ConvertToEMLUnder(machine, archive, out, events.size());
        EXPECT_EQ(expected, Expanded(out + "/Converted Data", dir.Path(), "2021-03-01", "2021-06-01"));
        std::size_t lines = 1;
        EXPECT_TRUE(Contains(report,
                             "\r\nWARNING : Recurrence occurrence count \"4294967297\" is more occurrences than a "
                             "series can hold; the event was written without its recurrence. Item: Calendar Event | "
                             "Subject : Count 4294967297 | "))
            << report;
        for (const auto& c : cases) {
            if (!c.line) continue;
            ++lines;
            EXPECT_TRUE(Contains(report, "\r\nWARNING : " + std::string(c.line) +
                                             "; the event was written without its recurrence. Item: Calendar Event | "
                                             "Subject : " +
                                             c.summary + " | "))
                << c.summary << "\n"
                << report;
        }
        EXPECT_EQ(lines, WarningLines(report)) << report;
    }
}
