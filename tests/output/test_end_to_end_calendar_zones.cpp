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
    return "{\"calendars\": [{\"path\": \"Local/Calendar/Calendar.xml\", \"items\": [" + series + ", " + moved + ", " +
           denver + "]}]}";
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
        "{\"calendars\": [{\"path\": \"Local/Calendar/Calendar.xml\", \"items\": [" +
            FridaySeries("Olson", "America/New_York", start, end) + ", " +
            FridaySeries("Windows", "(UTC-05:00) Eastern Time (US & Canada)", start, end) + ", " +
            FridaySeries("Unknown", "Mars/Olympus", start, end) + ", " +
            FridaySeries("Offset", "Mars/Olympus", "2021-03-05T09:00:00-05:00", "2021-03-05T10:00:00-05:00") + "]}]}",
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
        "{\"calendars\": [{\"path\": \"Local/Calendar/Calendar.xml\", \"items\": [" +
            denver("Recent", "2021-03-03T16:00:00", "2021-03-03T17:00:00", "2021-03-03T07:00:00") + ", " +
            denver("Old", "1965-07-07T15:00:00", "1965-07-07T16:00:00", "1965-07-07T06:00:00") + ", " +
            denver("Older", "1920-01-07T16:00:00", "1920-01-07T17:00:00", "1920-01-07T07:00:00") + "]}]}",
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
// icalendar) or by the zone's id. A zone defined from the year before its
// event once left a Moscow event of 2013 and a New York one of 1945 outside
// its rules (an hour late by the file's own zone); two Sydney events at the
// two 02:30s of 4 April 2021 were both written 02:30, one of them an hour
// off in every reader. A series keeps its zone across the clock change, a
// series that starts at a repeated 02:30 starts at its own instant, an
// occurrence moved to a repeated hour keeps its series' recurrence id, and
// one moved to before its series widens the zone its series' file defines.
// Zones of no place ("Etc/Unknown", "Factory") are UTC, with a WARNING.
TEST(EndToEndCalendarZones, EveryReaderPlacesEachEventAtTheArchivesInstant) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    const auto event = [](const std::string& summary, const std::string& zone, const std::string& start,
                          const std::string& end, const std::string& more) {
        return "{" + Field("OPFCalendarEventCopySummary", summary) + ", " +
               Field("OPFCalendarEventCopyUUID", summary.substr(0, summary.find('-'))) + ", " +
               Field("OPFCalendarEventCopyStartTime", start) + ", " + Field("OPFCalendarEventCopyEndTime", end) + ", " +
               Field("OPFCalendarEventCopyTimeZone", zone) + more + "}";
    };
    const auto daily = [](const std::string& seriesStart, int count) {
        return ", " + Field("OPFCalendarEventIsRecurring", "1") + ", \"OPFCalendarEventCopyRecurrence\": {" +
               Field("OPFRecurrenceCopyStartDate", seriesStart) + ", " + Field("OPFRecurrenceIsNumbered", "1") + ", " +
               Field("OPFRecurrenceGetOccurenceCount", std::to_string(count)) + ", \"OPFRecurrencePattern\": {" +
               Field("OPFRecurrencePatternType", "OPFRecurrencePatternDaily") + "}}";
    };
    const std::string sydney = "(UTC+10:00) Canberra, Melbourne, Sydney";
    const struct {
        std::string item;
        const char* placed;  // as kPlaceByOwnZonesAndById says it
    } cases[] = {
        {event("Moscow", "Europe/Moscow", "2013-07-15T08:00:00", "2013-07-15T09:00:00", ""),
         "Moscow: 2013-07-15 08:00 (60 min)"},
        {event("NewYork", "(UTC-05:00) Eastern Time (US & Canada)", "1945-07-01T14:00:00", "1945-07-01T15:00:00", ""),
         "NewYork: 1945-07-01 14:00 (60 min)"},
        {event("SydneyFirst", sydney, "2021-04-03T15:30:00", "2021-04-03T16:00:00", ""),
         "SydneyFirst: 2021-04-03 15:30 (30 min)"},
        {event("SydneySecond", "Australia/Sydney", "2021-04-03T16:30:00", "2021-04-03T17:00:00", ""),
         "SydneySecond: 2021-04-03 16:30 (30 min)"},
        // Written with an offset of its own: 02:30 is skipped in Sydney that
        // night; the instant is 03:30 there.
        {event("Skipped", "Australia/Sydney", "2021-10-03T02:30:00+10:00", "2021-10-03T03:30:00+10:00", ""),
         "Skipped: 2021-10-02 16:30 (60 min)"},
        // Daily at 09:00 in Sydney from 2 April, across the change.
        {event("Across", sydney, "2021-04-01T22:00:00", "2021-04-01T23:00:00", daily("2021-04-01T13:00:00", 4)),
         "Across: 2021-04-01 22:00, 2021-04-02 22:00, 2021-04-03 23:00, 2021-04-04 23:00 (60 min)"},
        // Its 4 April occurrence moved to the second 02:30 that day.
        {event("Across-moved", sydney, "2021-04-03T16:30:00", "2021-04-03T17:30:00",
               ", " + Field("OPFCalendarEventCopyRecurrenceId", "2021-04-03T23:00:00")),
         "Across-moved@ 2021-04-03 23:00: 2021-04-03 16:30 (60 min)"},
        // Its 3 April occurrence moved a month before the series: in the
        // series' file, whose zone is then defined from that month on.
        {event("Across-early", sydney, "2021-03-01T22:00:00", "2021-03-01T23:00:00",
               ", " + Field("OPFCalendarEventCopyRecurrenceId", "2021-04-02T22:00:00")),
         "Across-early@ 2021-04-02 22:00: 2021-03-01 22:00 (60 min)"},
        // Daily at 02:30 from the first and from the second 02:30 of 4 April.
        {event("RepeatedFirst", sydney, "2021-04-03T15:30:00", "2021-04-03T16:00:00", daily("2021-04-03T13:00:00", 3)),
         "RepeatedFirst: 2021-04-03 15:30, 2021-04-04 16:30, 2021-04-05 16:30 (30 min)"},
        {event("RepeatedSecond", sydney, "2021-04-03T16:30:00", "2021-04-03T17:00:00", daily("2021-04-03T13:00:00", 3)),
         "RepeatedSecond: 2021-04-03 16:30, 2021-04-04 16:30, 2021-04-05 16:30 (30 min)"},
        {event("Factory", "Factory", "2021-04-03T15:30:00", "2021-04-03T16:30:00", ""),
         "Factory: 2021-04-03 15:30 (60 min)"},
        {event("Unknown", "Etc/Unknown", "2021-04-03T15:30:00", "2021-04-03T16:30:00", ""),
         "Unknown: 2021-04-03 15:30 (60 min)"},
    };
    std::string items, expected;
    std::vector<std::string> lines;
    for (const auto& c : cases) {
        items += (items.empty() ? "" : ", ") + c.item;
        lines.push_back(std::string(c.placed) + "\n");
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) expected += line;
    TempDir dir;
    const std::string archive = dir.Path() + "/instants.olm";
    GenerateArchiveFromDescription(
        "{\"calendars\": [{\"path\": \"Local/Calendar/Calendar.xml\", \"items\": [" + items + "]}]}", archive);
    for (const CalendarLayout& layout : kCalendarLayouts) {
        for (const char* machine : {"UTC", "Australia/Sydney"}) {
            SCOPED_TRACE(std::string(layout.name) + " " + machine);
            const CalendarLayoutRun run = ConvertIntoLayout(
                archive, layout, machine, dir.Path() + "/" + layout.name + "-" + std::string(machine).substr(0, 3));
            EXPECT_EQ(expected, PlaceEventsOfEachFile(run.calendar, dir.Path()));
            const std::string& report = run.report;
            for (const char* zone : {"Factory", "Etc/Unknown"})
                EXPECT_EQ(1, CountOf(report, std::string("\r\nWARNING : Time zone \"") + zone +
                                                 "\" is not a zone the converter knows; the event was written in UTC. "
                                                 "Item: Calendar Event | Subject : "))
                    << zone << "\n"
                    << report;
        }
    }
}
