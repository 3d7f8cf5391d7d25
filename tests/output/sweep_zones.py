#!/usr/bin/python3
"""Every zone of the machine's zone database through velquist, read back as
calendar programs read it. Not run by CTest (it takes minutes); see
docs/CONTRIBUTING.md.

    sweep_zones.py BUILD_FOLDER [--zones PATTERN] [--jobs N] [--keep FOLDER]

For each zone zoneinfo.available_timezones() lists: single events an hour
before and an hour after each change of offset from 2019 to 2030, the last
three changes before, and a few fixed instants (1945, 1970, 2026, 2037);
and, in zones east and west of UTC and south of the equator, daily and
weekly series across a change. The archives (tools/make_test_olm.py) are
converted into every layout calendars are written in; each event must have
its DTSTART name the zone with the wall clock zoneinfo gives (in UTC where
that wall clock is shown twice, or the zone is always at UTC's offset), and
be placed at the archive's instant by libical (velquist-ical-check) reading
the file's own VTIMEZONE, by vobject, and by icalendar with
recurring_ical_events going by the zone's name (pytz's offsets, whole
minutes: see same_instants); every
UNTIL in a VTIMEZONE ends in Z, vobject writes each file again, and the
report holds no ERROR or WARNING.
Each series' occurrences, as recurring_ical_events, libical and vobject
expand them, are at the wall clock of its first in the zone, as zoneinfo
places them. Prints each failure and a count; exits 1 when one failed.
"""
import argparse
import concurrent.futures
import datetime
import fnmatch
import functools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zoneinfo

import icalendar
import recurring_ical_events
import vobject

UTC = datetime.timezone.utc
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

LAYOUTS = [
    ('eml', ['--format', 'eml'], 'Calendar'),
    ('mbox', ['--format', 'mbox'], 'Calendar'),
    ('merged', ['--format', 'eml', '--merge-calendar'], 'Calendar'),
    ('apple-mail', ['--format', 'apple-mail'], 'Calendar'),
    ('entourage', ['--format', 'entourage'], 'Converted Entourage Archive.rge/Calendar'),
]

# Zones that are no place: the converter writes their events in UTC with a
# WARNING, as it does for any zone it does not take ("localtime" is the
# converting machine's own zone, never an archive's).
NO_PLACE = {'Factory', 'localtime'}

FIXED = ['1945-01-15T12:00:00', '1945-07-01T12:00:00', '1970-01-15T12:00:00', '1970-07-01T12:00:00',
         '2026-01-15T12:00:00', '2026-07-15T12:00:00', '2037-07-01T12:00:00']

# Series across a change: (zone, first start in UTC, days between, count).
SERIES_ZONES = ['America/New_York', 'America/Santiago', 'America/Asuncion', 'Europe/Berlin', 'Europe/Dublin',
                'Africa/Cairo', 'Australia/Sydney', 'Pacific/Auckland', 'Australia/Lord_Howe', 'America/Nuuk',
                'Pacific/Chatham', 'Africa/Casablanca']


def at(text):
    return datetime.datetime.fromisoformat(text).replace(tzinfo=UTC)


def iso(instant):
    return instant.astimezone(UTC).strftime('%Y-%m-%dT%H:%M:%S')


def offset(zone, ts):
    return datetime.datetime.fromtimestamp(ts, UTC).astimezone(zone).utcoffset()


def changes(zone, start, end):
    """Instants (Unix seconds) the zone changes its offset between the years."""
    found = []
    ts, stop = int(at('%d-01-01T00:00:00' % start).timestamp()), int(at('%d-01-01T00:00:00' % end).timestamp())
    step = 6 * 3600
    before = offset(zone, ts)
    while ts < stop:
        after = offset(zone, ts + step)
        if after != before:
            low, high = ts, ts + step
            while high - low > 1:
                middle = (low + high) // 2
                if offset(zone, middle) == before:
                    low = middle
                else:
                    high = middle
            found.append(high)
        ts, before = ts + step, after
    return found


def instants(name):
    zone = zoneinfo.ZoneInfo(name)
    chosen = set(at(t) for t in FIXED)
    recent = changes(zone, 2019, 2031)
    earlier = changes(zone, 1990, 2019)[-3:]
    for ts in earlier + recent:
        instant = datetime.datetime.fromtimestamp(ts, UTC)
        chosen.add(instant - datetime.timedelta(hours=1))
        chosen.add(instant + datetime.timedelta(hours=1))
    return sorted(chosen), len(recent)


