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
#include "support/IcalendarToTz.h"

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

// The lines kPlaceByOwnZonesAndById and kPlaceInOneVobjectProcess print,
// from events as a reader placed them: a line per event, its summary, then
// each occurrence of its rule in UTC (RDATE and EXDATE taken in) and its
// length in minutes. A moved occurrence's summary has "@" and the place
// of the occurrence its RECURRENCE-ID replaces among its series' (the
// series of its UID in any of the files): "#1" for the first, "#?" for none.
const char kPlacedEventLines[] = R"PY(
import datetime

UTC = datetime.timezone.utc

def shown(instants):
    return 'unknown' if None in instants else ', '.join(sorted(i.strftime('%Y-%m-%d %H:%M') for i in instants))

def lines(events):
    """Each event a dict: summary, uid, occurrences and excluded (UTC, None
    where unknown), length (a timedelta) and, for a moved occurrence, rid."""
    series = {}
    for e in events:
        if 'rid' not in e:
            series.setdefault(e['uid'], e)
    texts = []
    for e in events:
        text = shown(e['occurrences']) + ' (%d min)' % (e['length'].total_seconds() // 60)
        if 'rid' in e:
            owner = series.get(e['uid'])
            rule = sorted(set(owner['occurrences']) | set(owner['excluded'])) if owner else []
            if e['rid'] is None or None in rule:
                which = 'unknown'
            else:
                which = '#%d' % (rule.index(e['rid']) + 1) if e['rid'] in rule else '#?'
            text = which + ': ' + text
        texts.append(text)
    return texts

def summary(event_summary, moved):
    return '%s%s' % (event_summary, '@' if moved else ':')
)PY";

// Each value of a property of an event icalendar read: a UTC datetime with
// None, or a wall clock with its TZID.
const char kPropertyValues[] = R"PY(
import datetime

def values(event, name):
    props = event.get(name, [])
    found = []
    for prop in props if isinstance(props, list) else [props]:
        tzid = prop.params.get('TZID')
        for dt in [d.dt for d in prop.dts] if hasattr(prop, 'dts') else [prop.dt]:
            dt = dt[0] if isinstance(dt, tuple) else dt
            if tzid is None and dt.tzinfo is not None:
                found.append((dt.astimezone(datetime.timezone.utc), None))
            else:
                found.append((dt.replace(tzinfo=None), tzid and str(tzid)))
    return found
)PY";

// Every event of the calendar files given placed three ways: by the rules
// each file's own VTIMEZONE gives, as dateutil reads them (its tzical, X-
// lines aside) and as icalendar does (to_tz), and by the zone id in the
// system's zone database (zoneinfo), as readers with a database of their
// own do. One placing (kPlacedEventLines) when all ways agree (an id the
// database does not know aside), else each way's.
const char kPlaceByOwnZonesAndById[] = R"PY(
import io, sys, zoneinfo
import dateutil.rrule, dateutil.tz, icalendar

def by_id(tzid):
    try:
        return zoneinfo.ZoneInfo(tzid)
    except Exception:
        return None

def place(way, own, wall, tzid):
    if tzid is None:
        return wall
    zone = by_id(tzid) if way == 'id' else own[way].get(tzid)
    if zone is None:
        return None
    if way == 'to_tz':
        return zone.localize(wall).astimezone(UTC)
    return wall.replace(tzinfo=zone).astimezone(UTC)

def placed(event, way, own):
    start, tzid = values(event, 'DTSTART')[0]
    first = place(way, own, start, tzid)
    walls = [start]
    if 'RRULE' in event:
        rule = event['RRULE'].to_ical().decode()
        walls = list(dateutil.rrule.rrulestr(rule, dtstart=start))
    excluded = set(values(event, 'EXDATE'))
    found = [place(way, own, w, tzid) for w in walls if (w, tzid) not in excluded]
    found += [place(way, own, w, z) for (w, z) in values(event, 'RDATE')]
    end = values(event, 'DTEND')[0] if 'DTEND' in event else None
    if 'DURATION' in event:
        length = event.decoded('DURATION')
    elif end and first is not None and place(way, own, *end) is not None:
        length = place(way, own, *end) - first
    else:
        length = datetime.timedelta(0)
    e = {'summary': str(event['SUMMARY']), 'uid': str(event['UID']), 'occurrences': found,
         'excluded': [place(way, own, w, z) for (w, z) in excluded], 'length': length}
    if 'RECURRENCE-ID' in event:
        e['rid'] = place(way, own, *values(event, 'RECURRENCE-ID')[0])
    return e

events = []
for path in sys.argv[1:]:
    cal = icalendar.Calendar.from_ical(open(path, 'rb').read())
    own = {'file': {}, 'to_tz': {}}
    for zone in cal.walk('VTIMEZONE'):
        tzid = str(zone['TZID'])
        zone_lines = [l for l in zone.to_ical().decode().splitlines() if not l.startswith('X-')]
        own['file'][tzid] = dateutil.tz.tzical(io.StringIO('\n'.join(zone_lines))).get()
        own['to_tz'][tzid] = zone.to_tz()
    events += [(event, own) for event in cal.walk('VEVENT')]
