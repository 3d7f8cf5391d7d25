// Zones end to end, each file read under two machine zones: every calendar
// file the outputs write defines each zone before the first event that names
// it, with rules that cover every event it holds, so that a reader that
// resolves a TZID where it meets it (Python's icalendar, khal) places every
// event right; a zone is the archive's, never the converting machine's.
// The first archive holds a weekly series written with +05:30 offsets and no
// zone element (a zone of its own, with a VTIMEZONE), one of its occurrences
// moved to +05:45 (another zone of its own, met only after the series) and a
// series of the archives' own form (UTC and a zone element); each file is
// read in a Python process of its own.
#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "calendar_files_support.h"
#include "output_test_support.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

// The description of an archive of one calendar document holding the items
// given (each "{...}", joined by ", ").
std::string CalendarDescription(const std::string& items) {
    return "{\"calendars\": [{\"path\": \"Local/Calendar/Calendar.xml\", \"items\": [" + items + "]}]}";
}

const std::string kVelquist = VELQUIST_BINARY_DIR "/velquist";

std::string Field(const std::string& name, const std::string& value) { return "\"" + name + "\": \"" + value + "\""; }

std::string ArchiveDescription() {
    const std::string series =
        "{" + Field("OPFCalendarEventCopySummary", "India") + ", " + Field("OPFCalendarEventCopyUUID", "india") + ", " +
        Field("OPFCalendarEventCopyStartTime", "2021-03-03T10:00:00+05:30") + ", " +
        Field("OPFCalendarEventCopyEndTime", "2021-03-03T11:00:00+05:30") + ", " +
        Field("OPFCalendarEventIsRecurring", "1") + ", \"OPFCalendarEventCopyRecurrence\": {" +
        Field("OPFRecurrenceCopyStartDate", "2021-03-03T10:00:00+05:30") + ", " +
        Field("OPFRecurrenceIsNumbered", "1") + ", " + Field("OPFRecurrenceGetOccurenceCount", "4") +
        ", \"OPFRecurrencePattern\": {" + Field("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly") + ", " +
        Field("OPFRecurrencePatternInterval", "1") + ", \"OPFRecurrencePatternDaysOfWeek\": {" +
        Field("wednesday", "1") + "}}}}";
    // The second Wednesday, 04:30 UTC, moved to Thursday 10:00 in Nepal.
    const std::string moved = "{" + Field("OPFCalendarEventCopySummary", "Nepal") + ", " +
                              Field("OPFCalendarEventCopyUUID", "india") + ", " +
                              Field("OPFCalendarEventCopyStartTime", "2021-03-11T10:00:00+05:45") + ", " +
                              Field("OPFCalendarEventCopyEndTime", "2021-03-11T11:00:00+05:45") + ", " +
                              Field("OPFCalendarEventCopyRecurrenceId", "2021-03-10T10:00:00+05:30") + "}";
    // Two days in Mountain time, as the archives write it.
    const std::string denver =
        "{" + Field("OPFCalendarEventCopySummary", "Denver") + ", " + Field("OPFCalendarEventCopyUUID", "denver") +
        ", " + Field("OPFCalendarEventCopyStartTime", "2021-03-15T16:00:00") + ", " +
        Field("OPFCalendarEventCopyEndTime", "2021-03-15T17:00:00") + ", " +
        Field("OPFCalendarEventCopyTimeZone", "(UTC-07:00) Mountain Time (US & Canada)") + ", " +
        Field("OPFCalendarEventIsRecurring", "1") + ", \"OPFCalendarEventCopyRecurrence\": {" +
        Field("OPFRecurrenceCopyStartDate", "2021-03-15T06:00:00") + ", " + Field("OPFRecurrenceIsNumbered", "1") +
        ", " + Field("OPFRecurrenceGetOccurenceCount", "2") + ", \"OPFRecurrencePattern\": {" +
        Field("OPFRecurrencePatternType", "OPFRecurrencePatternDaily") + ", " +
        Field("OPFRecurrencePatternInterval", "1") + "}}}";
    return CalendarDescription(series + ", " + moved + ", " + denver);
}

// Each file defines its zones before their first use, whatever the layout:
// one file per event (the occurrence, with a zone of its own, added to its
// series' file), the merged calendar of EML and MBOX, and the Apple Mail
// calendar.
TEST(EndToEndCalendarZones, EveryFileDefinesEachZoneBeforeItsFirstUse) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string archive = dir.Path() + "/zones.olm";
    GenerateArchiveFromDescription(ArchiveDescription(), archive);
    const std::string india = "03-03 04:30 India, 03-11 04:15 Nepal, 03-17 04:30 India, 03-24 04:30 India";
    const std::string merged =
        "India, Nepal@, Denver | 03-03 04:30 India, 03-11 04:15 Nepal, 03-15 16:00 Denver, "
        "03-16 16:00 Denver, 03-17 04:30 India, 03-24 04:30 India\n";
    const struct {
        const char* format;
        const char* options;
        const char* calendar;  // below the archive's output folder
        std::string files;
    } cases[] = {
        {"eml", "", "Calendar/On My Computer/Calendar/Calendar",
         "Denver_3.ics: Denver | 03-15 16:00 Denver, 03-16 16:00 Denver\nIndia_1.ics: India, Nepal@ | " + india + "\n"},
        {"eml", " --merge-calendar", "Calendar/On My Computer/Calendar/Calendar", "Calendar.ics: " + merged},
        {"mbox", " --merge-calendar", "Calendar/On My Computer/Calendar/Calendar", "Calendar.ics: " + merged},
        {"apple-mail", "", "Calendar", "Calendar.ics: " + merged},
    };
    for (const auto& c : cases) {
        for (const char* machine : {"UTC", "Australia/Sydney"}) {
            SCOPED_TRACE(std::string(c.format) + c.options + " " + machine);
            const std::string out =
                dir.Path() + "/" + c.format + std::to_string(&c - cases) + "-" + std::string(machine).substr(0, 3);
            std::string brief;
            EXPECT_EQ(0, RunCommand(std::string("TZ=") + machine + " " + ShellQuote(kVelquist) + " convert " +
                                        ShellQuote(archive) + " --format " + c.format + c.options + " --output " +
                                        ShellQuote(out) + " 2>&1",
                                    brief))
                << brief;
            EXPECT_NE(std::string::npos, brief.find("Total number of items processed:3\n")) << brief;
            EXPECT_EQ(c.files, ReadEachCalendarFile(out + "/Converted Data/zones.olm/" + c.calendar, dir.Path()));
        }
    }
}

// A weekly series on Fridays at 09:00 New York time (the archives' UTC
// form) from 5 March 2021, four times: New York moves its clocks on the
// 14th.
std::string FridaySeries(const std::string& summary, const std::string& zone, const std::string& start,
                         const std::string& end) {
    return "{" + Field("OPFCalendarEventCopySummary", summary) + ", " + Field("OPFCalendarEventCopyUUID", summary) +
           ", " + Field("OPFCalendarEventCopyStartTime", start) + ", " + Field("OPFCalendarEventCopyEndTime", end) +
           ", " + Field("OPFCalendarEventCopyTimeZone", zone) + ", " + Field("OPFCalendarEventIsRecurring", "1") +
           ", \"OPFCalendarEventCopyRecurrence\": {" + Field("OPFRecurrenceCopyStartDate", start) + ", " +
           Field("OPFRecurrenceIsNumbered", "1") + ", " + Field("OPFRecurrenceGetOccurenceCount", "4") +
           ", \"OPFRecurrencePattern\": {" + Field("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly") + ", " +
           Field("OPFRecurrencePatternInterval", "1") + ", \"OPFRecurrencePatternDaysOfWeek\": {" +
           Field("friday", "1") + "}}}}";
}

// An item of the archive: its UID is its summary up to a "-" (the
// summary of a moved occurrence names its series' UID); more adds fields
// after ", ".
std::string Event(const std::string& summary, const std::string& zone, const std::string& start, const std::string& end,
                  const std::string& more) {
    return "{" + Field("OPFCalendarEventCopySummary", summary) + ", " +
           Field("OPFCalendarEventCopyUUID", summary.substr(0, summary.find('-'))) + ", " +
           Field("OPFCalendarEventCopyStartTime", start) + ", " + Field("OPFCalendarEventCopyEndTime", end) + ", " +
           Field("OPFCalendarEventCopyTimeZone", zone) + more + "}";
}

