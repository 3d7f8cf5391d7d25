// Archive text that would break a calendar or contact file, through every
// layout: UIDs, summaries, locations, descriptions, categories, attendee
// names and a contact's names holding line breaks (LF, a lone CR), other
// control characters and blanks, and an end past the year 9999 in its zone.
// libical and icalendar read every calendar file, vobject every contact
// file, without an error; no line of a file is one an archive value made
// (a value's "X-INJECTED" never starts a property), every value reads back
// as the archive holds it less the controls no text value can hold, a UID
// a file cannot hold (blanks as they stand among them) is replaced by one
// made from it, the same in every run and still shared by its series and
// its moved occurrence, and the report names what was left out.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "calendar_files_support.h"
#include "core/KVUUID.h"
#include "output_test_support.h"
#include "support/JSONText.h"

using namespace velquist_test;
namespace fs = boost::filesystem;

namespace {

const std::string kSeriesUID = "inj\nX-INJECTED:uid";

// An event on a day of March 2021, 09:00 to 10:00 UTC, with more children.
std::string Event(int day, const std::string& children) {
    char times[256];
    std::snprintf(times, sizeof times,
                  "<OPFCalendarEventCopyStartTime>2021-03-%02dT09:00:00</OPFCalendarEventCopyStartTime>"
                  "<OPFCalendarEventCopyEndTime>2021-03-%02dT10:00:00</OPFCalendarEventCopyEndTime>",
                  day, day);
    return "<appointment>" + std::string(times) + children + "</appointment>";
}

std::string Element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + text + "</" + name + ">";
}

// Three days from a day of March 2021 on.
std::string Daily(int day) {
    char start[64];
    std::snprintf(start, sizeof start, "2021-03-%02dT00:00:00", day);
    return "<OPFCalendarEventIsRecurring>1</OPFCalendarEventIsRecurring><OPFCalendarEventCopyRecurrence>" +
           Element("OPFRecurrenceCopyStartDate", start) +
           "<OPFRecurrenceIsNumbered>1</OPFRecurrenceIsNumbered>"
           "<OPFRecurrenceGetOccurenceCount>3</OPFRecurrenceGetOccurenceCount><OPFRecurrencePattern>"
           "<OPFRecurrencePatternType>OPFRecurrencePatternDaily</OPFRecurrencePatternType></OPFRecurrencePattern>"
           "</OPFCalendarEventCopyRecurrence>";
}

// The occurrence of a day of March 2021 moved from 09:00 to 11:00 UTC.
std::string Moved(int day, const std::string& children) {
    char times[320];
    std::snprintf(times, sizeof times,
                  "<OPFCalendarEventCopyStartTime>2021-03-%02dT11:00:00</OPFCalendarEventCopyStartTime>"
                  "<OPFCalendarEventCopyEndTime>2021-03-%02dT12:00:00</OPFCalendarEventCopyEndTime>"
                  "<OPFCalendarEventCopyRecurrenceId>2021-03-%02dT09:00:00</OPFCalendarEventCopyRecurrenceId>",
                  day, day, day);
    return "<appointment>" + std::string(times) + children + "</appointment>";
}