seen = {way: lines([placed(event, way, own) for event, own in events]) for way in ('file', 'to_tz', 'id')}
for i, (event, own) in enumerate(events):
    texts = {way: seen[way][i] for way in seen}
    agreed = set(v for v in texts.values() if 'unknown' not in v)
    if len(agreed) == 1 and 'unknown' not in texts['file']:
        text = agreed.pop()
    else:
        text = '; '.join('%s %s' % kv for kv in texts.items())
    print(summary(event['SUMMARY'], 'RECURRENCE-ID' in event), text)
)PY";

// The events of the calendar files given, read in the order given by vobject
// in one process, as a server built on it (Radicale) reads a collection:
// vobject keeps the first definition of each TZID it meets for the whole
// process, so every file is read by the zones of the first that names them.
// The lines of kPlacedEventLines.
const char kPlaceInOneVobjectProcess[] = R"PY(
import sys
import vobject

def utc(value):
    if not isinstance(value, datetime.datetime):
        value = datetime.datetime.combine(value, datetime.time())
    if value.tzinfo is None:
        value = value.replace(tzinfo=UTC)
    return value.astimezone(UTC)

events = []
for path in sys.argv[1:]:
    for event in vobject.readOne(open(path, encoding='utf-8').read()).vevent_list:
        start = event.dtstart.value
        rules = event.getrruleset(addRDate=True)
        e = {'summary': event.summary.value, 'uid': event.uid.value,
             'occurrences': [utc(x) for x in rules] if rules is not None else [utc(start)],
             'excluded': [utc(x) for prop in getattr(event, 'exdate_list', []) for x in prop.value]}
        if hasattr(event, 'duration'):
            e['length'] = event.duration.value
        elif hasattr(event, 'dtend'):
            e['length'] = utc(event.dtend.value) - utc(start)
        else:
            e['length'] = datetime.timedelta(0)
        if hasattr(event, 'recurrence_id'):
            e['rid'] = utc(event.recurrence_id.value)
        events.append(e)
for e, text in zip(events, lines(events)):
    print(summary(e['summary'], 'rid' in e), text)
)PY";

// The calendar files given gathered into one calendar, as a CalDAV server
// (Radicale) serves a collection: the first definition of each TZID and
// every event, written to the first argument. Then, for each TZID, one line
// per distinct definition the files give ("TZID digest").
const char kGatherCalendarFiles[] = R"PY(
import hashlib, sys
import icalendar

zones, digests, events = {}, set(), []
for path in sys.argv[2:]:
    cal = icalendar.Calendar.from_ical(open(path, 'rb').read())
    for zone in cal.walk('VTIMEZONE'):
        tzid = str(zone['TZID'])
        digests.add('%s %s' % (tzid, hashlib.sha1(zone.to_ical()).hexdigest()[:12]))
        zones.setdefault(tzid, zone)
    events += cal.walk('VEVENT')
collection = icalendar.Calendar()
collection.add('prodid', '-//gathered//')
collection.add('version', '2.0')
for component in list(zones.values()) + events:
    collection.add_component(component)
open(sys.argv[1], 'wb').write(collection.to_ical())
for line in sorted(digests):
    print(line)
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

// A Python script (its text given, saved in scratch as name) run once on
// the files given, in that order; what it printed, its lines sorted.
inline std::string RunOnFiles(const std::vector<std::string>& files, const std::string& scratch,
                              const std::string& name, const std::string& scriptText) {
    const std::string script = scratch + "/" + name;
    std::ofstream(script) << scriptText;
    std::string command = "/usr/bin/python3 " + ShellQuote(script);
    for (const std::string& file : files) command += " " + ShellQuote(file);
    std::string output;
    EXPECT_EQ(0, RunCommand(command + " 2>&1", output)) << output;
    std::vector<std::string> sorted;
    for (std::size_t at = 0; at < output.size();) {
        std::size_t next = output.find('\n', at);
        if (next == std::string::npos) next = output.size();
        sorted.push_back(output.substr(at, next - at) + "\n");
        at = next + 1;
    }
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (const std::string& line : sorted) text += line;
    return text;
}

// Every file below folder, with its path, in the order of the paths.
inline std::vector<std::string> CalendarFilesBelow(const std::string& folder) {
    std::vector<std::string> files;
    for (const std::string& file : ListFiles(folder)) files.push_back(folder + "/" + file);
    return files;
}

// The events of every file below folder placed by kPlaceByOwnZonesAndById,
// a line each, sorted: the same whichever files the layout puts them in.
inline std::string PlaceEventsOfEachFile(const std::string& folder, const std::string& scratch) {
    return RunOnFiles(CalendarFilesBelow(folder), scratch, "place_events.py",
                      std::string(kPlacedEventLines) + kPropertyValues + kToTzReadsUTCUntil + kPlaceByOwnZonesAndById);
}

// The events of the files given placed by vobject in one process
// (kPlaceInOneVobjectProcess), a line each, sorted.
inline std::string PlaceInOneVobjectProcess(const std::vector<std::string>& files, const std::string& scratch) {
    return RunOnFiles(files, scratch, "place_by_vobject.py",
                      std::string(kPlacedEventLines) + kPlaceInOneVobjectProcess);
}

// The files given gathered into the calendar collection (kGatherCalendarFiles);
// the distinct definitions of each TZID, a line each.
inline std::string GatherCalendarFiles(const std::vector<std::string>& files, const std::string& collection,
                                       const std::string& scratch) {
    std::vector<std::string> arguments(1, collection);
    arguments.insert(arguments.end(), files.begin(), files.end());
    return RunOnFiles(arguments, scratch, "gather_calendar_files.py", kGatherCalendarFiles);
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