// The fields of a series of count occurrences from the local midnight
// seriesStart: daily, or weekly on day ("sunday").
std::string Series(const std::string& seriesStart, int count, const std::string& day) {
    return ", " + Field("OPFCalendarEventIsRecurring", "1") + ", \"OPFCalendarEventCopyRecurrence\": {" +
           Field("OPFRecurrenceCopyStartDate", seriesStart) + ", " + Field("OPFRecurrenceIsNumbered", "1") + ", " +
           Field("OPFRecurrenceGetOccurenceCount", std::to_string(count)) + ", \"OPFRecurrencePattern\": {" +
           (day.empty() ? Field("OPFRecurrencePatternType", "OPFRecurrencePatternDaily")
                        : Field("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly") +
                              ", \"OPFRecurrencePatternDaysOfWeek\": {" + Field(day, "1") + "}") +
           "}}";
}

int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

}  // namespace

// A zone the converter does not know is never the converting machine's: a
// zone id the zone database knows is used as such (New York's Fridays stay
// Fridays at 09:00 there, across its clock change), a Windows zone name as
// before; any other zone name gives the event its start's offset, or UTC,
// and a WARNING naming it. Every output the same under every machine zone.
TEST(EndToEndCalendarZones, ZonesAreTheArchivesNeverTheMachines) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string archive = dir.Path() + "/friday.olm";
    const std::string start = "2021-03-05T14:00:00", end = "2021-03-05T15:00:00";
    GenerateArchiveFromDescription(
        CalendarDescription(
            FridaySeries("Olson", "America/New_York", start, end) + ", " +
            FridaySeries("Windows", "(UTC-05:00) Eastern Time (US & Canada)", start, end) + ", " +
            FridaySeries("Unknown", "Mars/Olympus", start, end) + ", " +
            FridaySeries("Offset", "Mars/Olympus", "2021-03-05T09:00:00-05:00", "2021-03-05T10:00:00-05:00")),
        archive);
    const std::string newYork = " | 03-05 14:00 X, 03-12 14:00 X, 03-19 13:00 X, 03-26 13:00 X\n";
    const std::string fixed = " | 03-05 14:00 X, 03-12 14:00 X, 03-19 14:00 X, 03-26 14:00 X\n";
    const auto named = [](std::string line, const std::string& name) {
        for (std::size_t at = line.find(" X"); at != std::string::npos; at = line.find(" X", at + 1))
            line.replace(at, 2, " " + name);
        return line;
    };
    const struct {
        const char* format;
        const char* calendar;
        std::string files;
    } cases[] = {
        {"eml", "Calendar/On My Computer/Calendar/Calendar",
         "Offset_4.ics: Offset" + named(fixed, "Offset") + "Olson_1.ics: Olson" + named(newYork, "Olson") +
             "Unknown_3.ics: Unknown" + named(fixed, "Unknown") + "Windows_2.ics: Windows" + named(newYork, "Windows")},
        {"apple-mail", "Calendar", ""},
        {"entourage", "Converted Entourage Archive.rge/Calendar",
         "OUTLOOKEXPORTEDCAL0000000A: Olson" + named(newYork, "Olson") + "OUTLOOKEXPORTEDCAL0000000B: Windows" +
             named(newYork, "Windows") + "OUTLOOKEXPORTEDCAL0000000C: Unknown" + named(fixed, "Unknown") +
             "OUTLOOKEXPORTEDCAL0000000D: Offset" + named(fixed, "Offset")},
    };
    for (const auto& c : cases) {
        for (const char* machine : {"Australia/Sydney", "UTC", "America/Denver"}) {
            SCOPED_TRACE(std::string(c.format) + " " + machine);
            const std::string out = dir.Path() + "/" + c.format + "-" + std::string(machine).substr(0, 3);
            std::string brief;
            EXPECT_EQ(0, RunCommand(std::string("TZ=") + machine + " " + ShellQuote(kVelquist) + " convert " +
                                        ShellQuote(archive) + " --format " + c.format + " --output " + ShellQuote(out) +
                                        " 2>&1",
                                    brief))
                << brief;
            EXPECT_NE(std::string::npos, brief.find("Total number of items processed:4\n")) << brief;
            std::string files = ReadEachCalendarFile(out + "/Converted Data/friday.olm/" + c.calendar, dir.Path());
            if (c.files.empty()) {
                EXPECT_EQ(
                    "Calendar.ics: Olson, Windows, Unknown, Offset | 03-05 14:00 Offset, 03-05 14:00 Olson, "
                    "03-05 14:00 Unknown, 03-05 14:00 Windows, 03-12 14:00 Offset, 03-12 14:00 Olson, "
                    "03-12 14:00 Unknown, 03-12 14:00 Windows, 03-19 13:00 Olson, 03-19 13:00 Windows, "
                    "03-19 14:00 Offset, 03-19 14:00 Unknown, 03-26 13:00 Olson, 03-26 13:00 Windows, "
                    "03-26 14:00 Offset, 03-26 14:00 Unknown\n",
                    files);
            } else {
                EXPECT_EQ(c.files, files);
            }
            const std::string report = ReadFile(out + "/Converted Data/Detailed Conversion Report.txt");
            EXPECT_EQ(2, CountOf(report, "\r\nWARNING : ")) << report;
            for (const std::string& line :
                 {std::string("WARNING : Time zone \"Mars/Olympus\" is not a zone the converter knows; the event was "
                              "written in UTC. Item: Calendar Event | Subject : Unknown | "),
                  std::string("WARNING : Time zone \"Mars/Olympus\" is not a zone the converter knows; the event was "
                              "written at the offset its start is written with. Item: Calendar Event | Subject : "
                              "Offset | ")})
                EXPECT_EQ(1, CountOf(report, "\r\n" + line)) << line << "\n" << report;
        }
    }
}

// A merged calendar defines each zone before the first event that names it,
// written event by event: its rules cover every event the file may hold, so
// a 1965 event after a 2021 one in the same folder is placed right by a
// reader that goes by the file's own zone rules (Denver kept daylight time
// in the summer of 1965).
TEST(EndToEndCalendarZones, MergedCalendarZonesCoverEveryEventTheFileHolds) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string archive = dir.Path() + "/years.olm";
    // Daily series of two days from start, whose local midnight is day.
    const auto denver = [](const std::string& summary, const std::string& start, const std::string& end,
                           const std::string& day) {
        return "{" + Field("OPFCalendarEventCopySummary", summary) + ", " +
               Field("OPFCalendarEventCopyStartTime", start) + ", " + Field("OPFCalendarEventCopyEndTime", end) + ", " +
               Field("OPFCalendarEventCopyTimeZone", "(UTC-07:00) Mountain Time (US & Canada)") + ", " +
               Field("OPFCalendarEventIsRecurring", "1") + ", \"OPFCalendarEventCopyRecurrence\": {" +
               Field("OPFRecurrenceCopyStartDate", day) + ", " + Field("OPFRecurrenceIsNumbered", "1") + ", " +
               Field("OPFRecurrenceGetOccurenceCount", "2") + ", \"OPFRecurrencePattern\": {" +
               Field("OPFRecurrencePatternType", "OPFRecurrencePatternDaily") + "}}}";
    };
    GenerateArchiveFromDescription(
        CalendarDescription(denver("Recent", "2021-03-03T16:00:00", "2021-03-03T17:00:00", "2021-03-03T07:00:00") +
                            ", " + denver("Old", "1965-07-07T15:00:00", "1965-07-07T16:00:00", "1965-07-07T06:00:00") +
                            ", " +
                            denver("Older", "1920-01-07T16:00:00", "1920-01-07T17:00:00", "1920-01-07T07:00:00")),
        archive);
    for (const char* format : {"eml", "apple-mail"}) {
        for (const char* machine : {"UTC", "Australia/Sydney"}) {
            SCOPED_TRACE(std::string(format) + " " + machine);
            const std::string out = dir.Path() + "/" + format + "-" + std::string(machine).substr(0, 3);
            std::string brief;
            EXPECT_EQ(0, RunCommand(std::string("TZ=") + machine + " " + ShellQuote(kVelquist) + " convert " +
                                        ShellQuote(archive) + " --format " + format + " --merge-calendar --output " +
                                        ShellQuote(out) + " 2>&1",
                                    brief))
                << brief;
            const std::string calendar = out + "/Converted Data/years.olm/Calendar" +
                                         (std::string(format) == "eml" ? "/On My Computer/Calendar/Calendar" : "");
            EXPECT_EQ(
                "Old: 1965-07-07 15:00, 1965-07-08 15:00 (60 min)\nOlder: 1920-01-07 16:00, 1920-01-08 16:00 (60 min)\n"
                "Recent: 2021-03-03 16:00, 2021-03-04 16:00 (60 min)\n",
                PlaceEventsOfEachFile(calendar, dir.Path()));
        }
    }
}

