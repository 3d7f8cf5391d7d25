#!/usr/bin/python3
"""Benchmark of the converter: prints, for each archive size and output
format, wall time, messages per second, MB of archive per second and peak
resident memory, beside the time `unzip -o -q` and libarchive's `bsdtar -xf`
take to extract the same archive to the same disk (which reads and writes
about the same bytes; bsdtar, reading in large pieces, is the practical floor).

Usage: run_benchmark.py [--sizes 0.25 1] [--huge-gb 1.5] [--repeat N] [--velquist PATH] [--workdir DIR]
                        [--only-sizes]
                        [--streamed-messages 2500 31000] [--zeros-gib 4] [--only-streamed]
                        [--listed-messages 100000] [--previous PATH] [--only-listing]
                        [--empty-folders 150000] [--only-folders]
                        [--zoned-events 20000] [--only-zoned-events]
                        [--tiny-message-mb 50 100] [--tiny-stray-mb 250 500] [--only-tiny]

The parts run and print in this order; each --only-... option runs its part
alone.

First `convert` of an archive of --empty-folders empty folders (made by
tools/make_test_olm.py; 0 leaves it out; --only-folders): the whole run's
wall time, the time from the moment the last folder begins (its progress
line on standard error) to the process's exit, which holds writing the
report's closing lines, handing over and printing its brief report of tens
of millions of characters, and letting go of the archive, and the longest
pause between the progress lines of two folders in turn (the longest a
cancel waits for the run to notice it); with --previous, the same runs of
that build beside it, the two in turn.

Then `list` of --listed-messages deflated messages (0 leaves it out;
--only-listing) with a whole central directory, the cost of reading the
directory and building the folder tree alone; with --previous (the velquist
of an earlier release, built alike), the same run of that build beside it,
the two in turn.

Then the archives of --sizes GB, converted into each format and extracted
(--only-sizes runs them and the next table alone), and one message with one
attachment of --huge-gb GB (0 leaves it out) converted to every format, once
each: its peak memory must stay flat, not grow with the attachment.

Then archives written by a streaming writer (data descriptors), cut at 90%
so that their directory is lost and the walk of the local headers finds
where each entry ends, beside the same messages zipped plainly (sizes in
the local headers) and cut alike: `list` and a conversion to EML of each,
the compared pair run in turn (--only-streamed). The messages of
--streamed-messages (deflated; none given leaves them out), 400 messages
each with a stored 20 KB attachment whose descriptor gives a wrong CRC, and
`list` of one streamed attachment of --zeros-gib GiB of zeros (0 leaves it
out).

Then a calendar of --zoned-events events (0 leaves it out;
--only-zoned-events) in five zones, converted to EML (a calendar file per
event, each with the definitions of the zones it names) and to EML with
--merge-calendar (one file): wall time, events per second, the calendar
files' bytes and peak memory, beside the --previous build run in turn.

Last, documents of tiny elements ("<x/>", 17 times their size when parsed
whole): a message document of each size of --tiny-message-mb and a file of
the messages' root holding no message (a stray file of a mail folder) of
each size of --tiny-stray-mb, each deflated beside an ordinary message:
`list` and a conversion to EML of each, with wall time and peak memory
(none given leaves them out; --only-tiny).

Archives are made by make_large_olm.py in the work directory (kept between
runs, so a second run skips the generation). Each command runs N times and
its fastest run is shown (a shared or virtual disk makes single runs vary
widely); dirty pages are written out before each run, so no run pays for the
writes of the one before. Not a test: nothing is checked.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FORMATS = ['eml', 'mbox', 'apple-mail', 'entourage']


def timed(argv):
    """Wall seconds and peak resident MB of one child process."""
    os.sync()
    start = time.monotonic()
    with open(os.devnull, 'wb') as null:
        proc = subprocess.Popen(argv, stdout=null, stderr=null)
        _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) not in (0, 3):
        sys.stderr.write('warning: %s ended with %d\n' % (argv[0], os.waitstatus_to_exitcode(status)))
    return wall, usage.ru_maxrss / 1024.0


def fastest(argv, repeat, out, make_out):
    """The fastest of `repeat` runs (wall seconds) and the largest peak MB."""
    runs = []
    for _ in range(repeat):
        shutil.rmtree(out, ignore_errors=True)
        if make_out:
            os.makedirs(out)
        runs.append(timed(argv))
    return min(wall for wall, _ in runs), max(rss for _, rss in runs)


def archive_for(size, workdir, huge=False):
    path = os.path.join(workdir, 'bench-%s%sgb.olm' % ('huge-' if huge else '', size))
    if not os.path.exists(path):
        subprocess.check_call([sys.executable, os.path.join(HERE, 'make_large_olm.py'),
                               '--huge-attachment-gb' if huge else '--size-gb', str(size), path])
    return path


def huge_rows(size, velquist, workdir):
    """Each format converting one message with one attachment of size GB."""
    archive = archive_for(size, workdir, huge=True)
    mb = os.path.getsize(archive) / 1e6
    out = os.path.join(workdir, 'out')
    rows = []
    for fmt in FORMATS:
        wall, rss = fastest([velquist, 'convert', archive, '--format', fmt, '--output', out], 1, out, True)
        rows.append((size, mb, fmt, wall, mb / wall, rss))
    shutil.rmtree(out, ignore_errors=True)
    return rows


def streamed_archive(workdir, name, options):
    path = os.path.join(workdir, 'bench-%s.olm' % name)
    if not os.path.exists(path):
        subprocess.check_call([sys.executable, os.path.join(HERE, 'make_large_olm.py')] + options + [path])
    return path


def streamed_rows(args):
    """Each streamed archive beside its plain twin: `list` and EML, in turn."""
    pairs = []
    for count in args.streamed_messages:
        n = str(count)
        pairs.append(('%s msgs deflated' % n, ['--messages', n, '--deflated', '--cut-at', '0.9']))
    pairs.append(('400 msgs, 20 KB stored, wrong CRCs',
                  ['--messages', '400', '--attachment-kb', '20', '--wrong-descriptor-crc', '--cut-at', '0.9']))
    out = os.path.join(args.workdir, 'out')
    rows = []
    for label, options in pairs:
        key = '-'.join(o.strip('-') for o in options)
        plain = streamed_archive(args.workdir, 'plain-' + key, options)
        streamed = streamed_archive(args.workdir, 'streamed-' + key, options + ['--streamed'])
        for run, argv in (('list', ['list']), ('eml', ['convert', '--format', 'eml'])):
            # In turn, plain then streamed, repeat times: both meet the same
            # load of a shared machine.
            walls = {'plain': [], 'streamed': []}
            for _ in range(args.repeat):
                for kind, archive in (('plain', plain), ('streamed', streamed)):
                    command = [args.velquist] + argv[:1] + [archive] + argv[1:]
                    if run != 'list':
                        command += ['--output', out]
                    walls[kind].append(fastest(command, 1, out, run != 'list')[0])
            rows.append((label, run, min(walls['plain']), min(walls['streamed'])))
    if args.zeros_gib > 0:
        zeros = streamed_archive(args.workdir, 'zeros-%dgib' % args.zeros_gib, ['--zeros-gib', str(args.zeros_gib)])
        wall = fastest([args.velquist, 'list', zeros], args.repeat, out, False)[0]
        rows.append(('%d GiB of zeros streamed' % args.zeros_gib, 'list', None, wall))
    shutil.rmtree(out, ignore_errors=True)
    return rows


def listing_rows(args):
    """`list` of many deflated messages, this build and the previous one in turn."""
    archive = streamed_archive(args.workdir, 'listed-%d' % args.listed_messages,
                               ['--messages', str(args.listed_messages), '--deflated'])
    builds = [('this build', args.velquist)] + ([('previous', args.previous)] if args.previous else [])
    walls = {name: [] for name, _ in builds}
    for _ in range(args.repeat):
        for name, velquist in builds:
            walls[name].append(timed([velquist, 'list', archive])[0])
    return [(name, min(walls[name])) for name, _ in builds]


def folders_archive(workdir, count):
    """An archive of count empty sibling folders, made by the test generator."""
    path = os.path.join(workdir, 'bench-folders-%d.olm' % count)
    if not os.path.exists(path):
        description = path + '.json'
        with open(description, 'w') as f:
            json.dump({'many_folders': [{'parent': 'Local/com.microsoft.__Messages/Inbox', 'count': count}]}, f)
        subprocess.check_call([sys.executable, os.path.join(ROOT, 'tools', 'make_test_olm.py'), description, path])
    return path


def last_folder_to_exit(argv, out):
    """Wall seconds of the whole run, from its last folder's line to exit, and
    the longest gap between the lines of two folders in turn (where a cancel
    would wait longest)."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    os.sync()
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    last = previous = None
    pause = 0.0
    for line in proc.stderr:
        # Off a terminal, one line per folder: "Overall: Folders [ k / n ]  ...".
        match = FOLDER_LINE.search(line)
        if not match:
            continue
        now = time.monotonic()
        if previous is not None:
            pause = max(pause, now - previous)
        previous = now
        if match.group(1) == match.group(2):
            last = now
    proc.wait()
    end = time.monotonic()
    if proc.returncode != 0 or last is None:
        sys.stderr.write('warning: %s ended with %d%s\n' % (argv[0], proc.returncode,
                                                            '' if last else ', no last folder seen'))
    return end - start, end - (last or start), pause


