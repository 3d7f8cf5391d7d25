#!/usr/bin/python3
"""Benchmark of the converter: prints, for each archive size and output
format, wall time, messages per second, MB of archive per second and peak
resident memory, beside the time `unzip -o -q` and libarchive's `bsdtar -xf`
take to extract the same archive to the same disk (which reads and writes
about the same bytes; bsdtar, reading in large pieces, is the practical floor).

Usage: run_benchmark.py [--sizes 0.25 1] [--huge-gb 1.5] [--repeat N] [--velquist PATH] [--workdir DIR]

Then one message with one attachment of --huge-gb GB (0 leaves it out) is
converted to every format, once each: its peak memory must stay flat, not
grow with the attachment.

Archives are made by make_large_olm.py in the work directory (kept between
runs, so a second run skips the generation). Each command runs N times and
its fastest run is shown (a shared or virtual disk makes single runs vary
widely); dirty pages are written out before each run, so no run pays for the
writes of the one before. Not a test: nothing is checked.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FORMATS = ['eml', 'mbox', 'apple-mail']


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
    for fmt in FORMATS + ['entourage']:
        wall, rss = fastest([velquist, 'convert', archive, '--format', fmt, '--output', out], 1, out, True)
        rows.append((size, mb, fmt, wall, mb / wall, rss))
    shutil.rmtree(out, ignore_errors=True)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--sizes', nargs='*', type=float, default=[0.25, 1.0])
    parser.add_argument('--huge-gb', type=float, default=1.5)
    parser.add_argument('--repeat', type=int, default=3)
    parser.add_argument('--velquist', default=os.path.join(ROOT, 'build', 'velquist'))
    parser.add_argument('--workdir', default=os.path.join(ROOT, 'build', 'bench'))
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)

    rows = []
    for size in args.sizes:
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
    if args.huge_gb > 0:
        print()
        print('%-17s %-9s %-12s %9s %8s %10s' % ('attachment GB', 'archive MB', 'run', 'wall s', 'MB/s', 'peak MB'))
        for size, mb, name, wall, mbs, rss in huge_rows(args.huge_gb, args.velquist, args.workdir):
            print('%-17g %-9.0f %-12s %9.2f %8.1f %10.1f' % (size, mb, name, wall, mbs, rss))


if __name__ == '__main__':
    main()