@functools.lru_cache(maxsize=None)
def always_utc(name):
    """Whether the zone's clocks show UTC's at every time (UTC, Etc/GMT):
    zero at each month's start from 1800 to 2040 (every zone of a place has
    had some other offset, its local mean time at least, since 1800)."""
    zone = zoneinfo.ZoneInfo(name)
    return all(datetime.datetime(year, month, 1, tzinfo=UTC).astimezone(zone).utcoffset() == datetime.timedelta(0)
               for year in range(1800, 2041) for month in range(1, 13))


def written(name, instant):
    """DTSTART as it should be written: the zone and zoneinfo's wall clock;
    UTC where that wall clock is shown twice, or the zone is UTC's or no
    place."""
    if name in NO_PLACE or always_utc(name):
        return instant.strftime('%Y%m%dT%H%M%SZ')
    zone = zoneinfo.ZoneInfo(name)
    wall = instant.astimezone(zone).replace(tzinfo=None)
    if wall.replace(tzinfo=zone, fold=0).utcoffset() != wall.replace(tzinfo=zone, fold=1).utcoffset():
        return instant.strftime('%Y%m%dT%H%M%SZ')
    return '%s %s' % (name, wall.strftime('%Y%m%dT%H%M%S'))


def field(name, value):
    return {name: value}


def event_item(summary, zone, start, length, series=None):
    item = {'OPFCalendarEventCopySummary': summary, 'OPFCalendarEventCopyUUID': summary,
            'OPFCalendarEventCopyStartTime': iso(start), 'OPFCalendarEventCopyEndTime': iso(start + length),
            'OPFCalendarEventCopyTimeZone': zone}
    if series:
        midnight, count, weekday = series
        pattern = {'OPFRecurrencePatternType': 'OPFRecurrencePatternDaily', 'OPFRecurrencePatternInterval': '1'}
        if weekday:
            pattern = {'OPFRecurrencePatternType': 'OPFRecurrencePatternWeekly', 'OPFRecurrencePatternInterval': '1',
                       'OPFRecurrencePatternDaysOfWeek': {weekday: '1'}}
        item['OPFCalendarEventIsRecurring'] = '1'
        item['OPFCalendarEventCopyRecurrence'] = {
            'OPFRecurrenceCopyStartDate': iso(midnight), 'OPFRecurrenceIsNumbered': '1',
            'OPFRecurrenceGetOccurenceCount': str(count), 'OPFRecurrencePattern': pattern}
    return item


WEEKDAYS = ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday']


