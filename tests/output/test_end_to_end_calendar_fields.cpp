// Garbled calendar fields through every format: one archive holds an event
// for each value below, converted to EML and MBOX files (an event a file),
// EML with merged calendars, Apple Mail mailboxes, the Entourage package and
// by velquist-pst-dump. icalendar and recurring_ical_events read every
// calendar file; each event must read as the archive means it, or its
// field must be named in a WARNING line of its item, and an event read as
// meant gets no such line.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "calendar_files_support.h"
#include "output_test_support.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

const std::string kVelquist = VELQUIST_BINARY_DIR "/velquist";
const std::string kDump = VELQUIST_BINARY_DIR "/velquist-pst-dump";

// One event of the archive: its fields (JSON members, added to a timed
// Wednesday 09:00-10:00 in Mountain time, whose members they replace where
// they name one again), what the reader must find in it, and what a WARNING
// line of its item must say (none when empty).
struct FieldCase {
    const char* summary;
    std::string fields;
    const char* reading;
    const char* warning;
};

// A weekly series of four from Wednesday 3 March 2021, with the days given;
// more members of the recurrence and of its pattern, each ending in ", ".
std::string Weekly(const std::string& days, const std::string& more = "", const std::string& patternMore = "") {
    return R"("OPFCalendarEventIsRecurring": "1", "OPFCalendarEventCopyRecurrence": {
        "OPFRecurrenceCopyStartDate": "2021-03-03T07:00:00", "OPFRecurrenceIsNumbered": "1",
        "OPFRecurrenceGetOccurenceCount": "4", )" +
           more + R"("OPFRecurrencePattern": {"OPFRecurrencePatternType": "OPFRecurrencePatternWeekly", )" +
           patternMore + R"("OPFRecurrencePatternDaysOfWeek": {)" + days + "}}}";
}

