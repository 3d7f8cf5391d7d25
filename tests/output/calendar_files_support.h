#pragma once
// Calendar files read back as a CalDAV server or an importer that takes one
// object per file reads them: each file by icalendar and
// recurring_ical_events in a Python process of its own, since Python's
// reader keeps the zones it has met and would lend a file a zone that only
// another file defines.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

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

// Every event of one calendar file placed three ways: by the rules the
// file's own VTIMEZONE gives, as dateutil reads them (its tzical, X- lines
// aside) and as icalendar does (to_tz), and by the zone id in the system's
// zone database (zoneinfo), as readers with a database of their own do. A
// line per event: its summary (a moved occurrence's with "@" and where its
// RECURRENCE-ID places it), then each occurrence of its rule (RDATE and
// EXDATE taken in) in UTC, and its length in minutes. One placing when all
// ways agree (an id the database does not know aside), else each way's.
const char kPlaceByOwnZonesAndById[] = R"PY(
import datetime, io, sys, zoneinfo
import dateutil.rrule, dateutil.tz, icalendar

UTC = datetime.timezone.utc
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
own = {'file': {}, 'to_tz': {}}
for zone in cal.walk('VTIMEZONE'):
    tzid = str(zone['TZID'])
    lines = [l for l in zone.to_ical().decode().splitlines() if not l.startswith('X-')]
    own['file'][tzid] = dateutil.tz.tzical(io.StringIO('\n'.join(lines))).get()
    own['to_tz'][tzid] = zone.to_tz()

def by_id(tzid):
    try:
        return zoneinfo.ZoneInfo(tzid)
    except Exception:
        return None

def place(way, wall, tzid):
    if tzid is None:
        return wall
    zone = by_id(tzid) if way == 'id' else own[way].get(tzid)
    if zone is None:
        return None
    if way == 'to_tz':
        return zone.localize(wall).astimezone(UTC)
    return wall.replace(tzinfo=zone).astimezone(UTC)

def values(event, name):
    """Each value of a property: a UTC datetime with None, or a wall clock with its TZID."""
    props = event.get(name, [])
    found = []
    for prop in props if isinstance(props, list) else [props]:
        tzid = prop.params.get('TZID')
        for dt in [d.dt for d in prop.dts] if hasattr(prop, 'dts') else [prop.dt]:
            dt = dt[0] if isinstance(dt, tuple) else dt
            if tzid is None and dt.tzinfo is not None:
                found.append((dt.astimezone(UTC), None))
            else:
                found.append((dt.replace(tzinfo=None), tzid and str(tzid)))
    return found

def shown(instants):
    return 'unknown' if None in instants else ', '.join(sorted(i.strftime('%Y-%m-%d %H:%M') for i in instants))

def placed(event, way):
    start, tzid = values(event, 'DTSTART')[0]
    first = place(way, start, tzid)
    walls = [start]
    if 'RRULE' in event:
        rule = event['RRULE'].to_ical().decode()
        walls = list(dateutil.rrule.rrulestr(rule, dtstart=start))
    excluded = set(values(event, 'EXDATE'))
    found = [place(way, w, tzid) for w in walls if (w, tzid) not in excluded]
    found += [place(way, w, z) for (w, z) in values(event, 'RDATE')]
    if 'DURATION' in event:
        length = event.decoded('DURATION')
    elif 'DTEND' in event and first is not None and place(way, *values(event, 'DTEND')[0]) is not None:
        length = place(way, *values(event, 'DTEND')[0]) - first
    else:
        length = datetime.timedelta(0)
    text = shown(found) + ' (%d min)' % (length.total_seconds() // 60)
    if 'RECURRENCE-ID' in event:
        text = shown([place(way, *v) for v in values(event, 'RECURRENCE-ID')]) + ': ' + text
    return text

for event in cal.walk('VEVENT'):
    seen = {way: placed(event, way) for way in ('file', 'to_tz', 'id')}
    agreed = set(v for v in seen.values() if 'unknown' not in v)
    if len(agreed) == 1 and 'unknown' not in seen['file']:
        text = agreed.pop()
    else:
        text = '; '.join('%s %s' % kv for kv in seen.items())
    print('%s%s %s' % (event['SUMMARY'], '@' if 'RECURRENCE-ID' in event else ':', text))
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

// The events of every file below folder placed by kPlaceByOwnZonesAndById,
// a line each, sorted: the same whichever files the layout puts them in.
inline std::string PlaceEventsOfEachFile(const std::string& folder, const std::string& scratch) {
    const std::string lines = RunOnEachFile(folder, scratch, "place_events.py", kPlaceByOwnZonesAndById);
    std::vector<std::string> sorted;
    for (std::size_t at = 0; at < lines.size();) {
        std::size_t next = lines.find('\n', at);
        if (next == std::string::npos) next = lines.size();
        sorted.push_back(lines.substr(at, next - at) + "\n");
        at = next + 1;
    }
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (const std::string& line : sorted) text += line;
    return text;
}

// Every layout calendar files are written in: the per-event files of EML
// and MBOX, EML's merged calendars, Apple Mail's one Calendar.ics and the
// Entourage package's files.
struct CalendarLayout {
    const char* name;
    const char* options;   // after "velquist convert ARCHIVE"
    const char* calendar;  // below the archive's output folder
};
const CalendarLayout kCalendarLayouts[] = {
    {"eml", "--format eml", "Calendar"},
    {"mbox", "--format mbox", "Calendar"},
    {"merged", "--format eml --merge-calendar", "Calendar"},
    {"apple-mail", "--format apple-mail", "Calendar"},
    {"entourage", "--format entourage", "Converted Entourage Archive.rge/Calendar"},
};

// The archive converted by velquist in one layout into out, the machine in
// the zone machineZone: where its calendar files are, and the detailed
// report. A run that does not exit with 0 fails the test.
struct CalendarLayoutRun {
    std::string calendar;
    std::string report;
};
inline CalendarLayoutRun ConvertIntoLayout(const std::string& archive, const CalendarLayout& layout,
                                           const std::string& machineZone, const std::string& out) {
    std::string brief;
    EXPECT_EQ(0, RunCommand("TZ=" + machineZone + " " + ShellQuote(VELQUIST_BINARY_DIR "/velquist") + " convert " +
                                ShellQuote(archive) + " " + layout.options + " --output " + ShellQuote(out) + " 2>&1",
                            brief))
        << brief;
    const std::string archiveName = archive.substr(archive.rfind('/') + 1);
    return {out + "/Converted Data/" + archiveName + "/" + layout.calendar,
            ReadFile(out + "/Converted Data/Detailed Conversion Report.txt")};
}

}  // namespace velquist_test