// Each event at the archive's instant in every layout, under two machine
// zones, however a reader places it: by the file's own VTIMEZONE (dateutil,
// icalendar) or by the zone's id, each file alone, all files in one vobject
// process (which keeps the first definition of a TZID it meets), or gathered
// into one collection as a CalDAV server serves it (one definition per TZID)
// and read by dateutil's tzical. So every file of every run gives a zone one
// definition, which holds for any event: a zone once
// defined from a day before a file's own earliest event put a New York event
// of 1945 read after one of 2021 an hour late; a zone defined from the year
// before its event left a Moscow event of 2013 and a New York one of 1945
// outside its rules; two Sydney events at the two 02:30s of 4 April 2021
// were both written 02:30, one of them an hour off in every reader. A
// series keeps its zone across the clock change, a series that starts at a
// repeated 02:30 has its first occurrence at its own instant, an occurrence
// moved to a repeated hour keeps its series' recurrence id, and one moved to
// a month before its series lies within the zone's rules. Zones of no place
// ("Etc/Unknown", "Factory") are UTC, with a WARNING.
TEST(EndToEndCalendarZones, EveryReaderPlacesEachEventAtTheArchivesInstant) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    const auto daily = [](const std::string& seriesStart, int count) { return Series(seriesStart, count, ""); };
    const std::string sydney = "(UTC+10:00) Canberra, Melbourne, Sydney";
    const struct {
        std::string item;
        const char* placed;  // as kPlaceByOwnZonesAndById says it
    } cases[] = {
        {Event("Moscow", "Europe/Moscow", "2013-07-15T08:00:00", "2013-07-15T09:00:00", ""),
         "Moscow: 2013-07-15 08:00 (60 min)"},
        {Event("NewYork", "(UTC-05:00) Eastern Time (US & Canada)", "1945-07-01T14:00:00", "1945-07-01T15:00:00", ""),
         "NewYork: 1945-07-01 14:00 (60 min)"},
        {Event("Later", "America/New_York", "2021-07-01T14:00:00", "2021-07-01T15:00:00", ""),
         "Later: 2021-07-01 14:00 (60 min)"},
        {Event("SydneyFirst", sydney, "2021-04-03T15:30:00", "2021-04-03T16:00:00", ""),
         "SydneyFirst: 2021-04-03 15:30 (30 min)"},
        {Event("SydneySecond", "Australia/Sydney", "2021-04-03T16:30:00", "2021-04-03T17:00:00", ""),
         "SydneySecond: 2021-04-03 16:30 (30 min)"},
        // Written with an offset of its own: 02:30 is skipped in Sydney that
        // night; the instant is 03:30 there.
        {Event("Skipped", "Australia/Sydney", "2021-10-03T02:30:00+10:00", "2021-10-03T03:30:00+10:00", ""),
         "Skipped: 2021-10-02 16:30 (60 min)"},
        // Daily at 09:00 in Sydney from 2 April, across the change.
        {Event("Across", sydney, "2021-04-01T22:00:00", "2021-04-01T23:00:00", daily("2021-04-01T13:00:00", 4)),
         "Across: 2021-04-01 22:00, 2021-04-02 22:00, 2021-04-03 23:00, 2021-04-04 23:00 (60 min)"},
        // Its 4 April occurrence moved to the second 02:30 that day.
        {Event("Across-moved", sydney, "2021-04-03T16:30:00", "2021-04-03T17:30:00",
               ", " + Field("OPFCalendarEventCopyRecurrenceId", "2021-04-03T23:00:00")),
         "Across-moved@ #3: 2021-04-03 16:30 (60 min)"},
        // Its 3 April occurrence moved a month before the series.
        {Event("Across-early", sydney, "2021-03-01T22:00:00", "2021-03-01T23:00:00",
               ", " + Field("OPFCalendarEventCopyRecurrenceId", "2021-04-02T22:00:00")),
         "Across-early@ #2: 2021-03-01 22:00 (60 min)"},
        // Daily at 02:30 from the first and from the second 02:30 of 4 April:
        // the first occurrence on its own, at its instant.
        {Event("RepeatedFirst", sydney, "2021-04-03T15:30:00", "2021-04-03T16:00:00", daily("2021-04-03T13:00:00", 3)),
         "RepeatedFirst: 2021-04-04 16:30, 2021-04-05 16:30 (30 min)\nRepeatedFirst@ #1: 2021-04-03 15:30 (30 min)"},
        {Event("RepeatedSecond", sydney, "2021-04-03T16:30:00", "2021-04-03T17:00:00", daily("2021-04-03T13:00:00", 3)),
         "RepeatedSecond: 2021-04-04 16:30, 2021-04-05 16:30 (30 min)\nRepeatedSecond@ #1: 2021-04-03 16:30 (30 "
         "min)"},
        {Event("Factory", "Factory", "2021-04-03T15:30:00", "2021-04-03T16:30:00", ""),
         "Factory: 2021-04-03 15:30 (60 min)"},
        {Event("Unknown", "Etc/Unknown", "2021-04-03T15:30:00", "2021-04-03T16:30:00", ""),
         "Unknown: 2021-04-03 15:30 (60 min)"},
    };
    std::string items, expected;
    std::vector<std::string> lines;
    for (const auto& c : cases) {
        items += (items.empty() ? "" : ", ") + c.item;
        std::string placed = std::string(c.placed) + "\n";
        for (std::size_t at = 0, next; (next = placed.find('\n', at)) != std::string::npos; at = next + 1)
            lines.push_back(placed.substr(at, next + 1 - at));
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) expected += line;
    TempDir dir;
    const std::string archive = dir.Path() + "/instants.olm";
    GenerateArchiveFromDescription(CalendarDescription(items), archive);
    std::set<std::string> definitions;  // "TZID digest", of every file of every run
    for (const CalendarLayout& layout : kCalendarLayouts) {
        for (const char* machine : {"UTC", "Australia/Sydney"}) {
            SCOPED_TRACE(std::string(layout.name) + " " + machine);
            const std::string out = dir.Path() + "/" + layout.name + "-" + std::string(machine).substr(0, 3);
            const CalendarLayoutRun run = ConvertIntoLayout(archive, layout, machine, out);
            EXPECT_EQ(expected, PlaceEventsOfEachFile(run.calendar, dir.Path()));
            const std::vector<std::string> files = CalendarFilesBelow(run.calendar);
            EXPECT_EQ(expected, PlaceInOneVobjectProcess(files, dir.Path()));
            fs::create_directory(out + "/collection");
            const std::string digests = GatherCalendarFiles(files, out + "/collection/calendar.ics", dir.Path());
            for (std::size_t at = 0, next; (next = digests.find('\n', at)) != std::string::npos; at = next + 1)
                definitions.insert(digests.substr(at, next - at));
            EXPECT_EQ(expected, PlaceEventsOfEachFile(out + "/collection", dir.Path()));
            const std::string& report = run.report;
            for (const char* zone : {"Factory", "Etc/Unknown"})
                EXPECT_EQ(1, CountOf(report, std::string("\r\nWARNING : Time zone \"") + zone +
                                                 "\" is not a zone the converter knows; the event was written in UTC. "
                                                 "Item: Calendar Event | Subject : "))
                    << zone << "\n"
                    << report;
        }
    }
    // One definition of each zone in all of them.
    std::map<std::string, int> perZone;
    for (const std::string& definition : definitions) ++perZone[definition.substr(0, definition.find(' '))];
    EXPECT_EQ((std::map<std::string, int>{{"America/New_York", 1}, {"Australia/Sydney", 1}, {"Europe/Moscow", 1}}),
              perZone);
}