// A yearly series of two on the 15th, from the event's start, in the month
// given (as the archive writes it, or no element for nullptr).
std::string Yearly(const char* month) {
    return std::string(R"("OPFCalendarEventIsRecurring": "1", "OPFCalendarEventCopyRecurrence": {
        "OPFRecurrenceCopyStartDate": "2021-03-03T07:00:00", "OPFRecurrenceIsNumbered": "1",
        "OPFRecurrenceGetOccurenceCount": "2", "OPFRecurrencePattern": {
        "OPFRecurrencePatternType": "OPFRecurrencePatternAbsoluteYearly", "OPFRecurrencePatternDayOfMonth": "15")") +
           (month ? std::string(R"(, "OPFRecurrencePatternMonth": ")") + month + "\"" : std::string()) + "}}";
}

std::string Reminder(const char* set, const char* delta) {
    return std::string(R"("OPFCalendarEventGetHasReminder": ")") + set +
           R"(", "OPFCalendarEventCopyReminderDelta": ")" + delta + "\"";
}

std::string Flag(const char* element, const char* value) {
    return std::string("\"") + element + "\": \"" + value + "\"";
}

const char kMonday[] = R"("monday": "1E0", "wednesday": "1")";
const char kMondaysAndWednesdays[] =
    "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4 | 03-03 16:00, 03-08 16:00, 03-10 16:00, 03-15 15:00";
const char kSingle[] = "no rule | 03-03 16:00";

const std::vector<FieldCase>& Cases() {
    static const std::vector<FieldCase> cases = {
        // Days of the week, each a flag in the archive's number forms.
        {"Days 1E0", Weekly(kMonday), kMondaysAndWednesdays, ""},
        {"Days blank", Weekly(R"("monday": " 1", "wednesday": "1")"), kMondaysAndWednesdays, ""},
        {"Days 1.0", Weekly(R"("monday": "1.0", "wednesday": "1E0")"), kMondaysAndWednesdays, ""},
        {"Days yes", Weekly(R"("monday": "yes", "wednesday": "1")"), kSingle,
         "Recurrence day of the week \"monday\" \"yes\" is not a flag (0 or 1); the event was written without its "
         "recurrence"},
        {"Days 2", Weekly(R"("monday": "2", "wednesday": "1")"), kSingle,
         "Recurrence day of the week \"monday\" \"2\""},
        {"Days true", Weekly(R"("tuesday": "true", "wednesday": "1")"), kSingle,
         "Recurrence day of the week \"tuesday\" \"true\""},
        {"Weekdays", Weekly(R"("weekdays": "1")"),
         "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;COUNT=4 | 03-03 16:00, 03-04 16:00", ""},
        {"No day", Weekly(R"("monday": "0", "wednesday": "0E0")"),
         "FREQ=WEEKLY;BYDAY=WE;COUNT=4 | 03-03 16:00, 03-10 16:00, 03-17 15:00",
         "The weekly recurrence has no day of the week set; the series was written on the weekday of its start"},
        // The month of a yearly series.
        {"Month 12", Yearly("12"), "FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=15", ""},
        {"Month 1.2E1", Yearly("1.2E1"), "FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=15", ""},
        {"No month", Yearly(nullptr), "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15", ""},
        {"Month 13", Yearly("13"), kSingle,
         "Recurrence month \"13\" is not a month from 1 to 12; the event was written without its recurrence"},
        {"Month abc", Yearly("abc"), kSingle, "Recurrence month \"abc\""},
        {"Month empty", Yearly(""), kSingle, "Recurrence month \"\""},
        // How the series ends.
        {"End flag yes", Weekly(kMonday, R"("OPFRecurrenceIsNoEnd": "yes", )"), kSingle,
         "Recurrence end flag \"OPFRecurrenceIsNoEnd\" \"yes\" is not a flag (0 or 1)"},
        {"End date abc, counted",
         Weekly(kMonday, R"("OPFRecurrenceHasEndDate": "1", "OPFRecurrenceCopyEndDate": "abc", )"),
         kMondaysAndWednesdays, "Recurrence end date \"abc\" is not a valid date; it was left out"},
        {"Count 1E300", Weekly(kMonday, R"("OPFRecurrenceGetOccurenceCount": "1E300", )"), kSingle,
         "Recurrence occurrence count \"1E300\" is more occurrences than a series can hold"},
        {"Interval 1E0", Weekly(kMonday, "", R"("OPFRecurrencePatternInterval": "1E0", )"), kMondaysAndWednesdays, ""},
        {"Interval abc", Weekly(kMonday, "", R"("OPFRecurrencePatternInterval": "abc", )"), kSingle,
         "Recurrence interval \"abc\" is not a whole number of periods from 1 to 999"},
        // The event's own end, which the series' occurrences take their length from.
        {"End time abc", Weekly(kMonday) + R"(, "OPFCalendarEventCopyEndTime": "abc")",
         "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4 | 03-03 16:00, 03-08 16:00",
         "End date \"abc\" is not a valid date; it was left out"},
        // The reminder.
        {"Reminder 9E2", Reminder("1", "9E2"), "alarm -PT15M", ""},
        {"Reminder 1E0", Reminder("1E0", "900"), "alarm -PT15M", ""},
        {"Reminder abc", Reminder("1", "abc"), "no alarm",
         "Reminder time \"abc\" is not a whole number of seconds within 68 years; the event was written without its "
         "reminder"},
        {"Reminder empty", Reminder("1", ""), "no alarm", "Reminder time \"\""},
        {"Reminder 1E10", Reminder("1", "1E10"), "no alarm", "Reminder time \"1E10\""},
        {"Reminder 900.5", Reminder("1", "900.5"), "no alarm", "Reminder time \"900.5\""},
        {"Reminder flag 2", Reminder("2", "900"), "no alarm",
         "Reminder flag \"2\" is not a flag (0 or 1); the event was written without its reminder"},
        // The all-day flag.
        {"All day 1E0", Flag("OPFCalendarEventGetIsAllDayEvent", "1E0"), "all day", ""},
        {"All day 0E0", Flag("OPFCalendarEventGetIsAllDayEvent", "0E0"), "timed", ""},
        {"All day 2", Flag("OPFCalendarEventGetIsAllDayEvent", "2"), "timed",
         "All-day flag \"2\" is not a flag (0 or 1); the event was written as a timed event"},
        {"All day -1", Flag("OPFCalendarEventGetIsAllDayEvent", "-1"), "timed", "All-day flag \"-1\""},
        {"All day yes", Flag("OPFCalendarEventGetIsAllDayEvent", "yes"), "timed", "All-day flag \"yes\""},
        {"All day true", Flag("OPFCalendarEventGetIsAllDayEvent", "true"), "timed", "All-day flag \"true\""},
        // The other flags and numbers of the event.
        {"Recurring 2", Flag("OPFCalendarEventIsRecurring", "2"), kSingle,
         "Recurring flag \"2\" is not a flag (0 or 1); the event was written without its recurrence"},
        {"Private 1E0", Flag("OPFCalendarEventGetIsPrivate", "1E0"), "class PRIVATE", ""},
        {"Private 2", Flag("OPFCalendarEventGetIsPrivate", "2"), "class none",
         "Private flag \"2\" is not a flag (0 or 1); it was left out"},
        {"Busy abc", Flag("OPFCalendarEventCopyFreeBusyStatus", "abc"), "transp none",
         "Free/busy status \"abc\" is not a status from 0 to 4; it was left out"},
        {"Busy 0E0", Flag("OPFCalendarEventCopyFreeBusyStatus", "0E0"), "transp TRANSPARENT", ""},
        // The zone and the recurrence id, which the outputs place the event by.
        {"Zone unknown", Flag("OPFCalendarEventCopyTimeZone", "Nowhere/Else"), kSingle, "Time zone \"Nowhere/Else\""},
        {"Recurrence id abc", Flag("OPFCalendarEventCopyRecurrenceId", "abc"), kSingle,
         "Recurrence id \"abc\" is not a valid date; the occurrence was written as an event of its own"},
        // A date alone names a day and no time: where the field holds an
        // instant it is refused, where it can be a day it is that day in the
        // event's zone, never the evening before (its midnight in UTC).
        {"Start day", Flag("OPFCalendarEventCopyStartTime", "2021-03-03"), "all day | no rule | 03-03 | no alarm",
         "Start date \"2021-03-03\" is a date without a time of day; the event was written as an all-day event of "
         "that day"},
        {"All-day days",
         Flag("OPFCalendarEventGetIsAllDayEvent", "1") + ", " + Flag("OPFCalendarEventCopyStartTime", "2021-03-03") +
             ", " + Flag("OPFCalendarEventCopyEndTime", "2021-03-05"),
         "all day | no rule | 03-03 | no alarm | class none | transp none | ends 03-05", ""},
        {"End day", Flag("OPFCalendarEventCopyEndTime", "2021-03-03"),
         "timed | no rule | 03-03 16:00 | no alarm | class none | transp none | ends none",
         "End date \"2021-03-03\" is a date without a time of day; it was left out"},
        {"Modified day", Flag("OPFCalendarEventCopyModDate", "2021-03-03"), "timed | no rule | 03-03 16:00",
         "Modification date \"2021-03-03\" is a date without a time of day; it was left out"},
        {"Recurrence id day", Flag("OPFCalendarEventCopyRecurrenceId", "2021-03-15"), kSingle,
         "Recurrence id \"2021-03-15\" is a date without a time of day; the occurrence was written as an event of "
         "its own"},
        {"All-day recurrence id day",
         Flag("OPFCalendarEventGetIsAllDayEvent", "1") + ", " +
             Flag("OPFCalendarEventCopyStartTime", "2021-03-16T06:00:00") + ", " +
             Flag("OPFCalendarEventCopyEndTime", "2021-03-17T06:00:00") + ", " +
             Flag("OPFCalendarEventCopyRecurrenceId", "2021-03-15"),
         "all day | no rule | 03-16 | no alarm | class none | transp none | ends 03-17 | recurrence id 03-15", ""},
        {"Series start day", Weekly(kMonday, R"("OPFRecurrenceCopyStartDate": "2021-03-03", )"), kMondaysAndWednesdays,
         ""},
        {"Series end day",
         Weekly(
             kMonday,
             R"("OPFRecurrenceIsNumbered": "0", "OPFRecurrenceHasEndDate": "1", "OPFRecurrenceCopyEndDate": "2021-12-31", )"),
         "FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=2022-01-01 06:59:59+00:00", ""},
        // The last second of 9999 in UTC is the year 10000 in Sydney.
        {"End after 9999",
         Flag("OPFCalendarEventCopyTimeZone", "(UTC+10:00) Canberra, Melbourne, Sydney") + ", " +
             Flag("OPFCalendarEventCopyEndTime", "9999-12-31T23:59:59"),
         "timed | no rule | 03-03 16:00 | no alarm | class none | transp none | ends none",
         "End date \"9999-12-31T23:59:59\" lies after the year 9999 in the event's time zone (Australia/Sydney); it "
         "was left out"},
    };
    return cases;
}

std::string ArchiveDescription() {
    std::string items;
    for (const FieldCase& c : Cases()) {
        std::string fields = c.fields;
        if (fields.find("OPFCalendarEventCopyEndTime") == std::string::npos)
            fields += R"(, "OPFCalendarEventCopyEndTime": "2021-03-03T17:00:00")";
        items += std::string(items.empty() ? "" : ",\n") + R"({"OPFCalendarEventCopySummary": ")" + c.summary +
                 R"(", "OPFCalendarEventCopyUUID": ")" + c.summary + R"J(",
            "OPFCalendarEventCopyStartTime": "2021-03-03T16:00:00",
            "OPFCalendarEventCopyTimeZone": "(UTC-07:00) Mountain Time (US & Canada)", )J" +
                 fields + "}";
    }
    return R"({"calendars": [{"path": "Local/Calendar/Calendar.xml", "items": [)" + items + "]}]}";
}

