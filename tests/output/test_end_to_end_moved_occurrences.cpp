// Moved occurrences end to end: a generator archive holding two weekly
// series, each with one occurrence moved to another day (one of them before
// its series in the document), and a moved occurrence whose series is not in
// the archive, converted by the command-line tool under several machine
// zones; then one meeting in two accounts, a series twice in one folder and
// one occurrence moved twice. Each calendar file is read on its own, as a
// CalDAV server or an importer that takes one object per file reads it, by
// icalendar and recurring_ical_events.
#include <fstream>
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

// Every event below is Mountain time's, as the archive says (UTC dates and
// the zone's name); more adds fields, each after ", ".
std::string Event(const std::string& summary, const std::string& uid, const std::string& start, const std::string& end,
                  const std::string& more) {
    return "{" + Field("OPFCalendarEventCopySummary", summary) + ", " + Field("OPFCalendarEventCopyUUID", uid) + ", " +
           Field("OPFCalendarEventCopyStartTime", start) + ", " + Field("OPFCalendarEventCopyEndTime", end) + ", " +
           Field("OPFCalendarEventCopyTimeZone", "(UTC-07:00) Mountain Time (US & Canada)") + more + "}";
}

// Four Wednesdays from 2021-03-03, 09:00-10:00 local.
std::string WeeklySeries(const std::string& summary, const std::string& uid) {
    return Event(summary, uid, "2021-03-03T16:00:00", "2021-03-03T17:00:00",
                 ", " + Field("OPFCalendarEventIsRecurring", "1") + ", \"OPFCalendarEventCopyRecurrence\": {" +
                     Field("OPFRecurrenceCopyStartDate", "2021-03-03T07:00:00") + ", " +
                     Field("OPFRecurrenceIsNumbered", "1") + ", " + Field("OPFRecurrenceGetOccurenceCount", "4") +
                     ", \"OPFRecurrencePattern\": {" + Field("OPFRecurrencePatternType", "OPFRecurrencePatternWeekly") +
                     ", " + Field("OPFRecurrencePatternInterval", "1") + ", \"OPFRecurrencePatternDaysOfWeek\": {" +
                     Field("wednesday", "1") + "}}}");
}

// The occurrence of the series uid that began at recurrenceId, moved to
// start; modified then when given.
std::string MovedOccurrence(const std::string& summary, const std::string& uid, const std::string& recurrenceId,
                            const std::string& start, const std::string& end, const std::string& modified = "") {
    return Event(summary, uid, start, end,
                 ", " + Field("OPFCalendarEventCopyRecurrenceId", recurrenceId) +
                     (modified.empty() ? "" : ", " + Field("OPFCalendarEventCopyModDate", modified)));
}

// A calendar document of the events given, in that order.
std::string CalendarDocument(const std::string& path, const std::vector<std::string>& events) {
    std::string items;
    for (const std::string& event : events) items += (items.empty() ? "" : ",\n ") + event;
    return "{\"path\": \"" + path + "\", \"items\": [" + items + "]}";
}

// In document order: "Moved first" (Review's 2021-03-10 moved to the 11th)
// before its series, "Review", "Weekly", "Moved" (Weekly's 2021-03-17, in
// daylight time, moved to the 18th), "Orphan" (of a series not there).
std::string ArchiveDescription() {
    const std::vector<std::string> events = {
        MovedOccurrence("Moved first", "series-review", "2021-03-10T16:00:00", "2021-03-11T18:00:00",
                        "2021-03-11T19:00:00"),
        WeeklySeries("Review", "series-review"), WeeklySeries("Weekly", "series-weekly"),
        MovedOccurrence("Moved", "series-weekly", "2021-03-17T15:00:00", "2021-03-18T20:00:00", "2021-03-18T21:00:00"),
        MovedOccurrence("Orphan", "series-absent", "2021-03-17T15:00:00", "2021-03-19T20:00:00",
                        "2021-03-19T21:00:00")};
    return "{\"calendars\": [" + CalendarDocument("Local/Calendar/Calendar.xml", events) + "]}";
}