def series_cases():
    """Series at 10:30 local, from four days (daily) or three weeks (weekly)
    before each change of 2024-2026, the first occurrence's wall clock kept
    in the zone. Each: summary, zone, first start, expected instants."""
    cases = []
    for name in SERIES_ZONES:
        zone = zoneinfo.ZoneInfo(name)
        for ts in changes(zone, 2024, 2027):
            change = datetime.datetime.fromtimestamp(ts, UTC).astimezone(zone)
            for kind, days, count in (('daily', 1, 8), ('weekly', 7, 6)):
                first_day = (change - datetime.timedelta(days=days * (count // 2))).date()
                walls = [datetime.datetime.combine(first_day + datetime.timedelta(days=days * i),
                                                   datetime.time(10, 30)) for i in range(count)]
                expected = [w.replace(tzinfo=zone).astimezone(UTC) for w in walls]
                midnight = datetime.datetime.combine(first_day, datetime.time()).replace(tzinfo=zone)
                summary = 'S-%s-%s-%s' % (name.replace('/', '.'), kind, first_day.isoformat())
                cases.append((summary, name, expected, (midnight.astimezone(UTC), count,
                                                        WEEKDAYS[first_day.weekday()] if kind == 'weekly' else None)))
    return cases


# Run on the calendar files of one conversion in a process of its own:
# prints a JSON object, summary -> reader -> list of UTC instants, with the
# DTSTART as written, and a list of UNTILs not in UTC.
READ_FILES = r'''
import datetime, json, subprocess, sys, zoneinfo
import icalendar, recurring_ical_events, vobject

UTC = datetime.timezone.utc
check, paths = sys.argv[1], sys.argv[2:]

def shown(value):
    if not isinstance(value, datetime.datetime):
        value = datetime.datetime.combine(value, datetime.time())
    if value.tzinfo is None:
        value = value.replace(tzinfo=UTC)
    return value.astimezone(UTC).strftime('%Y-%m-%dT%H:%M:%S')

events, problems = {}, []
def put(summary, reader, value):
    events.setdefault(summary, {}).setdefault(reader, []).append(value)

for path in paths:
    data = open(path, 'rb').read()
    try:
        cal = icalendar.Calendar.from_ical(data)
    except Exception as e:
        problems.append('icalendar cannot read %s: %s' % (path, e))
        continue
    for zone in cal.walk('VTIMEZONE'):
        for line in zone.to_ical().decode().splitlines():
            for part in line.split(':', 1)[1].split(';') if line.startswith('RRULE:') else []:
                if part.startswith('UNTIL=') and not part.endswith('Z'):
                    problems.append('UNTIL not in UTC in %s: %s' % (zone['TZID'], line))
    for e in cal.walk('VEVENT'):
        prop = e['DTSTART']
        tzid = prop.params.get('TZID')
        wall = prop.dt.replace(tzinfo=None)
        put(str(e['SUMMARY']), 'written',
            '%s %s' % (tzid, wall.strftime('%Y%m%dT%H%M%S')) if tzid else prop.to_ical().decode())
    try:
        for e in recurring_ical_events.of(cal).between(datetime.date(1900, 1, 1), datetime.date(2100, 1, 1)):
            put(str(e['SUMMARY']), 'icalendar', shown(e.decoded('DTSTART')))
    except Exception as e:
        problems.append('recurring_ical_events cannot expand %s: %s' % (path, e))
    try:
        read = vobject.readOne(data.decode())
        for e in read.vevent_list:
            rules = e.getrruleset(addRDate=True)
            for x in (rules if rules is not None else [e.dtstart.value]):
                put(e.summary.value, 'vobject', shown(x))
    except Exception as e:
        problems.append('vobject cannot read %s: %s' % (path, e))
    else:
        try:
            read.serialize()
        except Exception as e:
            problems.append('vobject cannot write %s again: %s' % (path, e))
for start in range(0, len(paths), 400):
    out = subprocess.run([check] + paths[start:start + 400], capture_output=True, text=True, check=True).stdout
    summary = None
    for line in out.splitlines():
        f = line.split('\t')
        if f[0] == 'ERROR':
            problems.append('libical %s: %s' % (f[1], f[2]))
        elif f[0] == 'EVENT':
            summary = f[4]
        elif f[0] == 'AT':
            put(summary, 'libical', datetime.datetime.strptime(f[1], '%Y%m%dT%H%M%SZ').strftime('%Y-%m-%dT%H:%M:%S'))
print(json.dumps({'events': events, 'problems': problems}))
'''


def same_instants(reader, got, want):
    """Whether a reader placed the occurrences at the instants wanted.
    icalendar takes zones by their names from pytz, and so does vobject
    where pytz knows the name (its getTzid), and pytz rounds an offset to
    whole minutes (Riyadh's local mean time of +03:06:52 to +03:07,
    Monrovia's -00:44:30 of 1945 to -00:44): their instants may lie those
    seconds off."""
    got, want = sorted(got), sorted(want)
    if reader not in ('icalendar', 'vobject') or len(got) != len(want):
        return got == want
    return all(abs((at(g) - at(w)).total_seconds()) < 60 for g, w in zip(got, want))


def convert_and_check(build, archive, layout, machine, scratch, expected):
    name, options, calendar = layout
    out = os.path.join(scratch, '%s-%s-%s' % (os.path.basename(archive), name, machine.replace('/', '.')))
    run = subprocess.run([os.path.join(build, 'velquist'), 'convert', archive] + options + ['--output', out],
                         env=dict(os.environ, TZ=machine), capture_output=True, text=True)
    where = '%s %s %s' % (os.path.basename(archive), name, machine)
    failures = []
    if run.returncode != 0:
        return ['%s: exit %d: %s' % (where, run.returncode, run.stdout + run.stderr)]
    converted = os.path.join(out, 'Converted Data')
    with open(os.path.join(converted, 'Detailed Conversion Report.txt'), encoding='utf-8', errors='replace') as f:
        for line in f.read().split('\r\n'):
            if line.startswith(('ERROR', 'WARNING')) and not any(
                    ('"%s"' % zone) in line and 'is not a zone the converter knows' in line for zone in NO_PLACE):
                failures.append('%s: report: %s' % (where, line))
    folder = os.path.join(converted, os.path.basename(archive), calendar)
    paths = sorted(os.path.join(d, f) for d, _, files in os.walk(folder) for f in files)
    script = os.path.join(scratch, 'read_files.py')
    read = subprocess.run(['/usr/bin/python3', script, os.path.join(build, 'velquist-ical-check')] + paths,
                          capture_output=True, text=True)
    if read.returncode != 0:
        return failures + ['%s: reading failed: %s' % (where, read.stderr[-2000:])]
    found = json.loads(read.stdout)
    failures += ['%s: %s' % (where, p) for p in found['problems']]
    for summary, want in expected.items():
        got = found['events'].get(summary, {})
        for reader, values in want.items():
            if not same_instants(reader, got.get(reader, []), values):
                failures.append('%s: %s %s: %s, not %s' % (where, summary, reader, got.get(reader), values))
    for summary in set(found['events']) - set(expected):
        failures.append('%s: an event not in the archive: %s' % (where, summary))
    if not failures:
        shutil.rmtree(out)
    return failures


def matches(name, patterns):
    return any(fnmatch.fnmatch(name, pattern) for pattern in patterns.split(','))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build')
    parser.add_argument('--zones', default='*', help='only zones matching one of these patterns (a comma between)')
    parser.add_argument('--jobs', type=int, default=3)
    parser.add_argument('--chunk', type=int, default=60, help='zones per archive')
    parser.add_argument('--keep', help='work here and keep what failed')
    parser.add_argument('--machines', default='UTC,America/Mexico_City',
                        help='machine zones: the first for every layout, the others for the merged one')
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    for tool in ('velquist', 'velquist-ical-check'):
        if not os.access(os.path.join(build, tool), os.X_OK):
            sys.exit('%s is not built in %s (scripts/test.sh builds it, or: cmake --build %s -- %s)' %
                     (tool, build, args.build, tool))
    scratch = args.keep or tempfile.mkdtemp(prefix='zone-sweep-')
    os.makedirs(scratch, exist_ok=True)
    with open(os.path.join(scratch, 'read_files.py'), 'w') as f:
        f.write(READ_FILES)

    zones = sorted(z for z in zoneinfo.available_timezones() if matches(z, args.zones))
    archives, counts = [], {'zones': len(zones), 'events': 0, 'series': 0, 'changes': 0}
    one_hour = datetime.timedelta(hours=1)
    for chunk in range(0, len(zones), args.chunk):
        items, expected = [], {}
        for i, name in enumerate(zones[chunk:chunk + args.chunk]):
            moments, recent = instants(name)
            counts['changes'] += recent
            for j, instant in enumerate(moments):
                summary = 'Z%03dE%03d' % (chunk + i, j)
                items.append(event_item(summary, name, instant, one_hour))
                shown = iso(instant)
                expected[summary] = {'written': [written(name, instant)], 'icalendar': [shown],
                                     'libical': [shown], 'vobject': [shown]}
        counts['events'] += len(items)
        archives.append((os.path.join(scratch, 'zones%02d.olm' % (chunk // args.chunk)), items, expected))
    items, expected = [], {}
    for summary, name, occurrences, series in series_cases():
        if not matches(name, args.zones):
            continue
        items.append(event_item(summary, name, occurrences[0], one_hour, series))
        shown = [iso(o) for o in occurrences]
        expected[summary] = {'written': [written(name, occurrences[0])], 'icalendar': shown, 'libical': shown,
                             'vobject': shown}
    counts['series'] = len(items)
    if items:
        archives.append((os.path.join(scratch, 'series.olm'), items, expected))
    generator = []
    for path, items, _ in archives:
        with open(path + '.json', 'w') as f:
            json.dump({'calendars': [{'path': 'Local/Calendar/Calendar.xml', 'items': items}]}, f)
        generator += [path + '.json', path]
    subprocess.run(['/usr/bin/python3', os.path.join(SOURCE, 'tools', 'make_test_olm.py')] + generator, check=True,
                   stdout=subprocess.DEVNULL)

    machines = args.machines.split(',')
    runs = [(path, layout, machines[0], expected) for path, _, expected in archives for layout in LAYOUTS]
    runs += [(path, LAYOUTS[2], machine, expected) for path, _, expected in archives for machine in machines[1:]]
    failures = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for result in pool.map(lambda r: convert_and_check(build, r[0], r[1], r[2], scratch, r[3]), runs):
            for line in result:
                print(line, flush=True)
            failures += result
    print('%d zones, %d changes 2019-2030, %d single events, %d series, %d conversions: %d failures' %
          (counts['zones'], counts['changes'], counts['events'], counts['series'], len(runs), len(failures)))
    if not args.keep and not failures:
        shutil.rmtree(scratch)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