// Every event of every calendar file below a folder, a line each: its
// summary, then what a reader finds in it: all day or timed, its rule's
// parts (or none) and its first occurrences in UTC, its alarm, class and
// transparency, its end and any recurrence id.
const char kReadEvents[] = R"PY(
import datetime, os, sys
import icalendar, recurring_ical_events

def utc(value):
    if not isinstance(value, datetime.datetime):
        return value.strftime('%m-%d')
    if value.tzinfo is None:
        value = value.replace(tzinfo=datetime.timezone.utc)
    return value.astimezone(datetime.timezone.utc).strftime('%m-%d %H:%M')

for folder, _, files in sorted(os.walk(sys.argv[1])):
    for name in sorted(files):
        cal = icalendar.Calendar.from_ical(open(os.path.join(folder, name), 'rb').read())
        for e in cal.walk('VEVENT'):
            summary = str(e['SUMMARY'])
            start = e.decoded('DTSTART')
            timed = isinstance(start, datetime.datetime)
            rule = 'no rule'
            if 'RRULE' in e:
                r = e['RRULE']
                rule = ';'.join('%s=%s' % (k, ','.join(str(v) for v in r[k]))
                                for k in ('FREQ', 'BYDAY', 'BYMONTH', 'BYMONTHDAY', 'BYSETPOS', 'COUNT', 'UNTIL')
                                if k in r)
            one = icalendar.Calendar()
            one.add_component(e)
            found = recurring_ical_events.of(one).between(datetime.date(2021, 1, 1), datetime.date(2023, 1, 1))
            days = ', '.join(sorted(utc(o.decoded('DTSTART')) for o in found)[:4])
            alarms = [str(a['TRIGGER'].to_ical().decode()) for a in e.walk('VALARM') if 'TRIGGER' in a]
            ends = utc(e.decoded('DTEND')) if 'DTEND' in e else 'none'
            moved = ' | recurrence id ' + utc(e.decoded('RECURRENCE-ID')) if 'RECURRENCE-ID' in e else ''
            print('%s: %s | %s | %s | %s | class %s | transp %s | ends %s%s' % (
                summary, 'timed' if timed else 'all day', rule, days,
                'alarm ' + alarms[0] if alarms else 'no alarm', e.get('CLASS', 'none'), e.get('TRANSP', 'none'),
                ends, moved))
)PY";

