#!/usr/bin/python3
"""Damages small archives one byte or one cut at a time and checks every run.

Usage: zip_damage_sweep.py VELQUIST [--jobs N] [--archive NAME]... [--only KIND] [--step N] [--show N]

Five archives made by tools/make_test_olm.py (deflated with sizes in the
local headers; streamed stored and streamed deflated, their data descriptors
signed, with 32-bit and with 64-bit sizes), each with messages, attachments
(one empty), a contacts and a calendar document, are converted to EML as
they are: that is the reference (subjects and attachment bytes read back
with Python's email package, cards with vobject, events with icalendar, each
keyed by its folder). Then each archive is damaged ONE way per run: every
byte of every local header (4-29 and the name), central directory record
(4-45 and the name), data descriptor and end record set to 0x00, 0xFF and
one more; and cut at every record boundary and every STEP bytes. A run is judged:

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
runs' report lines of each kind. It takes minutes: it is not part of CTest.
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
import zipfile

import icalendar
import vobject

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tools'))
import make_test_olm  # noqa: E402

INBOX = 'Local/com.microsoft.__Messages/Inbox'


def description(method, streamed):
    messages = [
        {'folder': INBOX, 'file': 'message_00000.xml', 'subject': 'First with two files',
         'message_id': 'm0@example.com', 'plain': 'first body\n' * 20,
         'attachments': [{'name': 'empty.txt', 'data': '', 'content_type': 'text/plain'},
                         {'name': 'notes.txt', 'data': ''.join('note line %d\n' % i for i in range(20)),
                          'content_type': 'text/plain'}]},
        {'folder': INBOX, 'file': 'message_00001.xml', 'subject': 'Second with a picture',
         'message_id': 'm1@example.com', 'plain': 'second body',
         'attachments': [{'name': 'pic.bin', 'fill': [200, 241],
                          'content_type': 'application/octet-stream'}]},
        {'folder': INBOX, 'file': 'message_00002.xml', 'subject': 'Third plain',
         'message_id': 'm2@example.com', 'plain': 'third body'},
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


ARCHIVES = {
    'deflated': description('deflated', False),
    'streamed-stored': description('stored', True),
    'streamed-deflated': description('deflated', True),
    'streamed-zip64-stored': zip64_descriptors('stored'),
    'streamed-zip64-deflated': zip64_descriptors('deflated'),
}


def layout(data):
    """Every record of the archive: (kind, entry name or None, start, end)."""
    records = []
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        infos = sorted(z.infolist(), key=lambda i: i.header_offset)
        directory_at = z.start_dir
    starts = [i.header_offset for i in infos] + [directory_at]
    for info, following in zip(infos, starts[1:]):
        at = info.header_offset
        n, m = struct.unpack_from('<HH', data, at + 26)
        records.append(('local', info.filename, at, at + 30 + n + m, n))
        data_at = at + 30 + n + m
        data_end = data_at + info.compress_size
        records.append(('data', info.filename, data_at, data_end, 0))
        if data_end < following:
            records.append(('descriptor', info.filename, data_end, following, 0))
    at = directory_at
    names = [i.filename for i in sorted(infos, key=lambda i: i.header_offset)]
    central = []
    while data[at:at + 4] == b'PK\x01\x02':
        n, m, k = struct.unpack_from('<HHH', data, at + 28)
        name = data[at + 46:at + 46 + n].decode('utf-8')
        central.append(('central', name, at, at + 46 + n + m + k, n))
        at += 46 + n + m + k
    records += central
    if data[at:at + 4] == b'PK\x06\x06':
        size = struct.unpack_from('<Q', data, at + 4)[0]
        records.append(('zip64_end', None, at, at + 12 + size, 0))
        at += 12 + size
    if data[at:at + 4] == b'PK\x06\x07':
        records.append(('zip64_locator', None, at, at + 20, 0))
        at += 20
    records.append(('end', None, at, len(data), 0))
    return records, names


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


def item_entries(item, names):
    """The archive entries an item of the reference depends on."""
    kind = item[0]
    if kind == 'contact':
        return {n for n in names if n.endswith('Contacts.xml')}
    if kind == 'event':
        return {n for n in names if n.endswith('Calendar.xml')}
    number = {'First with two files': 0, 'Second with a picture': 1, 'Third plain': 2}[item[2]]
    return {n for n in names if n.endswith('message_%05d.xml' % number) or
            '/m%d@example.com_' % number in n}


def named(item, names, errors):
    """Whether an ERROR line names the item's loss: its entry, its own name,
    or the loss of every entry from a place on."""
    words = [n.rsplit('/', 1)[-1] for n in item_entries(item, names)] + [item[2]]
    return any(any(w in line for w in words) or
               any(p in line for p in ('cut short', 'could not be read', 'cannot be found', 'holds no Outlook',
                                       'is not a ZIP archive'))
               for line in errors)


def judge(reference, names, damaged_entries, cut, code, text, items):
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
        if code == 0 or any(not named(item, names, errors) for item in missing):
            findings.append('unnamed loss')
        if any(not (item_entries(item, names) & damaged_entries) for item in missing):
            findings.append('lost intact')
        elif not cut:
            findings.append('lost whole data')
    elif (code == 3 or errors) and not cut:
        # A cut file lost its tail, whatever that held: its ERROR is due.
        findings.append('false loss')
    return findings, missing, extra


def damages(data, records):
    """(label, damaged bytes, entries touched) for every single damage."""
    for kind, name, start, end, name_length in records:
        if kind == 'data':
            continue
        if kind == 'local':
            places = list(range(4, 30)) + list(range(30, 30 + name_length))
        elif kind == 'central':
            places = list(range(4, 46)) + list(range(46, 46 + name_length))
        else:
            places = list(range(0, end - start))
        touched = {name} if name else set()
        for p in places:
            old = data[start + p]
            for new in sorted({0x00, 0xFF, (old + 1) % 256} - {old}):
                changed = bytearray(data)
                changed[start + p] = new
                yield ('%s %s +%d: %02x->%02x' % (kind, name or '', p, old, new), bytes(changed), touched)


def cuts(data, records, step):
    places = set(range(step, len(data), step))
    for kind, name, start, end, _ in records:
        places.update((start, end))
    for at in sorted(p for p in places if 0 < p < len(data)):
        touched = set()
        for kind, name, start, end, _ in records:
            if name and kind in ('local', 'data', 'descriptor') and end > at:
                touched.add(name)
        yield ('cut at %d' % at, data[:at], touched)


def work(job):
    velquist, archive, label, data, touched, reference, names = job
    tmp = tempfile.mkdtemp(prefix='sweep')
    try:
        code, text, items = convert(velquist, data, archive, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    findings, missing, extra = judge(reference, names, touched, label.startswith('cut'), code, text, items)
    lines = [line for line in text.splitlines() if line.startswith(('ERROR', 'WARNING'))]
    return archive, label, code, findings, sorted(map(str, missing)), sorted(map(str, extra)), lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('velquist')
    parser.add_argument('--jobs', type=int, default=3)
    parser.add_argument('--only', default=None, help='local, central, descriptor, end, cut')
    parser.add_argument('--archive', action='append', help='only these archives: ' + ', '.join(ARCHIVES))
    parser.add_argument('--step', type=int, default=97)
    parser.add_argument('--show', type=int, default=0)
    args = parser.parse_args()
    velquist = os.path.abspath(args.velquist)
    jobs = []
    for archive, desc in ARCHIVES.items():
        if args.archive and archive not in args.archive:
            continue
        data = make_test_olm.build(json.loads(json.dumps(desc)))
        records, names = layout(data)
        tmp = tempfile.mkdtemp(prefix='sweep')
        code, text, reference = convert(velquist, data, archive, tmp)
        shutil.rmtree(tmp, ignore_errors=True)
        if code != 0 or len(reference) != 7:
            sys.exit('the undamaged %s archive does not convert whole: %s %s\n%s' %
                     (archive, code, dict(reference), text))
        for label, damaged, touched in list(damages(data, records)) + list(cuts(data, records, args.step)):
            kind = label.split()[0]
            if args.only and kind.replace('zip64_', '').replace('locator', 'end') != args.only:
                continue
            jobs.append((velquist, archive, label, damaged, touched, reference, names))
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
    print(json.dumps(counts, sort_keys=True))
    return 1 if set(counts) - {'runs'} else 0


if __name__ == '__main__':
    sys.exit(main())
