#!/usr/bin/python3
"""Damages small archives one byte or one cut at a time and checks every run.

Usage: zip_damage_sweep.py VELQUIST [--jobs N] [--tools NAME,...] [--archive NAME]...
                           [--only KIND] [--fields all|numbers] [--step N] [--show N] [--list]

Two sets of archives hold the same kinds of items: messages, attachments,
a contacts and a calendar document.

Five are made by tools/make_test_olm.py (deflated with sizes in the local
headers; streamed stored and streamed deflated, their data descriptors
signed, with 32-bit and with 64-bit sizes), with one empty attachment.

The others are written at run time by real ZIP tools, each from the same
generator archive unpacked to a folder (Outlook's layout, `Local/...`, from
inside that folder), with empty attachment files first, in the middle and
last: Info-ZIP `zip` (plain, `-fz`, and both to a pipe), `bsdtar --format
zip` deflated and stored, 7-Zip, Python's zipfile (to a file, and to a pipe
plain and with Zip64 extra fields) and `jar`. Each tool's archives are swept
only where that tool is installed; the others are named as skipped.

Each archive is converted to EML as it is: that is the reference (subjects
and attachment bytes read back with Python's email package, cards with
vobject, events with icalendar, each keyed by its folder). Then it is
damaged ONE way per run: every byte of every local header (4-29, the name,
the header and length of each extra block and all of a Zip64 block), central
directory record (4-45, the name, its extra blocks alike), data descriptor
and end record set to 0x00, 0xFF and one more; and cut at every record
boundary and every STEP bytes. `--fields numbers` keeps, of the headers and
records, only their flags, methods, CRCs, sizes, lengths, disk numbers,
offsets and Zip64 blocks. A run is judged:

  lost intact   an item whose entries the damage did not touch is missing
                or differs
  lost whole data
                an item is missing or differs where one byte of one record
                was damaged (its data whole, its other record whole)
  unnamed loss  an item is missing or differs and the run exits 0 or no
                ERROR names it (its entry, its name, or the loss of all
                that follows a place)
  false loss    every item came out as in the reference, yet the run says
                an ERROR or exits with 3 (not for a cut: what followed the
                cut is lost, and cannot be told)
  made up       an item the archive does not hold (a message, card, event
                or attachment that is not the reference's)
  crash, hang   an exit status other than 0, 2 or 3; or no end in 60 s

Each finding prints one line with the damage; --show N prints the first N
runs' report lines of each kind. It takes long: it is not part of CTest.
"""
import argparse
import collections
import email
import email.policy
import hashlib
import io
import json
import multiprocessing
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import icalendar
import vobject

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tools'))
import make_test_olm  # noqa: E402
import zip_writers  # noqa: E402

INBOX = 'Local/com.microsoft.__Messages/Inbox'


def text_attachment(name, text):
    return {'name': name, 'data': text, 'content_type': 'text/plain'}


EMPTY = text_attachment('empty.txt', '')


def description(method, streamed, empty_everywhere=False):
    """The items every archive holds. With empty_everywhere each message has
    an empty attachment: the real tools' archives put the first one at the
    archive's start, the second among the others and the last at its end."""
    messages = [
        {'folder': INBOX, 'file': 'message_00000.xml', 'subject': 'First with two files',
         'message_id': 'm0@example.com', 'plain': 'first body\n' * 20,
         'attachments': [EMPTY, text_attachment('notes.txt', ''.join('note line %d\n' % i for i in range(20)))]},
        {'folder': INBOX, 'file': 'message_00001.xml', 'subject': 'Second with a picture',
         'message_id': 'm1@example.com', 'plain': 'second body',
         'attachments': [{'name': 'pic.bin', 'fill': [200, 241], 'content_type': 'application/octet-stream'}] +
                        ([text_attachment('empty too.txt', '')] if empty_everywhere else [])},
        {'folder': INBOX, 'file': 'message_00002.xml', 'subject': 'Third plain',
         'message_id': 'm2@example.com', 'plain': 'third body',
         'attachments': [text_attachment('last empty.txt', '')] if empty_everywhere else []},
    ]
    desc = {'method': method, 'messages': messages,
            'contacts': [{'path': 'Local/Address Book/Contacts.xml', 'items': [
                {'OPFContactCopyDisplayName': 'Ana Field', 'OPFContactCopyFirstName': 'Ana'},
                {'OPFContactCopyDisplayName': 'Bob Stone'}]}],
            'calendars': [{'path': 'Local/Calendar/Calendar.xml', 'items': [
                {'OPFCalendarEventCopySummary': 'Meeting', 'OPFCalendarEventCopyStartTime': '2021-04-01T12:00:00',
                 'OPFCalendarEventCopyEndTime': '2021-04-01T13:00:00'},
                {'OPFCalendarEventCopySummary': 'Lunch', 'OPFCalendarEventCopyStartTime': '2021-04-02T12:00:00',
                 'OPFCalendarEventCopyEndTime': '2021-04-02T13:00:00'}]}]}
    if streamed:
        desc['data_descriptors'] = True
    return desc