std::string Events() {
    const std::string uid = "OPFCalendarEventCopyUUID", summary = "OPFCalendarEventCopySummary";
    return "<appointments>" + Event(1, Element(uid, kSeriesUID) + Element(summary, "Series") + Daily(1)) +
           Moved(2, Element(uid, kSeriesUID) + Element(summary, "Moved")) +
           Event(4, Element(uid, "cr&#13;X-INJECTED:uid") + Element(summary, "CR UID")) +
           Event(5, Element(uid, "ctl\x01uid") + Element(summary, "Control UID")) +
           Event(6, Element(uid, "<![CDATA[ ]]>") + Element(summary, "Blank UID")) +
           Event(7, Element(uid, "a,b;c\\d") + Element(summary, "Comma UID")) +
           Event(8, Element(uid, "u8") +
                        Element(summary,
                                "ab\x01\x1D"
                                "cd") +
                        Element("OPFCalendarEventCopyLocation", "\x0B") +
                        Element("OPFCalendarEventCopyDescriptionPlain", "one\ntwo\x07")) +
           Event(9, Element(uid, "u9") + Element(summary, "line\nX-INJECTED:summary") +
                        Element("OPFCalendarEventCopyLocation", "cr&#13;X-INJECTED:location") +
                        Element("OPFCalendarEventCopyDescriptionPlain", "<![CDATA[ \t ]]>")) +
           Event(10, Element(uid, "u10") + Element(summary, "Categories") +
                         "<OPFCalendarEventCopyCategoryList>"
                         "<category OPFCategoryCopyName=\" \"/><category OPFCategoryCopyName=\"&#9;\"/>"
                         "<category OPFCategoryCopyName=\"Work\x07\"/><category OPFCategoryCopyName=\"Home\"/>"
                         "</OPFCalendarEventCopyCategoryList><OPFCalendarEventCopyAttendeeList>"
                         "<appointmentAttendee OPFCalendarAttendeeAddress=\"bob@example.com\" "
                         "OPFCalendarAttendeeName=\"Bob&#10;X-INJECTED:cn\x01 &quot;B&quot;\"/>"
                         "</OPFCalendarEventCopyAttendeeList>") +
           "<appointment><OPFCalendarEventCopyStartTime>2021-03-11T09:00:00</OPFCalendarEventCopyStartTime>"
           "<OPFCalendarEventCopyEndTime>9999-12-31T23:59:59</OPFCalendarEventCopyEndTime>"
           "<OPFCalendarEventCopyTimeZone>(UTC+10:00) Canberra, Melbourne, Sydney</OPFCalendarEventCopyTimeZone>" +
           Element(uid, "u11") + Element(summary, "After 9999") + "</appointment>" +
           // A UID of blanks as they stand, not in CDATA, for a series and
           // its moved occurrence; other text of blanks is none, as ever.
           Event(12, Element(uid, "   ") + Element(summary, "Blank series") + Daily(12)) +
           Moved(13, Element(uid, "   ") + Element(summary, "Blank moved")) +
           Event(15, Element(uid, "u15") + Element(summary, "  ") + Element("OPFCalendarEventCopyLocation", "\t\n")) +
           "</appointments>";
}

std::string Contacts() {
    return "<contacts><contact>" + Element("OPFContactCopyDisplayName", "Ann\nX-INJECTED:fn") +
           Element("OPFContactCopyLastName", "Lee\x01") + Element("OPFContactCopyFirstName", "\x0B") +
           Element("OPFContactCopyNickName", "<![CDATA[  ]]>") +
           Element("OPFContactCopyBusinessCompany", "Acme\x1D, Inc.") +
           Element("OPFContactCopyNotesPlain", "one&#13;two\nX-INJECTED:note") +
           "<OPFContactCopyCategoryList><category OPFCategoryCopyName=\" \"/>"
           "<category OPFCategoryCopyName=\"Friends\x07\"/></OPFContactCopyCategoryList>"
           "</contact></contacts>";
}

std::string Description() {
    return R"({"calendars": [{"path": "Local/Calendar/Calendar.xml", "raw_xml": )" + JSONText(Events()) +
           R"(}], "contacts": [{"path": "Local/Address Book/Contacts.xml", "raw_xml": )" + JSONText(Contacts()) + "}]}";
}

// What each file's bytes break, whoever reads them: a line not ended by CR
// LF, a control other than TAB, a line that an archive value began.
const char kRawLineCheck[] = R"PY(
import os, sys

def raw_faults(path, text):
    faults = []
    if not text.endswith('\r\n'):
        faults.append('%s: no CR LF at the end' % path)
    for line in text[:-2].split('\r\n'):
        if any((ord(c) < 32 and c != '\t') or ord(c) == 127 for c in line):
            faults.append('%s: control in %r' % (path, line))
        if line.upper().startswith('X-INJECTED'):
            faults.append('%s: a line of a value: %r' % (path, line))
    return faults

def files(folder):
    for where, _, names in sorted(os.walk(folder)):
        for name in sorted(names):
            path = os.path.join(where, name)
            yield path, open(path, 'rb').read().decode('utf-8')
)PY";

// Every event of the calendar files below a folder as icalendar reads it, a
// line each, sorted: its start in UTC and its text values (repr).
const char kReadEvents[] = R"PY(
import datetime, icalendar

