#pragma once
// Calendar files read back as a CalDAV server or an importer that takes one
// object per file reads them: each file by icalendar and
// recurring_ical_events in a Python process of its own, since Python's
// reader keeps the zones it has met and would lend a file a zone that only
// another file defines.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "output_test_support.h"

namespace velquist_test {

// One file: its name, the summaries of its events in order (a moved
// occurrence's marked "@", and a file without a main component said so),
// then every occurrence in March 2021 that recurring_ical_events finds in
// it, in UTC; then each date that names a zone the file had not defined
// where the reader met it (the reader keeps it floating, read here as UTC).
const char kReadOneCalendarFile[] = R"PY(
import datetime, sys
import icalendar, recurring_ical_events

def utc(value):
    if value.tzinfo is None:
        value = value.replace(tzinfo=datetime.timezone.utc)
    return value.astimezone(datetime.timezone.utc)

cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
events = cal.walk('VEVENT')
order = ', '.join(str(e['SUMMARY']) + ('@' if 'RECURRENCE-ID' in e else '') for e in events)
if all('RECURRENCE-ID' in e for e in events):
    order += ' (no main component)'
found = recurring_ical_events.of(cal).between(datetime.date(2021, 3, 1), datetime.date(2021, 4, 1))
days = sorted('%s %s' % (utc(e.decoded('DTSTART')).strftime('%m-%d %H:%M'), e['SUMMARY']) for e in found)
floating = ['%s of %s' % (name, e['SUMMARY']) for e in events for name in ('DTSTART', 'DTEND', 'RECURRENCE-ID')
            if name in e and 'TZID' in e[name].params and e.decoded(name).tzinfo is None]
print('%s: %s | %s%s' % (sys.argv[2], order, ', '.join(days),
                         ' | no zone for ' + ', '.join(floating) if floating else ''))
)PY";

// What a Python script (its text given, saved in scratch as name) prints
// of each file below folder, given the file and its path relative to
// folder, in the order of the paths.
inline std::string RunOnEachFile(const std::string& folder, const std::string& scratch, const std::string& name,
                                 const char* scriptText) {
    const std::string script = scratch + "/" + name;
    std::ofstream(script) << scriptText;
    std::string lines;
    for (const std::string& file : ListFiles(folder)) {
        std::string output;
        EXPECT_EQ(0, RunCommand("/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(folder + "/" + file) + " " +
                                    ShellQuote(file) + " 2>&1",
                                output))
            << output;
        lines += output;
    }
    return lines;
}

// Every file below folder (its path relative to folder) read so, a line
// each, in the order of the paths.
inline std::string ReadEachCalendarFile(const std::string& folder, const std::string& scratch) {
    return RunOnEachFile(folder, scratch, "read_one_calendar_file.py", kReadOneCalendarFile);
}

}  // namespace velquist_test