FOLDER_LINE = re.compile(rb'Folders \[ (\d+) / (\d+) \]')


def folders_rows(args):
    """`convert` through many empty folders, this build and the previous one
    in turn: per build the fastest whole run, the fastest and slowest tail and
    the longest pause between two folders of any run."""
    archive = folders_archive(args.workdir, args.empty_folders)
    out = os.path.join(args.workdir, 'out')
    builds = [('this build', args.velquist)] + ([('previous', args.previous)] if args.previous else [])
    runs = {name: [] for name, _ in builds}
    for _ in range(args.repeat):
        for name, velquist in builds:
            runs[name].append(last_folder_to_exit([velquist, 'convert', archive, '--format', 'eml', '--output', out],
                                                  out))
    shutil.rmtree(out, ignore_errors=True)
    return [(name, min(wall for wall, _, _ in runs[name]), min(tail for _, tail, _ in runs[name]),
             max(tail for _, tail, _ in runs[name]), max(pause for _, _, pause in runs[name]))
            for name, _ in builds]


def tiny_rows(args):
    """`list` and EML of each document of tiny elements: wall s and peak MB."""
    out = os.path.join(args.workdir, 'out')
    rows = []
    for kind, sizes in (('message document', args.tiny_message_mb), ('stray file', args.tiny_stray_mb)):
        for mb in sizes:
            options = ['--tiny-elements-mb', str(mb)] + (['--stray'] if kind == 'stray file' else [])
            archive = streamed_archive(args.workdir, 'tiny-%s-%dmb' % (kind.split()[0], mb), options)
            for run, argv in (('list', ['list', archive]), ('eml', ['convert', archive, '--format', 'eml',
                                                                   '--output', out])):
                wall, rss = fastest([args.velquist] + argv, args.repeat, out, run != 'list')
                rows.append((kind, mb, run, wall, rss))
    shutil.rmtree(out, ignore_errors=True)
    return rows