int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// Every file's events, read by icalendar, as a CalDAV server that keeps
// one object per UID takes them (Radicale refuses a second main component
// of one UID): the UID each event has, in order, and the UIDs with more
// than one main component or more than one occurrence of a recurrence id.
const char kUIDsOfEachFile[] = R"PY(
import collections, sys
import icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
main, moved, uids = collections.Counter(), collections.Counter(), []
for e in cal.walk('VEVENT'):
    uid = str(e['UID'])
    uids.append('%s=%s' % (e['SUMMARY'], uid))
    if 'RECURRENCE-ID' in e:
        moved[(uid, e.decoded('RECURRENCE-ID'))] += 1
    else:
        main[uid] += 1
twice = ['%s twice' % u for u, n in main.items() if n > 1] + ['%s %s twice' % k for k, n in moved.items() if n > 1]
print('%s: %s | %s' % (sys.argv[2], ', '.join(uids), '; '.join(twice) or 'one series per UID'))
)PY";

std::string UIDsOfEachFile(const std::string& folder, const std::string& scratch) {
    return RunOnEachFile(folder, scratch, "uids_of_each_file.py", kUIDsOfEachFile);
}

// The UID of each file's events that UIDsOfEachFile gives, in the order of
// the paths, each file's after " | ".
std::string EventUIDsInFileOrder(const std::string& files) {
    std::string uids;
    for (std::size_t at = 0, end; (end = files.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = files.substr(at, end - at);
        uids += (uids.empty() ? "" : " | ") + line.substr(line.find(": ") + 2, line.find(" | ") - line.find(": ") - 2);
    }
    return uids;
}

// Paths below the calendar folder shown short.
std::string ShortPaths(std::string files) {
    for (const auto& place : {std::make_pair(std::string("On My Computer/Calendar/Calendar/"), "LOCAL/"),
                              std::make_pair(std::string("me@example.com/Calendar/Calendar/"), "ACCOUNT/")})
        for (std::size_t at = files.find(place.first); at != std::string::npos; at = files.find(place.first))
            files.replace(at, place.first.size(), place.second);
    return files;
}

// The occurrence of the series uid on its third Wednesday, 17 March,
// moved to the day given; modified then when given.
std::string MovedFromThe17th(const std::string& summary, const std::string& uid, const std::string& day,
                             const std::string& modified) {
    return MovedOccurrence(summary, uid, "2021-03-17T15:00:00", "2021-03-" + day + "T20:00:00",
                           "2021-03-" + day + "T21:00:00", modified);
}

// The report line of "Moved first" (modified 1 March) left out for "Moved
// last" (modified 5 March), two occurrences of one recurrence id.
const char kMovedFirstLeftOut[] =
    "WARNING : This moved occurrence was left out: its series' file holds one "
    "occurrence per recurrence id, and of the two with the recurrence id 20210317T090000 "
    "(America/Denver) the one modified last was kept (this one: modified Mon, 01 Mar "
    "2021 10:00:00 +0000; the one kept: modified Fri, 05 Mar 2021 10:00:00 +0000, "
    "Calendar Event | Subject : Moved last | Start Date : ";

// Converts archive by the command-line tool under the machine zone given,
// with the arguments given (format and options), into out; the run must
// succeed having written items items. The report must hold each of
// warnings (each a line's beginning) once and no other WARNING line.
void ConvertUnder(const std::string& zone, const std::string& archive, const std::string& arguments,
                  const std::string& out, int items, const std::vector<std::string>& warnings) {
    std::string brief;
    EXPECT_EQ(0, RunCommand("TZ=" + zone + " " + ShellQuote(kVelquist) + " convert " + ShellQuote(archive) + " " +
                                arguments + " --output " + ShellQuote(out) + " 2>&1",
                            brief))
        << brief;
    EXPECT_EQ(1, CountOf(brief, "Total number of items processed:" + std::to_string(items) + "\n")) << brief;
    const std::string report = ReadFile(out + "/Converted Data/Detailed Conversion Report.txt");
    EXPECT_EQ(static_cast<int>(warnings.size()), CountOf(report, "\r\nWARNING : ")) << report;
    for (const std::string& warning : warnings) EXPECT_EQ(1, CountOf(report, "\r\n" + warning)) << warning;
}

class EndToEndMovedOccurrences : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
        archive = dir.Path() + "/moved.olm";
        GenerateArchiveFromDescription(ArchiveDescription(), archive);
    }

    // Converts the archive under the machine zone given; out gets the output
    // folder, and the run must have written all five events.
    void Convert(const std::string& zone, const std::string& format, std::string& out) {
        out = dir.Path() + "/" + format + "-" + zone.substr(0, zone.find('/'));
        std::string brief;
        EXPECT_EQ(0, RunCommand("TZ=" + zone + " " + ShellQuote(kVelquist) + " convert " + ShellQuote(archive) +
                                    " --format " + format + " --output " + ShellQuote(out) + " 2>&1",
                                brief))
            << brief;
        EXPECT_EQ(1, CountOf(brief, "Total number of items processed:5\n")) << brief;
        const std::string report = ReadFile(out + "/Converted Data/Detailed Conversion Report.txt");
        EXPECT_EQ(1, CountOf(report, "\r\nProcessed Item Count: 5\r\n")) << report;
        for (const char* subject : {"Moved first", "Review", "Weekly", "Moved", "Orphan"})
            EXPECT_EQ(1, CountOf(report, std::string("Calendar Event\r\nSubject : ") + subject + "\r\n")) << subject;
    }

    TempDir dir;
    std::string archive;
};