def zip64_descriptors(method):
    desc = description(method, True)
    desc['data_descriptors'] = {'signature': True, 'zip64': True}
    return desc


GENERATOR_ARCHIVES = {
    'deflated': description('deflated', False),
    'streamed-stored': description('stored', True),
    'streamed-deflated': description('deflated', True),
    'streamed-zip64-stored': zip64_descriptors('stored'),
    'streamed-zip64-deflated': zip64_descriptors('deflated'),
}
TOOLS_CONTENT = description('stored', False, empty_everywhere=True)
# Written last by every tool, so that an empty file ends the archive.
LAST_ENTRY = INBOX + '/com.microsoft.__Attachments/m2@example.com_0000'


# The real tools' archives swept, each written by tools/zip_writers.py.
TOOL_ARCHIVES = {name: zip_writers.WRITERS[name] for name in (
    'zip', 'zip-fz', 'zip-pipe', 'zip-fz-pipe', 'bsdtar-deflated', 'bsdtar-stored', '7zip', 'python', 'python-pipe',
    'python-pipe-zip64', 'jar')}
TOOL_OF = dict({name: 'generator' for name in GENERATOR_ARCHIVES},
               **{name: name.split('-')[0] for name in TOOL_ARCHIVES})


def unpacked(data, folder):
    """Writes the archive's files into the folder; their names in its order,
    the last one moved to the end."""
    names = zip_writers.unpack(io.BytesIO(data), folder, folders=False)
    names.remove(LAST_ENTRY)
    return names + [LAST_ENTRY]


def extra_places(data, at, length):
    """The places of an extra field to damage: each block's ID and length,
    and every byte of a Zip64 block (sizes and offsets)."""
    places = []
    for p, block_id, size in zip_writers.extra_blocks(data, at, length):
        places += range(p, p + 4)
        if block_id == zip_writers.ZIP64_BLOCK:
            places += range(p + 4, min(p + 4 + size, at + length))
    return places


# Of the fixed parts: flags, method, CRC, sizes, lengths (and the central
# record's disk number and offset); versions, times and attributes left out.
LOCAL_NUMBERS = list(range(6, 10)) + list(range(14, 30))
CENTRAL_NUMBERS = list(range(8, 12)) + list(range(16, 36)) + list(range(42, 46))


def layout(data, fields):
    """Every record of the archive: (kind, entry name or None, start, end,
    places to damage relative to start or None for all), and the entries'
    names."""
    central, directory_at, directory_end = zip_writers.central_directory(data)
    entries = sorted(central, key=lambda r: r.header)
    starts = [r.header for r in entries] + [directory_at]
    records = []
    for record, following in zip(entries, starts[1:]):
        name, at = record.name, record.header
        n, m = struct.unpack_from('<HH', data, at + 26)
        fixed = LOCAL_NUMBERS if fields == 'numbers' else list(range(4, 30)) + list(range(30, 30 + n))
        places = fixed + [p - at for p in extra_places(data, at + 30 + n, m)]
        records.append(('local', name, at, at + 30 + n + m, places))
        data_at = at + 30 + n + m
        data_end = data_at + record.compressed
        records.append(('data', name, data_at, data_end, []))
        if data_end < following:
            records.append(('descriptor', name, data_end, following, None))
    for record in central:
        start = record.start
        n, m = struct.unpack_from('<HH', data, start + 28)
        fixed = CENTRAL_NUMBERS if fields == 'numbers' else list(range(4, 46)) + list(range(46, 46 + n))
        places = fixed + [p - start for p in extra_places(data, start + 46 + n, m)]
        records.append(('central', record.name, start, record.end, places))
    at = directory_end
    if data[at:at + 4] == b'PK\x06\x06':
        size = struct.unpack_from('<Q', data, at + 4)[0]
        records.append(('zip64_end', None, at, at + 12 + size, None))
        at += 12 + size
    if data[at:at + 4] == b'PK\x06\x07':
        records.append(('zip64_locator', None, at, at + 20, None))
        at += 20
    records.append(('end', None, at, len(data), None))
    return records, [r.name for r in entries]