namespace {

// The occurrences of every series of a calendar file, as four readers place
// them: icalendar with recurring_ical_events; libical (velquist-ical-check,
// the second argument); vobject; dateutil's rrule, in the zones of the
// file's VTIMEZONEs as its tzical reads them. A moved occurrence replaces
// the occurrence of its series that its RECURRENCE-ID names, as each reader
// places both. A line per reader and UID: "reader uid: MM-DD HH:MM, ..." in
// UTC. Property values as kPropertyValues reads them.
const char kSeriesInFourReaders[] = R"PY(
import datetime, io, subprocess, sys
import dateutil.rrule, dateutil.tz, icalendar, recurring_ical_events, vobject

UTC = datetime.timezone.utc
path, check = sys.argv[1], sys.argv[2]
data = open(path, 'rb').read()
cal = icalendar.Calendar.from_ical(data)

def utc(value):
    return (value if value.tzinfo else value.replace(tzinfo=UTC)).astimezone(UTC)

def show(reader, series, moved):
    for uid in sorted(series):
        gone = set(rid for rid, start in moved.get(uid, []))
        found = [i for i in series[uid] if i not in gone] + [start for rid, start in moved.get(uid, [])]
        print('%s %s: %s' % (reader, uid, ', '.join(sorted(i.strftime('%m-%d %H:%M') for i in found))))

found = {}
for e in recurring_ical_events.of(cal).between(datetime.date(2021, 1, 1), datetime.date(2022, 1, 1)):
    found.setdefault(str(e['UID']), []).append(utc(e.decoded('DTSTART')))
show('icalendar', found, {})

series, moved, event = {}, {}, None
at = lambda text: datetime.datetime.strptime(text, '%Y%m%dT%H%M%SZ').replace(tzinfo=UTC)
for line in subprocess.run([check, path], capture_output=True, text=True, check=True).stdout.splitlines():
    f = line.split('\t')
    if f[0] == 'ERROR':
        print('libical', f[2])
    elif f[0] == 'EVENT':
        event = (f[2], f[3])
    elif event[1] == '-':
        series.setdefault(event[0], []).append(at(f[1]))
    else:
        moved.setdefault(event[0], []).append((at(event[1]), at(f[1])))
show('libical', series, moved)

series, moved = {}, {}
for e in vobject.readOne(data.decode()).vevent_list:
    if hasattr(e, 'recurrence_id'):
        moved.setdefault(e.uid.value, []).append((utc(e.recurrence_id.value), utc(e.dtstart.value)))
    else:
        rules = e.getrruleset(addRDate=True)
        series[e.uid.value] = [utc(x) for x in rules] if rules is not None else [utc(e.dtstart.value)]
show('vobject', series, moved)

zones = {}
for zone in cal.walk('VTIMEZONE'):
    lines = [l for l in zone.to_ical().decode().splitlines() if not l.startswith('X-')]
    zones[str(zone['TZID'])] = dateutil.tz.tzical(io.StringIO('\n'.join(lines))).get()

def zoned(event, name):
    return [wall.replace(tzinfo=zones[tzid]) if tzid else wall for wall, tzid in values(event, name)]

series, moved = {}, {}
for e in cal.walk('VEVENT'):
    uid, start = str(e['UID']), zoned(e, 'DTSTART')[0]
    if 'RECURRENCE-ID' in e:
        moved.setdefault(uid, []).append((utc(zoned(e, 'RECURRENCE-ID')[0]), utc(start)))
        continue
    rules = dateutil.rrule.rruleset()
    if 'RRULE' in e:
        rules.rrule(dateutil.rrule.rrulestr(e['RRULE'].to_ical().decode(), dtstart=start))
    else:
        rules.rdate(start)
    for d in zoned(e, 'RDATE'):
        rules.rdate(d)
    for d in zoned(e, 'EXDATE'):
        rules.exdate(d)
    series[uid] = [utc(x) for x in rules]
show('dateutil', series, moved)
)PY";

}  // namespace

// A series that starts in the hour repeated when the clocks go back, at the
// first or the second of its two wall clocks, in Sydney (02:30 on 4 April
// 2021) and New York (01:30 on 7 November 2021), daily and weekly: every
// reader shows each occurrence once, at the archive's instant, in every
// layout; readers read that wall clock as either instant, so its first
// occurrence was once lost or doubled in some of them. With its first
// occurrence moved by the archive, the moved one replaces it in every
// reader.
TEST(EndToEndCalendarZones, SeriesFromARepeatedHourShowEachOccurrenceOnceInEveryReader) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    const std::string sydney = "Australia/Sydney", newYork = "America/New_York";
    const struct {
        const char* uid;
        const std::string& zone;
        const char* start;  // of the series, in UTC; it lasts 30 minutes
        const char* day;    // of a weekly series, empty for a daily one
        const char* occurrences;
        const char* movedTo;  // where a moved first occurrence goes, 30 minutes too
        const char* withMoved;
    } cases[] = {
        {"SydneyDailyFirst", sydney, "2021-04-03T15:30:00", "", "04-03 15:30, 04-04 16:30, 04-05 16:30",
         "2021-04-04T00:00:00", "04-04 00:00, 04-04 16:30, 04-05 16:30"},
        {"SydneyDailySecond", sydney, "2021-04-03T16:30:00", "", "04-03 16:30, 04-04 16:30, 04-05 16:30",
         "2021-04-04T00:00:00", "04-04 00:00, 04-04 16:30, 04-05 16:30"},
        {"SydneyWeeklyFirst", sydney, "2021-04-03T15:30:00", "sunday", "04-03 15:30, 04-10 16:30, 04-17 16:30",
         "2021-04-04T00:00:00", "04-04 00:00, 04-10 16:30, 04-17 16:30"},
        {"SydneyWeeklySecond", sydney, "2021-04-03T16:30:00", "sunday", "04-03 16:30, 04-10 16:30, 04-17 16:30",
         "2021-04-04T00:00:00", "04-04 00:00, 04-10 16:30, 04-17 16:30"},
        {"NewYorkDailyFirst", newYork, "2021-11-07T05:30:00", "", "11-07 05:30, 11-08 06:30, 11-09 06:30",
         "2021-11-07T15:00:00", "11-07 15:00, 11-08 06:30, 11-09 06:30"},
        {"NewYorkDailySecond", newYork, "2021-11-07T06:30:00", "", "11-07 06:30, 11-08 06:30, 11-09 06:30",
         "2021-11-07T15:00:00", "11-07 15:00, 11-08 06:30, 11-09 06:30"},
        {"NewYorkWeeklyFirst", newYork, "2021-11-07T05:30:00", "sunday", "11-07 05:30, 11-14 06:30, 11-21 06:30",
         "2021-11-07T15:00:00", "11-07 15:00, 11-14 06:30, 11-21 06:30"},
        {"NewYorkWeeklySecond", newYork, "2021-11-07T06:30:00", "sunday", "11-07 06:30, 11-14 06:30, 11-21 06:30",
         "2021-11-07T15:00:00", "11-07 15:00, 11-14 06:30, 11-21 06:30"},
    };
    // Each series twice: as it is, and ("<uid>Moved") with its first
    // occurrence moved.
    const auto later = [](const std::string& start) { return start.substr(0, 14) + "30" + start.substr(16); };
    std::string items, lines;
    for (const auto& c : cases) {
        // The series' local midnight, in UTC: the day before in Sydney.
        const std::string midnight =
            c.zone == sydney ? std::string("2021-04-03T13:00:00") : std::string("2021-11-07T04:00:00");
        const std::string moved = std::string(c.uid) + "Moved";
        items += (items.empty() ? "" : ", ") +
                 Event(c.uid, c.zone, c.start, later(c.start), Series(midnight, 3, c.day)) + ", " +
                 Event(moved, c.zone, c.start, later(c.start), Series(midnight, 3, c.day)) + ", " +
                 Event(moved + "-first", c.zone, c.movedTo, later(c.movedTo),
                       ", " + Field("OPFCalendarEventCopyRecurrenceId", c.start));
        lines += std::string(" ") + c.uid + ": " + c.occurrences + "\n" + " " + moved + ": " + c.withMoved + "\n";
    }
    TempDir dir;
    const std::string archive = dir.Path() + "/repeated.olm";
    GenerateArchiveFromDescription(CalendarDescription(items), archive);
    std::vector<std::string> expectedLines;
    for (const char* reader : {"dateutil", "icalendar", "libical", "vobject"})
        for (std::size_t at = 0, next; (next = lines.find('\n', at)) != std::string::npos; at = next + 1)
            expectedLines.push_back(reader + lines.substr(at, next + 1 - at));
    std::sort(expectedLines.begin(), expectedLines.end());
    std::string expected;
    for (const std::string& line : expectedLines) expected += line;
    for (const CalendarLayout& layout : kCalendarLayouts) {
        SCOPED_TRACE(layout.name);
        const std::string out = dir.Path() + "/" + layout.name;
        const CalendarLayoutRun run = ConvertIntoLayout(archive, layout, "Europe/Berlin", out);
        EXPECT_EQ(0, CountOf(run.report, "WARNING")) << run.report;
        const std::string collection = out + "/calendar.ics";
        GatherCalendarFiles(CalendarFilesBelow(run.calendar), collection, dir.Path());
        EXPECT_EQ(expected,
                  RunOnFiles({collection, VELQUIST_BINARY_DIR "/velquist-ical-check"}, dir.Path(),
                             "series_in_four_readers.py", std::string(kPropertyValues) + kSeriesInFourReaders));
    }
}