// One file per event, but a moved occurrence goes into its series' file,
// after the series, also when it comes first; the occurrence shows at its
// new time and no more at its old one; the orphan keeps its own file.
TEST_F(EndToEndMovedOccurrences, EachMovedOccurrenceIsInItsSeriesFile) {
    const std::string expected =
        "Orphan_5.ics: Orphan@ (no main component) | 03-19 20:00 Orphan\n"
        "Review_2.ics: Review, Moved first@ | "
        "03-03 16:00 Review, 03-11 18:00 Moved first, 03-17 15:00 Review, 03-24 15:00 Review\n"
        "Weekly_3.ics: Weekly, Moved@ | 03-03 16:00 Weekly, 03-10 16:00 Weekly, 03-18 20:00 Moved, 03-24 15:00 "
        "Weekly\n";
    const std::string calendar = "/Converted Data/moved.olm/Calendar/On My Computer/Calendar/Calendar";
    for (const char* zone : {"UTC", "America/Denver", "Australia/Sydney", "Pacific/Kiritimati"}) {
        for (const char* format : {"eml", "mbox"}) {
            SCOPED_TRACE(std::string(format) + " " + zone);
            std::string out;
            Convert(zone, format, out);
            // Nothing else is left: neither the file the first occurrence had
            // while it waited for its series nor a copy of a series' file.
            EXPECT_EQ((std::vector<std::string>{"Orphan_5.ics", "Review_2.ics", "Weekly_3.ics"}),
                      ListFiles(out + calendar));
            EXPECT_EQ(expected, ReadEachCalendarFile(out + calendar, dir.Path()));
        }
    }
}

// The merged calendar of Apple Mail output already holds every event in one
// file; the Entourage package keeps one file per event.
TEST_F(EndToEndMovedOccurrences, MergedCalendarAndEntouragePackageKeepTheirLayout) {
    std::string out;
    Convert("America/Denver", "apple-mail", out);
    EXPECT_EQ(
        "Calendar.ics: Moved first@, Review, Weekly, Moved@, Orphan@ | 03-03 16:00 Review, 03-03 16:00 Weekly, "
        "03-10 16:00 Weekly, 03-11 18:00 Moved first, 03-17 15:00 Review, 03-18 20:00 Moved, 03-19 20:00 Orphan, "
        "03-24 15:00 Review, 03-24 15:00 Weekly\n",
        ReadEachCalendarFile(out + "/Converted Data/moved.olm/Calendar", dir.Path()));

    Convert("America/Denver", "entourage", out);
    EXPECT_EQ(
        "OUTLOOKEXPORTEDCAL0000000A: Moved first@ (no main component) | 03-11 18:00 Moved first\n"
        "OUTLOOKEXPORTEDCAL0000000B: Review | 03-03 16:00 Review, 03-10 16:00 Review, 03-17 15:00 Review, "
        "03-24 15:00 Review\n"
        "OUTLOOKEXPORTEDCAL0000000C: Weekly | 03-03 16:00 Weekly, 03-10 16:00 Weekly, 03-17 15:00 Weekly, "
        "03-24 15:00 Weekly\n"
        "OUTLOOKEXPORTEDCAL0000000D: Moved@ (no main component) | 03-18 20:00 Moved\n"
        "OUTLOOKEXPORTEDCAL0000000E: Orphan@ (no main component) | 03-19 20:00 Orphan\n",
        ReadEachCalendarFile(out + "/Converted Data/moved.olm/Converted Entourage Archive.rge/Calendar", dir.Path()));
}