// The reader's line of each event, by summary; a summary met twice fails.
std::map<std::string, std::string> ReadEvents(const std::string& folder, const std::string& scratch) {
    const std::string script = scratch + "/read_events.py";
    std::ofstream(script) << kReadEvents;
    std::string output;
    EXPECT_EQ(0, RunCommand("/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(folder) + " 2>&1", output))
        << output;
    std::map<std::string, std::string> events;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const std::string summary = line.substr(0, line.find(": "));
        EXPECT_EQ(0u, events.count(summary)) << line;
        events[summary] = line;
    }
    return events;
}

// The lines of text that name the item summary (as "Subject : <summary> |").
std::vector<std::string> LinesNaming(const std::string& text, const std::string& summary) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Subject : " + summary + " |") != std::string::npos) found.push_back(line);
    return found;
}

// Each case's event read as meant, or its field named in a WARNING line
// of its item in the report (lines given: every line that names an item).
void CheckEachCase(const std::map<std::string, std::string>& events, const std::string& report,
                   const std::string& warningStart) {
    for (const FieldCase& c : Cases()) {
        SCOPED_TRACE(c.summary);
        auto found = events.find(c.summary);
        ASSERT_NE(events.end(), found);
        EXPECT_NE(std::string::npos, found->second.find(c.reading)) << found->second;
        std::vector<std::string> warnings;
        for (const std::string& line : LinesNaming(report, c.summary))
            if (line.compare(0, warningStart.size(), warningStart) == 0) warnings.push_back(line);
        if (*c.warning == '\0') {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            continue;
        }
        ASSERT_EQ(1u, warnings.size()) << report;
        EXPECT_NE(std::string::npos, warnings[0].find(c.warning)) << warnings[0];
    }
}

TEST(EndToEndCalendarFields, EachGarbledFieldIsReadAsMeantOrNamedInEveryFormat) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string archive = dir.Path() + "/fields.olm";
    GenerateArchiveFromDescription(ArchiveDescription(), archive);
    for (const CalendarLayout& layout : kCalendarLayouts) {
        SCOPED_TRACE(layout.name);
        const CalendarLayoutRun run =
            ConvertIntoLayout(archive, layout, "Australia/Sydney", dir.Path() + "/" + layout.name);
        CheckEachCase(ReadEvents(run.calendar, dir.Path()), run.report, "WARNING : ");
    }

    // The PST builder takes the same readings: the same fields are named,
    // and no other, each in a warning line of its item.
    std::string errors;
    EXPECT_EQ(0, RunCommand(ShellQuote(kDump) + " " + ShellQuote(archive) + " " + ShellQuote(dir.Path() + "/pst") +
                                " 2>&1 >/dev/null",
                            errors))
        << errors;
    std::map<std::string, std::string> asMeant;
    for (const FieldCase& c : Cases()) asMeant[c.summary] = c.reading;
    CheckEachCase(asMeant, errors, "velquist-pst-dump: warning: ");
}

}  // namespace
