// Zones end to end: every calendar file the outputs write defines each zone
// before the first event that names it, so that a reader that resolves a
// TZID where it meets it (Python's icalendar, khal) places every event
// right. The archive holds a weekly series written with +05:30 offsets and
// no zone element (a zone of its own, with a VTIMEZONE), one of its
// occurrences moved to +05:45 (another zone of its own, met only after the
// series) and a series of the archives' own form (UTC and a zone element);
// each file is read in a Python process of its own.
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
        SCOPED_TRACE(std::string(c.format) + c.options);
        const std::string out = dir.Path() + "/" + c.format + std::to_string(&c - cases);
        std::string brief;
        EXPECT_EQ(0, RunCommand("TZ=UTC " + ShellQuote(kVelquist) + " convert " + ShellQuote(archive) + " --format " +
                                    c.format + c.options + " --output " + ShellQuote(out) + " 2>&1",
                                brief))
            << brief;
        EXPECT_NE(std::string::npos, brief.find("Total number of items processed:3\n")) << brief;
        EXPECT_EQ(c.files, ReadEachCalendarFile(out + "/Converted Data/zones.olm/" + c.calendar, dir.Path()));
    }
}

}  // namespace