// Weekly series through 2021 in Windows zone names whose rows the
// converter's table holds with a retired id (Mexico City's, Newfoundland's;
// "(UTC-06:00) Guadalajara, Mexico City, Monterrey" is Windows' current name
// of Central Standard Time (Mexico)) or with an id that now stands for
// another place (Minsk's, now Chisinau's): every occurrence at 09:00 on a
// Monday at the place's clocks in every reader, and no WARNING. Mexico City
// was written in UTC, its 30 Mondays of summer time an hour late; Minsk at
// Chisinau's clocks, the Mondays of Chisinau's summer time an hour early.
// The offsets and the days the clocks changed in 2021 are written here by
// hand.
TEST(EndToEndCalendarZones, WeeklySeriesInWindowsZoneNamesAreAtTheirPlacesClocks) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    const struct {
        const char* uid;
        const char* zone;
        const char* midnight;  // of Monday 4 January 2021 there, in UTC
        int standard;          // minutes east of UTC
        int summer;
        const char* summerFrom;  // the local days of summer time, "MM-DD"
        const char* summerUntil;
    } cases[] = {
        {"MexicoCity", "(UTC-06:00) Guadalajara, Mexico City, Monterrey", "2021-01-04T06:00:00", -360, -300, "04-04",
         "10-31"},
        {"Newfoundland", "(UTC-03:30) Newfoundland", "2021-01-04T03:30:00", -210, -150, "03-14", "11-07"},
        {"Minsk", "(GMT+02:00) Minsk", "2021-01-03T21:00:00", 180, 180, "", ""},
    };
    const int weeks = 52;
    struct tm monday = {};
    monday.tm_year = 2021 - 1900;
    monday.tm_mday = 4;
    monday.tm_hour = 9;
    const time_t firstWallClock = timegm(&monday);
    const auto shown = [](time_t when, const char* format) {
        char text[32];
        struct tm fields = {};
        gmtime_r(&when, &fields);
        std::strftime(text, sizeof text, format, &fields);
        return std::string(text);
    };
    std::string items;
    std::vector<std::string> expectedLines;
    for (const auto& c : cases) {
        std::string occurrences;
        for (int week = 0; week < weeks; ++week) {
            const time_t wallClock = firstWallClock + week * 7 * 86400;
            const std::string day = shown(wallClock, "%m-%d");
            const bool summer = day >= c.summerFrom && day < c.summerUntil;
            const time_t at = wallClock - (summer ? c.summer : c.standard) * 60;
            occurrences += (occurrences.empty() ? "" : ", ") + shown(at, "%m-%d %H:%M");
        }
        const time_t first = firstWallClock - c.standard * 60;
        items += (items.empty() ? "" : ", ") + Event(c.uid, c.zone, shown(first, "%Y-%m-%dT%H:%M:%S"),
                                                     shown(first + 3600, "%Y-%m-%dT%H:%M:%S"),
                                                     Series(c.midnight, weeks, "monday"));
        for (const char* reader : {"dateutil", "icalendar", "libical", "vobject"})
            expectedLines.push_back(std::string(reader) + " " + c.uid + ": " + occurrences + "\n");
    }
    std::sort(expectedLines.begin(), expectedLines.end());
    std::string expected;
    for (const std::string& line : expectedLines) expected += line;
    TempDir dir;
    const std::string archive = dir.Path() + "/windows.olm";
    GenerateArchiveFromDescription(CalendarDescription(items), archive);
    const CalendarLayout& merged = kCalendarLayouts[2];
    ASSERT_EQ(std::string("merged"), merged.name);
    const std::string out = dir.Path() + "/merged";
    const CalendarLayoutRun run = ConvertIntoLayout(archive, merged, "Asia/Kathmandu", out);
    EXPECT_EQ(0, CountOf(run.report, "WARNING")) << run.report;
    const std::string collection = out + "/calendar.ics";
    GatherCalendarFiles(CalendarFilesBelow(run.calendar), collection, dir.Path());
    EXPECT_EQ(expected, RunOnFiles({collection, VELQUIST_BINARY_DIR "/velquist-ical-check"}, dir.Path(),
                                   "series_in_four_readers.py", std::string(kPropertyValues) + kSeriesInFourReaders));
}

namespace {

// Each event of the calendar files given: its DTSTART as written (the zone
// and wall clock, or the UTC value), then its instant in UTC as four
// readers place it: Python's zoneinfo by the zone's id (the machine's zone
// database), icalendar with recurring_ical_events by the id (its own zone
// data), and libical (velquist-ical-check, the first argument) and vobject
// by the file's own VTIMEZONE. A line per event: "summary: written |
// zoneinfo at, icalendar at, libical at, vobject at". Then a line for each
// VTIMEZONE rule whose UNTIL is not in UTC.
const char kInstantsByZoneRules[] = R"PY(
import datetime, subprocess, sys, zoneinfo
import icalendar, recurring_ical_events, vobject

UTC = datetime.timezone.utc
check, paths = sys.argv[1], sys.argv[2:]

def shown(value):
    if value.tzinfo is None:
        value = value.replace(tzinfo=UTC)
    return value.astimezone(UTC).strftime('%Y-%m-%d %H:%M')

events = {}
for path in paths:
    data = open(path, 'rb').read()
    cal = icalendar.Calendar.from_ical(data)
    for zone in cal.walk('VTIMEZONE'):
        for line in zone.to_ical().decode().splitlines():
            for part in line.split(':', 1)[1].split(';') if line.startswith('RRULE:') else []:
                if part.startswith('UNTIL=') and not part.endswith('Z'):
                    print('UNTIL not in UTC in %s: %s' % (zone['TZID'], line))
    for e in cal.walk('VEVENT'):
        prop = e['DTSTART']
        tzid = prop.params.get('TZID')
        wall = prop.dt.replace(tzinfo=None)
        written = ('%s %s' % (tzid, wall.strftime('%Y%m%dT%H%M%S')) if tzid
                   else prop.to_ical().decode())
        by_id = wall.replace(tzinfo=zoneinfo.ZoneInfo(str(tzid))) if tzid else prop.dt
        events[str(e['SUMMARY'])] = {'written': written, 'zoneinfo': shown(by_id)}
    for e in recurring_ical_events.of(cal).between(datetime.date(1900, 1, 1), datetime.date(2100, 1, 1)):
        events[str(e['SUMMARY'])]['icalendar'] = shown(e.decoded('DTSTART'))
    for e in vobject.readOne(data.decode()).vevent_list:
        events[e.summary.value]['vobject'] = shown(e.dtstart.value)
summary = None
for line in subprocess.run([check] + paths, capture_output=True, text=True, check=True).stdout.splitlines():
    f = line.split('\t')
    if f[0] == 'ERROR':
        print('libical', f[2])
    elif f[0] == 'EVENT':
        summary = f[4]
    elif f[0] == 'AT':
        at = datetime.datetime.strptime(f[1], '%Y%m%dT%H%M%SZ')
        events[summary]['libical'] = shown(at)
for name, e in sorted(events.items()):
    print('%s: %s | %s' % (name, e['written'], ', '.join(
        '%s %s' % (reader, e.get(reader, 'none')) for reader in ('zoneinfo', 'icalendar', 'libical', 'vobject'))))
)PY";

}  // namespace