def read_output(top):
    """The items of a converted folder: {(kind, folder, key): [identity...]}."""
    items = collections.Counter()
    for dirpath, dirnames, filenames in os.walk(top):
        folder = os.path.relpath(dirpath, top)
        for name in filenames:
            path = os.path.join(dirpath, name)
            with open(path, 'rb') as f:
                raw = f.read()
            try:
                if name.endswith('.eml'):
                    msg = email.message_from_bytes(raw, policy=email.policy.default)
                    files = []
                    for part in msg.walk():
                        if part.get_content_disposition() == 'attachment' or part.get_filename():
                            payload = part.get_payload(decode=True) or b''
                            files.append((part.get_filename(), hashlib.sha256(payload).hexdigest()[:12]))
                    items[('message', folder, str(msg['subject']), tuple(sorted(files)))] += 1
                elif name.endswith('.vcf'):
                    for card in vobject.readComponents(raw.decode('utf-8')):
                        items[('contact', folder, card.fn.value)] += 1
                elif name.endswith('.ics'):
                    cal = icalendar.Calendar.from_ical(raw)
                    for event in cal.walk('VEVENT'):
                        items[('event', folder, str(event.get('summary')))] += 1
            except Exception as e:  # an unreadable file is an item that differs
                items[('unreadable', folder, name, type(e).__name__)] += 1
    return items