// The same meeting (one UID) in two accounts, a series twice in one folder,
// and one occurrence moved twice: each folder's series file gets that
// folder's occurrences, each copy its own, and a file holds one occurrence
// per recurrence id, the one modified last, the other named in a WARNING
// line; every event stays counted as written. The Entourage package, whose
// one folder of files takes every account's events, settles them alike:
// the one left out leaves no file behind, under a UID that a later copy of
// its series would take.
TEST(EndToEndMovedOccurrencesPerFolder, EachSeriesTakesItsOwnOccurrencesOnceEach) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string local = "Local/Calendar/Calendar.xml";
    const std::string account = "Accounts/me@example.com/Calendar/Calendar.xml";
    // Each occurrence is the series' third Wednesday, 17 March, moved.
    const auto moved = MovedFromThe17th;
    const std::string weeks = "03-03 16:00 Weekly, 03-10 16:00 Weekly, ";
    const std::string lastWeek = ", 03-24 15:00 Weekly";
    const char* const leftOut = kMovedFirstLeftOut;
    // The line of a second copy of the series uid, "Weekly".
    const auto secondCopy = [](const std::string& uid) {
        return "WARNING : This series is another copy of one its calendar folder already holds under its UID \"" + uid +
               "\"; it was written under the UID \"" + uid +
               "-2\" of its own, with its moved occurrences. Item: Calendar Event | Subject : Weekly | ";
    };
    const struct {
        const char* name;
        std::vector<std::string> documents;
        std::string files;
        int events;
        std::vector<std::string> warnings;  // each a line's beginning
        // In the Entourage package, whose Calendar/ holds every folder's
        // events a file each: each file's UID, in the order of the paths,
        // and the WARNING lines.
        std::string entourage;
        std::vector<std::string> entourageWarnings;
    } cases[] = {
        {"one meeting in two accounts",
         {CalendarDocument(local, {WeeklySeries("Weekly", "meeting"), moved("Moved here", "meeting", "18", "")}),
          CalendarDocument(account, {WeeklySeries("Weekly", "meeting"), moved("Moved there", "meeting", "19", "")})},
         "LOCAL/Weekly_1.ics: Weekly, Moved here@ | " + weeks + "03-18 20:00 Moved here" + lastWeek + "\n" +
             "ACCOUNT/Weekly_1.ics: Weekly, Moved there@ | " + weeks + "03-19 20:00 Moved there" + lastWeek + "\n",
         4,
         {},
         "Weekly=meeting | Moved here=meeting | Weekly=meeting-2 | Moved there=meeting-2",
         {secondCopy("meeting")}},
        {"a series twice in one folder",
         {CalendarDocument(local, {WeeklySeries("Weekly", "copied"), WeeklySeries("Weekly", "copied"),
                                   moved("Moved", "copied", "18", ""), moved("Moved too", "copied", "19", "")})},
         "LOCAL/Weekly_1.ics: Weekly, Moved@ | " + weeks + "03-18 20:00 Moved" + lastWeek + "\n" +
             "LOCAL/Weekly_2.ics: Weekly, Moved too@ | " + weeks + "03-19 20:00 Moved too" + lastWeek + "\n",
         4,
         {secondCopy("copied")},
         "Weekly=copied | Weekly=copied-2 | Moved=copied | Moved too=copied-2",
         {secondCopy("copied")}},
        {"one occurrence moved twice, after its series",
         {CalendarDocument(local,
                           {WeeklySeries("Weekly", "twice"), moved("Moved last", "twice", "18", "2021-03-05T10:00:00"),
                            moved("Moved first", "twice", "19", "2021-03-01T10:00:00")})},
         "LOCAL/Weekly_1.ics: Weekly, Moved last@ | " + weeks + "03-18 20:00 Moved last" + lastWeek + "\n",
         3,
         {leftOut},
         "Weekly=twice | Moved last=twice",
         {leftOut}},
        {"one occurrence moved twice, before its series",
         {CalendarDocument(
             local, {moved("Moved first", "twice", "19", "2021-03-01T10:00:00"),
                     moved("Moved last", "twice", "18", "2021-03-05T10:00:00"), WeeklySeries("Weekly", "twice")})},
         "LOCAL/Weekly_3.ics: Weekly, Moved last@ | " + weeks + "03-18 20:00 Moved last" + lastWeek + "\n",
         3,
         {leftOut},
         "Moved last=twice | Weekly=twice",
         {leftOut}},
        {"one occurrence moved twice, and its series in another account",
         {CalendarDocument(local,
                           {WeeklySeries("Weekly", "twice"), moved("Moved last", "twice", "18", "2021-03-05T10:00:00"),
                            moved("Moved first", "twice", "19", "2021-03-01T10:00:00")}),
          CalendarDocument(account, {WeeklySeries("Weekly", "twice")})},
         "LOCAL/Weekly_1.ics: Weekly, Moved last@ | " + weeks + "03-18 20:00 Moved last" + lastWeek + "\n" +
             "ACCOUNT/Weekly_1.ics: Weekly | " + weeks + "03-17 15:00 Weekly" + lastWeek + "\n",
         4,
         {leftOut},
         "Weekly=twice | Moved last=twice | Weekly=twice-2",
         {leftOut, secondCopy("twice")}},
    };
    for (const auto& c : cases) {
        std::string documents;
        for (const std::string& document : c.documents) documents += (documents.empty() ? "" : ", ") + document;
        const std::string archive = dir.Path() + "/moved.olm";
        GenerateArchiveFromDescription("{\"calendars\": [" + documents + "]}", archive);
        for (const char* format : {"eml", "mbox"}) {
            SCOPED_TRACE(std::string(c.name) + " " + format);
            const std::string out = dir.Path() + "/" + format + "-" + std::to_string(&c - cases);
            // MBOX output writes its calendars as EML output does: each under
            // a machine zone of its own.
            ConvertUnder(std::string(format) == "eml" ? "UTC" : "Australia/Sydney", archive,
                         std::string("--format ") + format, out, c.events, c.warnings);
            EXPECT_EQ(c.files,
                      ShortPaths(ReadEachCalendarFile(out + "/Converted Data/moved.olm/Calendar", dir.Path())));
        }
        SCOPED_TRACE(std::string(c.name) + " entourage");
        const std::string out = dir.Path() + "/entourage-" + std::to_string(&c - cases);
        ConvertUnder("UTC", archive, "--format entourage", out, c.events, c.entourageWarnings);
        const std::string files =
            UIDsOfEachFile(out + "/Converted Data/moved.olm/Converted Entourage Archive.rge/Calendar", dir.Path());
        EXPECT_EQ(c.entourage, EventUIDsInFileOrder(files)) << files;
    }
}

}  // namespace