// Events at instants in zones whose rules changed after the zone data
// built into ICU (2022e), and in zones of old rules: every wall clock and
// every VTIMEZONE comes from the machine's zone database, so DTSTART names
// the zone with the wall clock Python's zoneinfo (which reads the same
// files) gives, readers that go by the zone's id (icalendar) and those that
// go by the file's own definition (libical, vobject) all place the event at
// the archive's instant, in every layout and under two machine zones; a
// zone made since (America/Ciudad_Juarez) is known. From ICU's rules,
// Mexico City was written 10:00 (summer time it dropped in 2022), Cairo
// 09:00, Almaty 12:00, Nuuk 10:00 and Asuncion 11:00, an hour off in
// readers that go by the id; Ciudad_Juarez was UTC with a WARNING. Only a
// zone at UTC's offset at every time is written in UTC. Every UNTIL of a
// zone definition's rules is in UTC, as RFC 5545 wants.
TEST(EndToEndCalendarZones, EventsAreAtTheWallClocksOfTheMachinesZoneDatabase) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    const struct {
        const char* summary;
        const char* zone;
        const char* start;    // in UTC; each event lasts an hour
        const char* written;  // its DTSTART
    } cases[] = {
        {"MexicoCity", "America/Mexico_City", "2023-06-01T15:00:00", "America/Mexico_City 20230601T090000"},
        {"Cairo", "Africa/Cairo", "2023-07-01T07:00:00", "Africa/Cairo 20230701T100000"},
        {"Almaty", "Asia/Almaty", "2024-07-01T06:00:00", "Asia/Almaty 20240701T110000"},
        {"Nuuk", "America/Nuuk", "2024-07-01T12:00:00", "America/Nuuk 20240701T110000"},
        {"Asuncion", "America/Asuncion", "2025-07-01T15:00:00", "America/Asuncion 20250701T120000"},
        {"CiudadJuarez", "America/Ciudad_Juarez", "2023-07-01T15:00:00", "America/Ciudad_Juarez 20230701T090000"},
        {"NewYork2021", "America/New_York", "2021-07-01T14:00:00", "America/New_York 20210701T100000"},
        {"NewYork1945", "(UTC-05:00) Eastern Time (US & Canada)", "1945-07-01T14:00:00",
         "America/New_York 19450701T100000"},
        {"Sydney", "Australia/Sydney", "2021-07-01T00:00:00", "Australia/Sydney 20210701T100000"},
        {"Moscow", "Europe/Moscow", "2013-07-15T08:00:00", "Europe/Moscow 20130715T120000"},
        // Summer times that last began by a rule that ended that year: a
        // reader that takes the rule's UNTIL as a wall clock (vobject)
        // loses that onset where the UNTIL is the onset's instant.
        {"Cairo2010", "Africa/Cairo", "2010-07-01T08:00:00", "Africa/Cairo 20100701T110000"},
        {"Moscow2010", "Europe/Moscow", "2010-07-01T08:00:00", "Europe/Moscow 20100701T120000"},
        // The second 02:30 of 4 April 2021 in Sydney: a time the zone shows
        // twice is written in UTC.
        {"Repeated", "Australia/Sydney", "2021-04-03T16:30:00", "20210403T163000Z"},
        // Zones at UTC's offset now that were not always: their wall clocks
        // were written with a "Z", another instant (Dublin in the months of
        // standard time), and Dublin, whose summer hour the zone database
        // gives as standard time, had the conversion never end in summer.
        {"Dublin", "Europe/Dublin", "2021-07-01T12:00:00", "Europe/Dublin 20210701T130000"},
        {"DublinWinter", "Europe/Dublin", "2026-01-15T12:00:00", "Europe/Dublin 20260115T120000"},
        {"SaoTome", "Africa/Sao_Tome", "2018-07-01T12:00:00", "Africa/Sao_Tome 20180701T130000"},
        {"Accra", "Africa/Accra", "1945-01-15T12:00:00", "Africa/Accra 19450115T123000"},
        {"UTC", "Etc/UTC", "2021-07-01T12:00:00", "20210701T120000Z"},
    };
    std::string items;
    std::vector<std::string> lines;
    for (const auto& c : cases) {
        std::string end = c.start;
        end[12] = static_cast<char>(end[12] + 1);  // no case starts at x9:00
        items += (items.empty() ? "" : ", ") + Event(c.summary, c.zone, c.start, end, "");
        const std::string at = std::string(c.start).substr(0, 10) + " " + std::string(c.start).substr(11, 5);
        lines.push_back(std::string(c.summary) + ": " + c.written + " | zoneinfo " + at + ", icalendar " + at +
                        ", libical " + at + ", vobject " + at + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::string expected;
    for (const std::string& line : lines) expected += line;
    TempDir dir;
    const std::string archive = dir.Path() + "/changed.olm";
    GenerateArchiveFromDescription(CalendarDescription(items), archive);
    for (const CalendarLayout& layout : kCalendarLayouts) {
        for (const char* machine : {"UTC", "America/Mexico_City"}) {
            SCOPED_TRACE(std::string(layout.name) + " " + machine);
            const std::string out = dir.Path() + "/" + layout.name + "-" + std::string(machine).substr(0, 3);
            const CalendarLayoutRun run = ConvertIntoLayout(archive, layout, machine, out);
            EXPECT_EQ(0, CountOf(run.report, "WARNING")) << run.report;
            std::vector<std::string> arguments(1, VELQUIST_BINARY_DIR "/velquist-ical-check");
            for (const std::string& file : CalendarFilesBelow(run.calendar)) arguments.push_back(file);
            EXPECT_EQ(expected, RunOnFiles(arguments, dir.Path(), "instants_by_zone_rules.py", kInstantsByZoneRules));
        }
    }
}

namespace {

// The zone definitions (VTIMEZONE) of the calendar files given, read by
// icalendar, their onsets expanded by dateutil's rrule and held to Python's
// zoneinfo, which reads the machine's zone database: a line for each
// observance (STANDARD or DAYLIGHT) with more than one RRULE, each onset
// whose offsets before and after are not the database's, each two onsets at
// one instant, the first day (the 1st or 16th of a month from 1800 to 2070)
// where the offset the definition gives is not the database's (an onset
// left out), each event whose TZID the file does not define, and each file
// vobject reads but cannot write again.
const char kDefinitionsByTheDatabase[] = R"PY(
import datetime, sys, zoneinfo
import dateutil.rrule, icalendar, vobject

UTC = datetime.timezone.utc
FIRST, LAST = 1800, 2070

def offset(text):
    sign = -1 if text[0] == '-' else 1
    digits = text[1:] + '00'
    return sign * datetime.timedelta(hours=int(digits[0:2]), minutes=int(digits[2:4]), seconds=int(digits[4:6]))

def wall(text):
    return datetime.datetime.strptime(text[:15], '%Y%m%dT%H%M%S')

def onsets(lines):
    """The observance's onsets before LAST, each (instant in UTC, offset
    before, offset after), and how many RRULEs it has. An UNTIL (in UTC)
    bounds the onsets' instants."""
    props, rules, dates = {}, [], []
    for line in lines:
        name, _, value = line.partition(':')
        if name == 'RRULE':
            rules.append(value)
        elif name == 'RDATE':
            dates += value.split(',')
        else:
            props[name] = value
    start, before, after = wall(props['DTSTART']), offset(props['TZOFFSETFROM']), offset(props['TZOFFSETTO'])
    walls = [start] + [wall(d) for d in dates]
    for rule in rules:
        parts = rule.split(';')
        until = [wall(p[6:]) for p in parts if p.startswith('UNTIL=')]
        found = dateutil.rrule.rrulestr(';'.join(p for p in parts if not p.startswith('UNTIL=')),
                                        dtstart=start).between(start, datetime.datetime(LAST, 1, 1), inc=True)
        walls += [w for w in found if not until or w - before <= until[0]]
    return sorted(set((w - before, before, after) for w in walls)), len(rules)

def by_database(zone, instant):
    return instant.replace(tzinfo=UTC).astimezone(zone).utcoffset()

def check(tzid, text):
    zone = zoneinfo.ZoneInfo(tzid)
    changes, observance = [], None
    for line in text:
        if line in ('BEGIN:STANDARD', 'BEGIN:DAYLIGHT'):
            observance = []
        elif line in ('END:STANDARD', 'END:DAYLIGHT'):
            found, rules = onsets(observance)
            if rules > 1:
                print('%s: %d RRULEs in the observance from %s' % (tzid, rules, found[0][0]))
            changes += found
            observance = None
        elif observance is not None:
            observance.append(line)
    changes.sort()
    for (at, before, after), following in zip(changes, changes[1:] + [None]):
        if following and following[0] == at:
            print('%s: two onsets at %s' % (tzid, at))
        if at.year < LAST and (by_database(zone, at) != after or
                               by_database(zone, at - datetime.timedelta(seconds=1)) != before):
            print('%s: an onset at %s from %s to %s' % (tzid, at, before, after))
    index = 0
    for day in (datetime.datetime(y, m, d) for y in range(FIRST, LAST) for m in range(1, 13) for d in (1, 16)):
        while index < len(changes) and changes[index][0] <= day:
            index += 1
        given = changes[index - 1][2] if index else None
        if given != by_database(zone, day):
            print('%s: at %s %s, not %s' % (tzid, day, given, by_database(zone, day)))
            break

for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    try:
        vobject.readOne(data.decode()).serialize()
    except Exception as e:
        print('vobject cannot write %s again: %s' % (path, e))
    cal = icalendar.Calendar.from_ical(data)
    defined = set()
    for definition in cal.walk('VTIMEZONE'):
        defined.add(str(definition['TZID']))
        check(str(definition['TZID']), definition.to_ical().decode().replace('\r\n ', '').splitlines())
    for event in cal.walk('VEVENT'):
        tzid = event['DTSTART'].params.get('TZID')
        if tzid is not None and str(tzid) not in defined:
            print('%s: no definition in %s' % (tzid, path))
    if not defined:
        print('no definitions in %s' % path)
)PY";

}  // namespace