def listed(value):
    return value if isinstance(value, list) else [] if value is None else [value]

lines = []
for path, text in files(sys.argv[1]):
    lines += raw_faults(path, text)
    for e in icalendar.Calendar.from_ical(text).walk('VEVENT'):
        lines += ['%s: %s' % (path, error) for error in e.errors]
        lines += ['%s: a property of a value: %s' % (path, k) for k in e if k.upper().startswith('X-INJECTED')]
        start = e.decoded('DTSTART').astimezone(datetime.timezone.utc).strftime('%m-%d %H:%M')
        categories = [str(c) for prop in listed(e.get('CATEGORIES')) for c in prop.cats]
        names = [str(a.params.get('CN')) for a in listed(e.get('ATTENDEE'))]
        lines.append('%s uid=%r summary=%r location=%r description=%r categories=%r cn=%r end=%s' % (
            start, str(e['UID']), e.get('SUMMARY') and str(e['SUMMARY']), e.get('LOCATION') and str(e['LOCATION']),
            e.get('DESCRIPTION') and str(e['DESCRIPTION']), categories, names, 'DTEND' in e))
print('\n'.join(sorted(set(lines))))
)PY";

// Every card of the contact files below a folder as vobject reads it.
const char kReadCards[] = R"PY(
import vobject

lines = []
for path, text in files(sys.argv[1]):
    lines += raw_faults(path, text)
    for card in vobject.readComponents(text):
        lines += ['%s: a property of a value: %s' % (path, c.name) for c in card.getChildren()
                  if c.name.upper().startswith('X-INJECTED')]
        value = lambda name: [c.value for c in card.contents.get(name, [])]
        n = card.n.value
        lines.append('fn=%r n=%r nickname=%r org=%r note=%r categories=%r' % (
            value('fn'), [n.family, n.given], value('nickname'), value('org'), value('note'), value('categories')))
print('\n'.join(lines))
)PY";

std::string RunPython(const std::string& scratch, const std::string& name, const std::string& script,
                      const std::string& folder) {
    const std::string path = scratch + "/" + name;
    std::ofstream(path) << kRawLineCheck << script;
    std::string output;
    EXPECT_EQ(0, RunCommand("/usr/bin/python3 " + ShellQuote(path) + " " + ShellQuote(folder) + " 2>&1", output))
        << output;
    return output;
}

// What libical marks in the calendar files below a folder, and how many
// events it finds in them.
void CheckWithLibical(const std::string& folder, std::size_t events) {
    std::string files;
    for (const std::string& file : ListFiles(folder)) files += " " + ShellQuote(folder + "/" + file);
    std::string output;
    ASSERT_EQ(0, RunCommand(ShellQuote(VELQUIST_BINARY_DIR "/velquist-ical-check") + files, output)) << output;
    std::size_t found = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(0u, line.find("ERROR\t")) << line;
        if (line.compare(0, 6, "EVENT\t") == 0) ++found;
    }
    EXPECT_EQ(events, found) << output;
}

std::string Quoted(const std::string& uid) { return "'" + uid + "'"; }

std::string ExpectedEvents() {
    const std::string series = Quoted(GenerateNameBasedUUIDString(kSeriesUID));
    const std::string blanks = Quoted(GenerateNameBasedUUIDString("   "));
    const std::string none = " location=None description=None categories=[] cn=[] end=True";
    return "03-01 09:00 uid=" + series + " summary='Series'" + none + "\n" +  //
           "03-02 11:00 uid=" + series + " summary='Moved'" + none + "\n" +   //
           "03-04 09:00 uid=" + Quoted(GenerateNameBasedUUIDString("cr\rX-INJECTED:uid")) + " summary='CR UID'" + none +
           "\n" +  //
           "03-05 09:00 uid=" + Quoted(GenerateNameBasedUUIDString("ctl\x01uid")) + " summary='Control UID'" + none +
           "\n" +  //
           "03-06 09:00 uid=" + Quoted(GenerateNameBasedUUIDString(" ")) + " summary='Blank UID'" + none + "\n" +
           "03-07 09:00 uid='a,b;c\\\\d' summary='Comma UID'" + none + "\n" +
           "03-08 09:00 uid='u8' summary='abcd' location=None description='one\\ntwo' categories=[] cn=[] "
           "end=True\n"
           "03-09 09:00 uid='u9' summary='line\\nX-INJECTED:summary' location='cr\\nX-INJECTED:location' "
           "description=None categories=[] cn=[] end=True\n"
           "03-10 09:00 uid='u10' summary='Categories' location=None description=None categories=['Work', 'Home'] "
           "cn=[\"Bob^nX-INJECTED:cn ^'B^'\"] end=True\n"
           "03-11 09:00 uid='u11' summary='After 9999' location=None description=None categories=[] cn=[] "
           "end=False\n" +
           "03-12 09:00 uid=" + blanks + " summary='Blank series'" + none + "\n" +  //
           "03-13 11:00 uid=" + blanks + " summary='Blank moved'" + none + "\n" +   //
           "03-15 09:00 uid='u15' summary=None" + none + "\n";
}