// A merged calendar holds one series per UID and one occurrence per
// recurrence id of it: a second copy of a series (another account's in
// Apple Mail's one calendar, a second in one folder) is written under a UID
// of its own, the same on every run, with its own moved occurrences; a
// moved occurrence whose series its folder lacks, while the file holds
// another folder's, gets one too; of two occurrences of one recurrence id
// of one copy, the one modified last stays. The report names each. Read
// by icalendar and recurring_ical_events under two machine zones.
TEST(EndToEndMergedCalendars, EachFileHoldsOneSeriesPerUIDAndOneOccurrencePerRecurrenceId) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const auto moved = MovedFromThe17th;
    const std::string archive = dir.Path() + "/merged.olm";
    GenerateArchiveFromDescription(
        "{\"calendars\": [" +
            CalendarDocument("Local/Calendar/Calendar.xml",
                             {moved("Moved first", "twice", "19", "2021-03-01T10:00:00"),
                              WeeklySeries("Weekly", "meeting"), moved("Moved here", "meeting", "18", ""),
                              WeeklySeries("Twice", "twice"), moved("Moved last", "twice", "18", "2021-03-05T10:00:00"),
                              WeeklySeries("Copy", "copied"), WeeklySeries("Copy", "copied"),
                              moved("Copy moved", "copied", "18", ""), moved("Copy moved too", "copied", "19", "")}) +
            ", " +
            CalendarDocument("Accounts/me@example.com/Calendar/Calendar.xml",
                             {WeeklySeries("Weekly", "meeting"), moved("Moved there", "meeting", "19", ""),
                              moved("Orphan", "twice", "22", "")}) +
            "]}",
        archive);

    // Each copy without the occurrence it moved, with its move: the two
    // copies of "copied" and of "meeting" each their own.
    const std::string local = "Weekly, Moved here@, Twice, Moved last@, Copy, Copy, Copy moved@, Copy moved too@";
    const std::string localDays =
        "03-03 16:00 Copy, 03-03 16:00 Copy, 03-03 16:00 Twice, 03-03 16:00 Weekly, 03-10 16:00 Copy, "
        "03-10 16:00 Copy, 03-10 16:00 Twice, 03-10 16:00 Weekly, 03-18 20:00 Copy moved, 03-18 20:00 Moved here, "
        "03-18 20:00 Moved last, 03-19 20:00 Copy moved too, 03-24 15:00 Copy, 03-24 15:00 Copy, 03-24 15:00 Twice, "
        "03-24 15:00 Weekly";
    const std::string localUIDs =
        "Weekly=meeting, Moved here=meeting, Twice=twice, Moved last=twice, Copy=copied, Copy=copied-2, "
        "Copy moved=copied, Copy moved too=copied-2";
    const char* const leftOut = kMovedFirstLeftOut;
    const char* const secondCopy =
        "WARNING : This series is another copy of one the calendar file already holds under its UID \"copied\"; it "
        "was written under the UID \"copied-2\" of its own, with its moved occurrences. Item: Calendar Event | "
        "Subject : Copy | ";
    const struct {
        const char* format;
        const char* options;
        std::string files;
        std::string uids;
        std::vector<std::string> warnings;  // each a line's beginning
    } cases[] = {
        {"eml",
         " --merge-calendar",
         "LOCAL/Calendar.ics: " + local + " | " + localDays +
             "\nACCOUNT/Calendar.ics: Weekly, Moved there@, Orphan@ | 03-03 16:00 Weekly, 03-10 16:00 Weekly, "
             "03-19 20:00 Moved there, 03-22 20:00 Orphan, 03-24 15:00 Weekly\n",
         "LOCAL/Calendar.ics: " + localUIDs +
             " | one series per UID\nACCOUNT/Calendar.ics: Weekly=meeting, Moved there=meeting, Orphan=twice | one "
             "series per UID\n",
         {leftOut, secondCopy}},
        {"apple-mail",
         "",
         "Calendar.ics: " + local +
             ", Weekly, Moved there@, Orphan@ | 03-03 16:00 Copy, 03-03 16:00 Copy, 03-03 16:00 Twice, "
             "03-03 16:00 Weekly, 03-03 16:00 Weekly, 03-10 16:00 Copy, 03-10 16:00 Copy, 03-10 16:00 Twice, "
             "03-10 16:00 Weekly, 03-10 16:00 Weekly, 03-18 20:00 Copy moved, 03-18 20:00 Moved here, "
             "03-18 20:00 Moved last, 03-19 20:00 Copy moved too, 03-19 20:00 Moved there, 03-22 20:00 Orphan, "
             "03-24 15:00 Copy, 03-24 15:00 Copy, 03-24 15:00 Twice, 03-24 15:00 Weekly, 03-24 15:00 Weekly\n",
         "Calendar.ics: " + localUIDs +
             ", Weekly=meeting-2, Moved there=meeting-2, Orphan=twice-2 | one series per UID\n",
         {leftOut, secondCopy,
          "WARNING : This series is another copy of one the calendar file already holds under its UID \"meeting\"; "
          "it was written under the UID \"meeting-2\" of its own, with its moved occurrences. Item: Calendar Event | "
          "Subject : Weekly | ",
          "WARNING : This moved occurrence's series is not in its folder, and the calendar file holds another copy of "
          "a series under its UID \"twice\"; it was written under the UID \"twice-2\" of its own. Item: Calendar "
          "Event | Subject : Orphan | "}},
    };
    for (const auto& c : cases) {
        for (const char* zone : {"UTC", "Australia/Sydney"}) {
            // MBOX output writes its calendars as EML output does.
            const std::string format = std::string(c.format) == "eml" && std::string(zone) != "UTC" ? "mbox" : c.format;
            SCOPED_TRACE(format + " " + zone);
            const std::string out = dir.Path() + "/" + format + "-" + std::string(zone).substr(0, 3);
            ConvertUnder(zone, archive, "--format " + format + c.options, out, 12, c.warnings);
            const std::string calendar = out + "/Converted Data/merged.olm/Calendar";
            EXPECT_EQ(c.files, ShortPaths(ReadEachCalendarFile(calendar, dir.Path())));
            EXPECT_EQ(c.uids, ShortPaths(UIDsOfEachFile(calendar, dir.Path())));
        }
    }
}