// One event in every zone of the machine's zone database: each zone's
// definition has one RRULE at most in each observance, as RFC 5545 wants
// and CalDAV servers demand (Radicale refuses a file with more), vobject
// writes the file again, and its onsets are the database's. ICU writes
// Cairo's (and Egypt's) standard time from the day after October's last
// Thursday with two RRULEs, a Friday from 26 to 31 October and 1 November,
// and vobject would not write the file again.
TEST(EndToEndCalendarZones, EveryZonesDefinitionHasOneRulePerObservanceAndTheDatabasesOnsets) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    std::string zones;
    ASSERT_EQ(
        0, RunCommand("/usr/bin/python3 -c 'import zoneinfo; print(*sorted(zoneinfo.available_timezones()))'", zones));
    std::string items;
    std::istringstream names(zones);
    int count = 0;
    for (std::string name; names >> name; ++count) {
        const std::string summary = "Z" + std::to_string(count);
        items += std::string(items.empty() ? "" : ", ") + "{" + Field("OPFCalendarEventCopySummary", summary) + ", " +
                 Field("OPFCalendarEventCopyUUID", summary) + ", " +
                 Field("OPFCalendarEventCopyStartTime", "2024-07-01T12:00:00") + ", " +
                 Field("OPFCalendarEventCopyEndTime", "2024-07-01T13:00:00") + ", " +
                 Field("OPFCalendarEventCopyTimeZone", name) + "}";
    }
    TempDir dir;
    const std::string archive = dir.Path() + "/everyzone.olm";
    GenerateArchiveFromDescription(CalendarDescription(items), archive);
    const CalendarLayoutRun run = ConvertIntoLayout(archive, kCalendarLayouts[2], "UTC", dir.Path() + "/out");
    EXPECT_EQ(1, CountOf(run.report, "Total number of items processed:" + std::to_string(count) + "\r\n"))
        << run.report;
    EXPECT_EQ("", RunOnFiles(CalendarFilesBelow(run.calendar), dir.Path(), "definitions_by_the_database.py",
                             kDefinitionsByTheDatabase));
}

// A machine without a zone database (none where TZDIR points) still
// converts every event, by the zone rules built into ICU, and the report
// says so once; a zone ICU does not know is then written in UTC with a
// WARNING, as the report's line warns.
TEST(EndToEndCalendarZones, WithoutAZoneDatabaseTheReportSaysZonesAreICUs) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string archive = dir.Path() + "/nodatabase.olm";
    GenerateArchiveFromDescription(
        CalendarDescription(Event("NewYork", "America/New_York", "2021-07-01T14:00:00", "2021-07-01T15:00:00", "")),
        archive);
    const std::string out = dir.Path() + "/out";
    std::string brief;
    EXPECT_EQ(0, RunCommand("TZDIR=" + ShellQuote(dir.Path() + "/no-zoneinfo") + " TZ=UTC " + ShellQuote(kVelquist) +
                                " convert " + ShellQuote(archive) + " --format eml --merge-calendar --output " +
                                ShellQuote(out) + " 2>&1",
                            brief))
        << brief;
    const std::string report = ReadFile(out + "/Converted Data/Detailed Conversion Report.txt");
    EXPECT_EQ(1, CountOf(report,
                         "WARNING : This machine has no zone database (/usr/share/zoneinfo, package "
                         "tzdata); events were written by the zone rules built into ICU ("))
        << report;
    const std::string calendar =
        ReadFile(out + "/Converted Data/nodatabase.olm/Calendar/On My Computer/Calendar/Calendar/Calendar.ics");
    EXPECT_NE(std::string::npos, calendar.find("DTSTART;TZID=\"America/New_York\":20210701T100000\r\n")) << calendar;
}

namespace {

// Each event of the calendar files given, as readers that go by the file's
// own definitions place it, libical (velquist-ical-check, the first
// argument) and vobject, and as Python's zoneinfo places its wall clock by
// the zone's name in the zone database of the second argument ("none" for a
// name it cannot read there): "summary: TZID |
// libical at, vobject at, zoneinfo at", in UTC. Then each definition's
// TZID and the version its X-TZINFO names, or that it has none.
const char kInstantsByOwnDefinitions[] = R"PY(
import datetime, subprocess, sys, zoneinfo
import icalendar, vobject

UTC = datetime.timezone.utc
check, database, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
zoneinfo.reset_tzpath([database])

def shown(value):
    return value.astimezone(UTC).strftime('%Y-%m-%d %H:%M')

events = {}
for path in paths:
    data = open(path, 'rb').read()
    cal = icalendar.Calendar.from_ical(data)
    for zone in cal.walk('VTIMEZONE'):
        info = zone.get('X-TZINFO')
        print('definition %s: %s' % (zone['TZID'], str(info).split('[')[1].split('/')[0] if info else 'no X-TZINFO'))
    for e in cal.walk('VEVENT'):
        start = e['DTSTART']
        tzid = str(start.params.get('TZID', 'UTC'))
        try:
            by_name = shown(start.dt.replace(tzinfo=zoneinfo.ZoneInfo(tzid)))
        except Exception:
            by_name = 'none'
        events[str(e['SUMMARY'])] = {'tzid': tzid, 'zoneinfo': by_name}
    for e in vobject.readOne(data.decode()).vevent_list:
        events[e.summary.value]['vobject'] = shown(e.dtstart.value)
summary = None
for line in subprocess.run([check] + paths, capture_output=True, text=True, check=True).stdout.splitlines():
    f = line.split('\t')
    if f[0] == 'ERROR':
        print('libical', f[2])
    elif f[0] == 'EVENT':
        summary = f[4]
    elif f[0] == 'AT':
        events[summary]['libical'] = datetime.datetime.strptime(f[1], '%Y%m%dT%H%M%SZ').strftime('%Y-%m-%d %H:%M')
for name, e in sorted(events.items()):
    print('%s: %s | libical %s, vobject %s, zoneinfo %s' % (name, e['tzid'], e.get('libical'), e.get('vobject'),
                                                             e['zoneinfo']))
)PY";

std::string ICUZoneDataVersion() {
    UErrorCode status = U_ZERO_ERROR;
    const char* version = icu::TimeZone::getTZDataVersion(status);
    return U_SUCCESS(status) && version ? version : "";
}

// The events of an archive converted into one merged calendar with the
// environment given: the calendar's events and definitions
// (kInstantsByOwnDefinitions, by the zone database given), and the two
// reports.
struct MergedRun {
    std::string placed, report, brief;
};

MergedRun ConvertMerged(const std::string& archive, const std::string& environment, const std::string& database,
                        const std::string& out, const std::string& scratch) {
    MergedRun run;
    EXPECT_EQ(0, RunCommand(environment + " " + ShellQuote(kVelquist) + " convert " + ShellQuote(archive) +
                                " --format eml --merge-calendar --output " + ShellQuote(out) + " 2>&1",
                            run.brief))
        << run.brief;
    const std::string name = archive.substr(archive.rfind('/') + 1);
    run.report = ReadFile(out + "/Converted Data/Detailed Conversion Report.txt");
    const std::string calendar = out + "/Converted Data/" + name + "/Calendar/On My Computer/Calendar/Calendar";
    std::vector<std::string> arguments = {VELQUIST_BINARY_DIR "/velquist-ical-check", database};
    for (const std::string& file : CalendarFilesBelow(calendar)) arguments.push_back(file);
    run.placed = RunOnFiles(arguments, scratch, "instants_by_own_definitions.py", kInstantsByOwnDefinitions);
    return run;
}

}  // namespace