def convert(velquist, data, name, work):
    path = os.path.join(work, name + '.olm')
    with open(path, 'wb') as f:
        f.write(data)
    out = os.path.join(work, 'out')
    try:
        run = subprocess.run([velquist, 'convert', path, '--format', 'eml', '--output', out],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        code, text = run.returncode, run.stdout.decode('utf-8', 'replace')
    except subprocess.TimeoutExpired:
        code, text = 'hang', ''
    top = os.path.join(out, 'Converted Data', name + '.olm')
    items = read_output(top) if os.path.isdir(top) else collections.Counter()
    shutil.rmtree(out, ignore_errors=True)
    os.unlink(path)
    return code, text, items


def item_entries(item, names, desc):
    """The archive entries an item of the reference depends on."""
    kind = item[0]
    if kind == 'contact':
        return {n for n in names if n.endswith('Contacts.xml')}
    if kind == 'event':
        return {n for n in names if n.endswith('Calendar.xml')}
    m = next(m for m in desc['messages'] if m['subject'] == item[2])
    return {n for n in names if n == '%s/%s' % (m['folder'], m['file']) or
            n.startswith('%s/com.microsoft.__Attachments/%s_' % (m['folder'], m['message_id']))}


def named(item, owners, errors):
    """Whether an ERROR line names the item's loss: its entry, its own name,
    or the loss of every entry from a place on."""
    words = [n.rsplit('/', 1)[-1] for n in owners[item]] + [item[2]]
    return any(any(w in line for w in words) or
               any(p in line for p in ('cut short', 'could not be read', 'cannot be found', 'holds no Outlook',
                                       'is not a ZIP archive'))
               for line in errors)


def judge(reference, owners, damaged_entries, cut, code, text, items):
    findings = []
    missing = reference - items
    extra = items - reference
    # A run that fails whole (exit 2) says why on standard error.
    errors = [line for line in text.splitlines() if line.startswith(('ERROR', 'velquist:'))]
    if code == 'hang' or code not in (0, 2, 3):
        findings.append('crash' if code != 'hang' else 'hang')
    if extra:
        findings.append('made up')
    if missing:
        if code == 0 or any(not named(item, owners, errors) for item in missing):
            findings.append('unnamed loss')
        if any(not (owners[item] & damaged_entries) for item in missing):
            findings.append('lost intact')
        elif not cut:
            findings.append('lost whole data')
    elif (code == 3 or errors) and not cut:
        # A cut file lost its tail, whatever that held: its ERROR is due.
        findings.append('false loss')
    return findings, missing, extra


def damages(data, records):
    """(label, change, entries touched) for every single damage; a change is
    (place, new byte)."""
    for kind, name, start, end, places in records:
        if kind == 'data':
            continue
        touched = frozenset({name} if name else ())
        for p in (range(0, end - start) if places is None else places):
            old = data[start + p]
            for new in sorted({0x00, 0xFF, (old + 1) % 256} - {old}):
                yield ('%s %s +%d: %02x->%02x' % (kind, name or '', p, old, new), (start + p, new), touched)


def cuts(data, records, step):
    places = set(range(step, len(data), step))
    for kind, name, start, end, _ in records:
        places.update((start, end))
    for at in sorted(p for p in places if 0 < p < len(data)):
        touched = set()
        for kind, name, start, end, _ in records:
            if name and kind in ('local', 'data', 'descriptor') and end > at:
                touched.add(name)
        yield ('cut at %d' % at, (at, None), frozenset(touched))


# Each archive's bytes, reference and owners by name: set before the pool
# starts, so that every job names only its change.
ARCHIVES = {}


def damaged(data, change):
    at, new = change
    if new is None:
        return data[:at]
    changed = bytearray(data)
    changed[at] = new
    return bytes(changed)


def work(job):
    velquist, archive, label, change, touched = job
    data, reference, owners = ARCHIVES[archive]
    tmp = tempfile.mkdtemp(prefix='sweep')
    try:
        code, text, items = convert(velquist, damaged(data, change), archive, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    findings, missing, extra = judge(reference, owners, touched, change[1] is None, code, text, items)
    lines = [line for line in text.splitlines() if line.startswith(('ERROR', 'WARNING'))]
    return archive, label, code, findings, sorted(map(str, missing)), sorted(map(str, extra)), lines


def tool_archives(wanted):
    """The real tools' archives of the wanted names that can be written here,
    and the names skipped with the programs missing."""
    chosen = [name for name in TOOL_ARCHIVES if name in wanted]
    if not chosen:
        return {}, {}
    skipped = {name: zip_writers.missing_programs(name) for name in chosen}
    skipped = {name: missing for name, missing in skipped.items() if missing}
    written = {}
    source = make_test_olm.build(json.loads(json.dumps(TOOLS_CONTENT)))
    with tempfile.TemporaryDirectory(prefix='sweep') as folder:
        names = unpacked(source, folder)
        for name in chosen:
            if name not in skipped:
                written[name] = TOOL_ARCHIVES[name].write(folder, names)
    return written, skipped


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('velquist')
    parser.add_argument('--jobs', type=int, default=3)
    parser.add_argument('--only', default=None, help='local, central, descriptor, end, cut')
    parser.add_argument('--tools', default=None,
                        help='only the archives of these tools, by commas: ' + ', '.join(sorted(set(TOOL_OF.values()))))
    parser.add_argument('--archive', action='append', help='only these archives: ' + ', '.join(TOOL_OF))
    parser.add_argument('--fields', choices=('all', 'numbers'), default='all')
    parser.add_argument('--step', type=int, default=97)
    parser.add_argument('--show', type=int, default=0)
    parser.add_argument('--list', action='store_true', help='print the archives and their runs, and stop')
    args = parser.parse_args()
    velquist = os.path.abspath(args.velquist)
    tools = set(args.tools.split(',')) if args.tools else set(TOOL_OF.values())
    wanted = [name for name, tool in TOOL_OF.items()
              if tool in tools and (not args.archive or name in args.archive)]
    archives = {name: make_test_olm.build(json.loads(json.dumps(desc)))
                for name, desc in GENERATOR_ARCHIVES.items() if name in wanted}
    written, skipped = tool_archives(wanted)
    archives.update(written)
    for name, missing in skipped.items():
        print('skipped %s: %s not installed' % (name, ', '.join(missing)), file=sys.stderr)
    jobs = []
    for archive, data in archives.items():
        desc = GENERATOR_ARCHIVES.get(archive, TOOLS_CONTENT)
        records, names = layout(data, args.fields)
        changes = list(damages(data, records)) + list(cuts(data, records, args.step))
        changes = [c for c in changes
                   if not args.only or c[0].split()[0].replace('zip64_', '').replace('locator', 'end') == args.only]
        if args.list:
            print('%-18s %6d bytes %3d entries %6d runs' % (archive, len(data), len(names), len(changes)))
            continue
        tmp = tempfile.mkdtemp(prefix='sweep')
        code, text, reference = convert(velquist, data, archive, tmp)
        shutil.rmtree(tmp, ignore_errors=True)
        expected = len(desc['messages']) + sum(len(d['items']) for d in desc['contacts'] + desc['calendars'])
        if code != 0 or sum(reference.values()) != expected:
            sys.exit('the undamaged %s archive does not convert whole: %s %s\n%s' %
                     (archive, code, dict(reference), text))
        ARCHIVES[archive] = (data, reference, {item: frozenset(item_entries(item, names, desc))
                                               for item in reference})
        jobs += [(velquist, archive, label, change, touched) for label, change, touched in changes]
    if args.list:
        return 0
    counts = collections.Counter()
    shown = collections.Counter()
    with multiprocessing.Pool(args.jobs) as pool:
        for archive, label, code, findings, missing, extra, lines in pool.imap_unordered(work, jobs, 8):
            counts['runs'] += 1
            for finding in findings:
                counts[finding] += 1
                print('%-17s %-13s exit %s  %s  missing %s extra %s' % (archive, finding, code, label, missing, extra))
                if shown[finding] < args.show:
                    shown[finding] += 1
                    print('    ' + '\n    '.join(lines))
            sys.stdout.flush()
    counts.update({'skipped ' + name: 1 for name in skipped})
    print(json.dumps(counts, sort_keys=True))
    return 1 if set(counts) - {'runs'} - {'skipped ' + name for name in skipped} else 0


if __name__ == '__main__':
    sys.exit(main())