// An occurrence whose recurrence id is no date cannot be placed in its
// series: it is an event of its own under a UID of its own, derived from
// its series' and its start, in its own file and in a merged calendar
// alike, never a second series of its series' UID; the report says so.
TEST(EndToEndMergedCalendars, AnOccurrenceWhoseRecurrenceIdIsNoDateHasAUIDOfItsOwn) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string archive = dir.Path() + "/lost.olm";
    GenerateArchiveFromDescription(
        "{\"calendars\": [" +
            CalendarDocument(
                "Local/Calendar/Calendar.xml",
                {WeeklySeries("Weekly", "meeting"),
                 MovedOccurrence("Lost", "meeting", "2021-03-17T1", "2021-03-18T20:00:00", "2021-03-18T21:00:00")}) +
            "]}",
        archive);
    const std::string series = "03-03 16:00 Weekly, 03-10 16:00 Weekly, 03-17 15:00 Weekly, 03-24 15:00 Weekly";
    const std::string lost = "meeting-20210318T200000Z";
    const struct {
        const char* format;
        const char* options;
        std::string files;
        std::string uids;
    } cases[] = {
        {"eml", "", "LOCAL/Lost_2.ics: Lost | 03-18 20:00 Lost\nLOCAL/Weekly_1.ics: Weekly | " + series + "\n",
         "LOCAL/Lost_2.ics: Lost=" + lost +
             " | one series per UID\nLOCAL/Weekly_1.ics: Weekly=meeting | one series "
             "per UID\n"},
        {"eml", " --merge-calendar",
         "LOCAL/Calendar.ics: Weekly, Lost | 03-03 16:00 Weekly, 03-10 16:00 Weekly, 03-17 15:00 Weekly, "
         "03-18 20:00 Lost, 03-24 15:00 Weekly\n",
         "LOCAL/Calendar.ics: Weekly=meeting, Lost=" + lost + " | one series per UID\n"},
    };
    for (const auto& c : cases) {
        for (const char* zone : {"UTC", "Australia/Sydney"}) {
            SCOPED_TRACE(std::string(c.format) + c.options + " " + zone);
            const std::string out =
                dir.Path() + "/" + c.format + std::to_string(&c - cases) + "-" + std::string(zone).substr(0, 3);
            ConvertUnder(zone, archive, std::string("--format ") + c.format + c.options, out, 2,
                         {"WARNING : Recurrence id \"2021-03-17T1\" is not a valid date; the occurrence was written as "
                          "an event of its own, under the UID \"" +
                          lost + "\". Item: Calendar Event | Subject : Lost | "});
            const std::string calendar = out + "/Converted Data/lost.olm/Calendar";
            EXPECT_EQ(c.files, ShortPaths(ReadEachCalendarFile(calendar, dir.Path())));
            EXPECT_EQ(c.uids, ShortPaths(UIDsOfEachFile(calendar, dir.Path())));
        }
    }
}