// A zone file the database holds but cannot read (cut short, not a zone
// file, empty, a folder), or one it lacks: ICU's older rules were taken for
// it without a word, a Mexico City event of 2023 written at 10:00 where the
// database gives 09:00. The event is still written, by ICU's rules, under
// its zone's name, a WARNING in both reports names the zone and the rules
// taken, once however many events name it; readers that go by the file's
// own definition place it at the archive's instant, and its definition's
// X-TZINFO names ICU's version. Zones the database gives stay the
// database's, without its version where it does not say one.
TEST(EndToEndCalendarZones, AZoneTheDatabaseCannotGiveIsTakenByICUsRulesAndSaid) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string archive = dir.Path() + "/unreadable.olm";
    GenerateArchiveFromDescription(
        CalendarDescription(
            Event("MexicoCity", "America/Mexico_City", "2023-06-01T15:00:00", "2023-06-01T16:00:00", "") + ", " +
            Event("MexicoCityAgain", "America/Mexico_City", "2023-12-01T15:00:00", "2023-12-01T16:00:00", "") + ", " +
            Event("NewYork", "America/New_York", "2021-07-01T14:00:00", "2021-07-01T15:00:00", "")),
        archive);
    const std::string real = ReadFile("/usr/share/zoneinfo/America/Mexico_City");
    const struct {
        const char* name;
        const char* file;  // null: a folder; "absent": none
        std::string bytes;
    } cases[] = {
        {"cut", "file", real.substr(0, 100)},
        {"text", "file", "not a zone file\n"},
        {"empty", "file", ""},
        {"folder", nullptr, ""},
        {"absent", "absent", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string database = dir.Path() + "/zoneinfo-" + c.name;
        for (const char* zone : {"Etc/UTC", "America/New_York"}) {
            fs::create_directories(fs::path(database + "/" + zone).parent_path());
            fs::copy_file(std::string("/usr/share/zoneinfo/") + zone, database + "/" + zone);
        }
        const std::string mexico = database + "/America/Mexico_City";
        if (!c.file)
            fs::create_directories(mexico + "/Inside");
        else if (std::string(c.file) == "file")
            std::ofstream(mexico, std::ios::binary) << c.bytes;
        const std::string warning =
            std::string("WARNING : ") +
            (std::string(c.name) == "absent"
                 ? "Time zone \"America/Mexico_City\" is not in the machine's zone database (" + database + ")"
                 : "The zone database's file of the time zone \"America/Mexico_City\" (" + mexico +
                       ") cannot be read") +
            "; events in it were written by the zone rules built into ICU (" + ICUZoneDataVersion() +
            "), which may be older than the archive's events.";
        const MergedRun run = ConvertMerged(archive, "TZ=UTC TZDIR=" + ShellQuote(database), database,
                                            dir.Path() + "/out-" + c.name, dir.Path());
        EXPECT_EQ(1, CountOf(run.report, "\r\n" + warning + "\r\n")) << run.report;
        EXPECT_EQ(1, CountOf(run.report, "WARNING")) << run.report;
        EXPECT_EQ(1, CountOf(run.brief, warning + "\n")) << run.brief;
        EXPECT_NE(std::string::npos, run.brief.find("Total number of items processed:3\n")) << run.brief;
        EXPECT_EQ(
            "MexicoCity: America/Mexico_City | libical 2023-06-01 15:00, vobject 2023-06-01 15:00, zoneinfo "
            "none\n"
            "MexicoCityAgain: America/Mexico_City | libical 2023-12-01 15:00, vobject 2023-12-01 15:00, "
            "zoneinfo none\n"
            "NewYork: America/New_York | libical 2021-07-01 14:00, vobject 2021-07-01 14:00, zoneinfo "
            "2021-07-01 14:00\n"
            "definition America/Mexico_City: " +
                ICUZoneDataVersion() + "\ndefinition America/New_York: no X-TZINFO\n",
            run.placed);
    }
}

// Zone ids that no zone database holds ("PST", "IST", "US/Pacific-New")
// were written under those names by ICU's rules without a word, and IST as
// India's though Israel and Ireland use it too. Each is the zone ICU takes
// it as, under that zone's name, which readers going by the name know; an
// id only ICU knows ("SystemV/AST4") keeps its name with ICU's rules. Each
// is said once in a WARNING naming what it was taken as, however many
// events name it. Every reader of the file's definitions places every
// event at the archive's instant; the database's definitions name its
// version, ICU's its own.
TEST(EndToEndCalendarZones, IdsInNoZoneDatabaseAreTakenAsICUTakesThemAndSaid) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string archive = dir.Path() + "/aliases.olm";
    const struct {
        const char* summary;
        const char* zone;
        const char* start;  // in UTC; each event lasts an hour
    } events[] = {
        {"Pacific", "PST", "2021-07-01T16:00:00"},
        {"PacificWinter", "PST", "2021-12-01T17:00:00"},
        {"PacificNew", "US/Pacific-New", "2021-07-02T16:00:00"},
        {"India", "IST", "2021-07-01T04:30:00"},
        {"Atlantic", "SystemV/AST4", "2021-07-01T13:00:00"},
        {"NewYork", "America/New_York", "2021-07-01T14:00:00"},
    };
    std::string items;
    for (const auto& e : events) {
        std::string end = e.start;
        end[12] = static_cast<char>(end[12] + 1);  // no case starts at x9:00
        items += (items.empty() ? "" : ", ") + Event(e.summary, e.zone, e.start, end, "");
    }
    GenerateArchiveFromDescription(CalendarDescription(items), archive);
    std::string database = ReadFile("/usr/share/zoneinfo/tzdata.zi");
    database = database.substr(10, database.find('\n') - 10);  // "# version 2025b"
    const MergedRun run = ConvertMerged(archive, "TZ=UTC", "/usr/share/zoneinfo", dir.Path() + "/out", dir.Path());
    const std::string notHeld = "\" is not in the machine's zone database (/usr/share/zoneinfo); events in it were ";
    for (const std::string& warning :
         {"Time zone \"PST" + notHeld + "written in the zone ICU takes it as, \"America/Los_Angeles\".",
          "Time zone \"US/Pacific-New" + notHeld + "written in the zone ICU takes it as, \"America/Los_Angeles\".",
          "Time zone \"IST" + notHeld + "written in the zone ICU takes it as, \"Asia/Calcutta\".",
          "Time zone \"SystemV/AST4" + notHeld + "written by the zone rules built into ICU (" + ICUZoneDataVersion() +
              "), which may be older than the archive's events."}) {
        EXPECT_EQ(1, CountOf(run.report, "\r\nWARNING : " + warning + "\r\n")) << warning << "\n" << run.report;
        EXPECT_EQ(1, CountOf(run.brief, "WARNING : " + warning + "\n")) << warning << "\n" << run.brief;
    }
    EXPECT_EQ(4, CountOf(run.report, "WARNING")) << run.report;
    EXPECT_EQ(
        "Atlantic: SystemV/AST4 | libical 2021-07-01 13:00, vobject 2021-07-01 13:00, zoneinfo none\n"
        "India: Asia/Calcutta | libical 2021-07-01 04:30, vobject 2021-07-01 04:30, zoneinfo 2021-07-01 04:30\n"
        "NewYork: America/New_York | libical 2021-07-01 14:00, vobject 2021-07-01 14:00, zoneinfo 2021-07-01 14:00\n"
        "Pacific: America/Los_Angeles | libical 2021-07-01 16:00, vobject 2021-07-01 16:00, zoneinfo 2021-07-01 "
        "16:00\n"
        "PacificNew: America/Los_Angeles | libical 2021-07-02 16:00, vobject 2021-07-02 16:00, zoneinfo 2021-07-02 "
        "16:00\n"
        "PacificWinter: America/Los_Angeles | libical 2021-12-01 17:00, vobject 2021-12-01 17:00, zoneinfo "
        "2021-12-01 17:00\n"
        "definition America/Los_Angeles: " +
            database + "\ndefinition America/New_York: " + database + "\ndefinition Asia/Calcutta: " + database +
            "\ndefinition SystemV/AST4: " + ICUZoneDataVersion() + "\n",
        run.placed);
}