def zoned_event_rows(args):
    """The zoned calendar into each calendar layout, this build and the previous one in turn."""
    archive = streamed_archive(args.workdir, 'zoned-%d' % args.zoned_events, ['--zoned-events', str(args.zoned_events)])
    builds = [('this build', args.velquist)] + ([('previous', args.previous)] if args.previous else [])
    out = os.path.join(args.workdir, 'out')
    rows = []
    for layout, options in (('eml', []), ('eml merged', ['--merge-calendar'])):
        runs = {name: [] for name, _ in builds}
        for _ in range(args.repeat):
            for name, velquist in builds:
                shutil.rmtree(out, ignore_errors=True)
                wall, rss = timed([velquist, 'convert', archive, '--format', 'eml'] + options + ['--output', out])
                size = sum(os.path.getsize(os.path.join(where, f)) for where, _, files in os.walk(out)
                           for f in files if f.endswith('.ics'))
                runs[name].append((wall, rss, size))
        for name, _ in builds:
            wall = min(w for w, _, _ in runs[name])
            rows.append((layout, name, wall, args.zoned_events / wall, runs[name][0][2] / 1e6,
                         max(r for _, r, _ in runs[name])))
    shutil.rmtree(out, ignore_errors=True)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--sizes', nargs='*', type=float, default=[0.25, 1.0])
    parser.add_argument('--huge-gb', type=float, default=1.5)
    parser.add_argument('--only-sizes', action='store_true',
                        help='only the rows of the archive sizes and of the large attachment')
    parser.add_argument('--repeat', type=int, default=3)
    parser.add_argument('--velquist', default=os.path.join(ROOT, 'build', 'velquist'))
    parser.add_argument('--workdir', default=os.path.join(ROOT, 'build', 'bench'))
    parser.add_argument('--streamed-messages', nargs='*', type=int, default=[2500])
    parser.add_argument('--zeros-gib', type=int, default=4)
    parser.add_argument('--only-streamed', action='store_true', help='only the streamed archives\' rows')
    parser.add_argument('--listed-messages', type=int, default=100000)
    parser.add_argument('--previous', help='the velquist of an earlier release, run beside this one')
    parser.add_argument('--only-listing', action='store_true', help='only the listing\'s rows')
    parser.add_argument('--empty-folders', type=int, default=150000)
    parser.add_argument('--only-folders', action='store_true', help='only the run through many empty folders')
    parser.add_argument('--zoned-events', type=int, default=20000)
    parser.add_argument('--only-zoned-events', action='store_true', help='only the zoned calendar\'s rows')
    parser.add_argument('--tiny-message-mb', nargs='*', type=int, default=[50, 100])
    parser.add_argument('--tiny-stray-mb', nargs='*', type=int, default=[250, 500])
    parser.add_argument('--only-tiny', action='store_true', help='only the rows of documents of tiny elements')
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)

    if args.only_zoned_events:
        print_zoned_event_rows(args)
        return
    if args.only_tiny:
        print_tiny_rows(args)
        return

    if args.empty_folders > 0 and not (args.only_streamed or args.only_listing or args.only_sizes):
        print('%-36s %-11s %9s %22s %15s %16s' % ('convert, %d empty folders' % args.empty_folders, 'build',
                                                  'wall s', 'last folder to exit s', 'slowest tail s',
                                                  'longest pause s'))
        for name, wall, tail, slowest, pause in folders_rows(args):
            print('%-36s %-11s %9.2f %22.2f %15.2f %16.2f' % ('', name, wall, tail, slowest, pause))
        print()
        if args.only_folders:
            return

    if args.listed_messages > 0 and not (args.only_streamed or args.only_sizes):
        rows = listing_rows(args)
        print('%-44s %-11s %9s %10s' % ('list, %d deflated messages' % args.listed_messages, 'build', 'wall s',
                                       'x previous'))
        previous = dict(rows).get('previous')
        for name, wall in rows:
            print('%-44s %-11s %9.2f %10s' % ('', name, wall, '%.2f' % (wall / previous) if previous else '-'))
        print()
        if args.only_listing:
            return

    rows = []
    for size in [] if args.only_streamed else args.sizes:
        archive = archive_for(size, args.workdir)
        mb = os.path.getsize(archive) / 1e6
        messages = int(20000 * size)
        out = os.path.join(args.workdir, 'out')
        unzip_wall, unzip_rss = fastest(['unzip', '-o', '-q', archive, '-d', out], args.repeat, out, False)
        runs = [('unzip -o -q', unzip_wall, unzip_rss)]
        tar_wall = None
        if shutil.which('bsdtar'):
            tar_wall, tar_rss = fastest(['bsdtar', '-xf', archive, '-C', out], args.repeat, out, True)
            runs.append(('bsdtar -xf', tar_wall, tar_rss))
        else:
            sys.stderr.write('note: bsdtar (Debian package libarchive-tools) is missing; its column stays empty\n')
        for fmt in FORMATS:
            wall, rss = fastest([args.velquist, 'convert', archive, '--format', fmt, '--output', out],
                                args.repeat, out, True)
            runs.append((fmt, wall, rss))
        for name, wall, rss in runs:
            rows.append((size, mb, name, wall, messages / wall, mb / wall, rss, wall / unzip_wall,
                         wall / tar_wall if tar_wall else None))
        shutil.rmtree(out, ignore_errors=True)

    print('%-8s %-9s %-12s %9s %10s %8s %10s %9s %9s' %
          ('size GB', 'archive MB', 'run', 'wall s', 'msgs/s', 'MB/s', 'peak MB', 'x unzip', 'x bsdtar'))
    for size, mb, name, wall, rate, mbs, rss, ratio, tar_ratio in rows:
        print('%-8g %-9.0f %-12s %9.2f %10.0f %8.1f %10.1f %9.2f %9s' %
              (size, mb, name, wall, rate, mbs, rss, ratio, '%.2f' % tar_ratio if tar_ratio else '-'))
    if args.huge_gb > 0 and not args.only_streamed:
        print()
        print('%-17s %-9s %-12s %9s %8s %10s' % ('attachment GB', 'archive MB', 'run', 'wall s', 'MB/s', 'peak MB'))
        for size, mb, name, wall, mbs, rss in huge_rows(args.huge_gb, args.velquist, args.workdir):
            print('%-17g %-9.0f %-12s %9.2f %8.1f %10.1f' % (size, mb, name, wall, mbs, rss))
    if args.only_sizes:
        return
    print()
    print('%-36s %-5s %9s %11s %10s' % ('streamed archive, cut at 90%', 'run', 'plain s', 'streamed s', 'x plain'))
    for label, run, plain, streamed in streamed_rows(args):
        print('%-36s %-5s %9s %11.2f %10s' % (label, run, '%.2f' % plain if plain else '-', streamed,
                                            '%.2f' % (streamed / plain) if plain else '-'))
    if not args.only_streamed:
        print()
        print_zoned_event_rows(args)
        print()
        print_tiny_rows(args)


def print_zoned_event_rows(args):
    if args.zoned_events <= 0:
        return
    rows = zoned_event_rows(args)
    print('%-28s %-11s %9s %10s %12s %10s' % ('%d zoned events' % args.zoned_events, 'build', 'wall s', 'events/s',
                                            'calendar MB', 'peak MB'))
    for layout, name, wall, rate, size, rss in rows:
        print('%-28s %-11s %9.2f %10.0f %12.1f %10.1f' % (layout, name, wall, rate, size, rss))


def print_tiny_rows(args):
    rows = tiny_rows(args)
    if not rows:
        return
    print('%-36s %-5s %9s %10s' % ('tiny elements ("<x/>")', 'run', 'wall s', 'peak MB'))
    for kind, mb, run, wall, rss in rows:
        print('%-36s %-5s %9.2f %10.1f' % ('%s, %d MB' % (kind, mb), run, wall, rss))


if __name__ == '__main__':
    main()