const char kExpectedCards[] =
    "fn=['Ann\\nX-INJECTED:fn'] n=['Lee', ''] nickname=[] org=[['Acme, Inc.']] "
    "note=['one\\ntwo\\nX-INJECTED:note'] categories=[['Friends']]\n";

TEST(EndToEndTextValues, ValuesThatWouldBreakAFileReadBackWithoutAnErrorInEveryLayout) {
    TempDir dir;
    const std::string archive = dir.Path() + "/values.olm";
    GenerateArchiveFromDescription(Description(), archive);
    for (const CalendarLayout& layout : kCalendarLayouts) {
        SCOPED_TRACE(layout.name);
        const CalendarLayoutRun run = ConvertIntoLayout(archive, layout, "UTC", dir.Path() + "/" + layout.name);
        EXPECT_EQ(ExpectedEvents(), RunPython(dir.Path(), "read_events.py", kReadEvents, run.calendar));
        CheckWithLibical(run.calendar, 13);
        const std::string contacts = run.calendar.substr(0, run.calendar.rfind("Calendar")) + "Contacts";
        EXPECT_EQ(kExpectedCards, RunPython(dir.Path(), "read_cards.py", kReadCards, contacts));

        // What a file left out, or wrote otherwise, is said for its item.
        const std::string blanks =
            "WARNING : UID \"   \" cannot be written in a calendar file as it is (it holds a "
            "line break or another control character, or only blanks); the UID \"" +
            GenerateNameBasedUUIDString("   ") +
            "\", made from it, was written in its place. Item: Calendar Event | Subject : ";
        for (const std::string& said : std::vector<std::string>{
                 std::string("WARNING : UID \"ctl\\x01uid\" cannot be written in a calendar file as it is"),
                 blanks + "Blank series",
                 blanks + "Blank moved",
                 "WARNING : Text of \"OPFCalendarEventCopySummary\" holds control characters, which a calendar file "
                 "cannot hold; they were left out of it. Item: Calendar Event | Subject : ab\\x01\\x1Dcd",
                 "WARNING : Text of \"OPFCategoryCopyName\" holds control characters",
                 "WARNING : Text of \"OPFContactCopyLastName\" holds control characters, which a contact file cannot "
                 "hold",
                 "WARNING : End date \"9999-12-31T23:59:59\" lies after the year 9999 in the event's time zone "
                 "(Australia/Sydney); it was left out",
             })
            EXPECT_NE(std::string::npos, run.report.find(said)) << said << "\n" << run.report;
    }

    // A PST keeps the controls (its text is no content line): nothing is
    // said of them there; the end past 9999 is refused there too.
    std::string errors;
    EXPECT_EQ(0, RunCommand(ShellQuote(VELQUIST_BINARY_DIR "/velquist-pst-dump") + " " + ShellQuote(archive) + " " +
                                ShellQuote(dir.Path() + "/pst") + " 2>&1 >/dev/null",
                            errors))
        << errors;
    EXPECT_EQ(std::string::npos, errors.find("control characters")) << errors;
    EXPECT_NE(std::string::npos, errors.find("End date \"9999-12-31T23:59:59\" lies after the year 9999")) << errors;
}

}  // namespace