// The per-event layouts hold one series per UID in each folder, as a
// CalDAV collection takes them (Radicale refuses a second object of one
// UID, vdirsyncer the whole folder): a series three times in one folder
// gives each copy after the first a UID of its own, derived as the merged
// calendars derive it, with its moved occurrences, and a WARNING line; no
// derived UID takes one the archive holds, whether an event that comes
// later has it ("copied-2") or an occurrence whose recurrence id is no date
// would be given it beside a real event of that UID (two such occurrences
// of one start, and an event "lost-20210311T180000Z").
TEST(EndToEndPerEventCalendars, EachFolderHoldsOneSeriesPerUID) {
    ASSERT_TRUE(fs::exists(kVelquist)) << "build the velquist target first";
    TempDir dir;
    const std::string archive = dir.Path() + "/uids.olm";
    const auto moved = MovedFromThe17th;
    const auto unplaced = [](const std::string& summary) {
        return MovedOccurrence(summary, "lost", "2021-03-17T1", "2021-03-11T18:00:00", "2021-03-11T19:00:00");
    };
    GenerateArchiveFromDescription(
        "{\"calendars\": [" +
            CalendarDocument("Local/Calendar/Calendar.xml",
                             {moved("Moved first", "copied", "18", ""), WeeklySeries("Copy", "copied"),
                              WeeklySeries("Copy", "copied"), moved("Moved too", "copied", "19", ""),
                              WeeklySeries("Copy", "copied"), unplaced("Lost"), unplaced("Lost too"),
                              WeeklySeries("Real", "copied-2"), WeeklySeries("Real lost", "lost-20210311T180000Z")}) +
            "]}",
        archive);
    // Each UID once as a series (or an event) and the moved occurrences
    // under the UID of the copy they joined, in the order of the paths.
    const std::string perFile =
        "Copy=copied, Moved first=copied | Copy=copied-3, Moved too=copied-3 | Copy=copied-4 | "
        "Lost too=lost-20210311T180000Z-3 | Lost=lost-20210311T180000Z-2 | Real lost=lost-20210311T180000Z | "
        "Real=copied-2";
    const std::string copy =
        "WARNING : This series is another copy of one its calendar folder already holds under its UID "
        "\"copied\"; it was written under the UID \"copied-";
    const std::vector<std::string> warnings = {
        copy + "3\" of its own, with its moved occurrences. Item: Calendar Event | Subject : Copy | ",
        copy + "4\" of its own, with its moved occurrences. Item: Calendar Event | Subject : Copy | ",
        "WARNING : Recurrence id \"2021-03-17T1\" is not a valid date; the occurrence was written as an event of its "
        "own, under the UID \"lost-20210311T180000Z-2\". Item: Calendar Event | Subject : Lost | ",
        "WARNING : Recurrence id \"2021-03-17T1\" is not a valid date; the occurrence was written as an event of its "
        "own, under the UID \"lost-20210311T180000Z-3\". Item: Calendar Event | Subject : Lost too | "};
    for (const char* format : {"eml", "mbox", "entourage"}) {
        SCOPED_TRACE(format);
        const std::string out = dir.Path() + "/" + format;
        ConvertUnder("UTC", archive, std::string("--format ") + format, out, 9, warnings);
        const std::string calendar = std::string(format) == "entourage"
                                         ? out + "/Converted Data/uids.olm/Converted Entourage Archive.rge/Calendar"
                                         : out + "/Converted Data/uids.olm/Calendar";
        // The Entourage package keeps a moved occurrence in a file of its
        // own, under the UID of the copy it belongs to.
        const std::string files = UIDsOfEachFile(calendar, dir.Path());
        const std::string uids = EventUIDsInFileOrder(files);
        std::string expected = perFile;
        if (std::string(format) == "entourage")
            expected =
                "Moved first=copied | Copy=copied | Copy=copied-3 | Moved too=copied-3 | Copy=copied-4 | "
                "Lost=lost-20210311T180000Z-2 | Lost too=lost-20210311T180000Z-3 | Real=copied-2 | "
                "Real lost=lost-20210311T180000Z";
        EXPECT_EQ(expected, uids) << files;
    }
}
