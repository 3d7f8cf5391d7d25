#!/usr/bin/python3
"""Makes a large, realistic Outlook for Mac archive for the benchmark.

Usage: make_large_olm.py [--size-gb G] [--seed N] OUTPUT.olm
       make_large_olm.py --huge-attachment-gb G [--seed N] OUTPUT.olm
       make_large_olm.py --messages N [--deflated] [--streamed] [--attachment-kb K]
                         [--wrong-descriptor-crc] [--cut-at F] OUTPUT.olm
       make_large_olm.py --zeros-gib G OUTPUT.olm
       make_large_olm.py --zoned-events N OUTPUT.olm
       make_large_olm.py --tiny-elements-mb M [--stray] OUTPUT.olm

About 20,000 messages per GB in nested folders, HTML and plain bodies, some
non-ASCII, one in four with an attachment of 50-500 KB, plus contacts and
calendars. With --huge-attachment-gb, instead, one message with one stored
attachment of that size (random bytes). The archive is written through
tools/make_test_olm.py's writer, streamed to the file so that memory stays
small whatever the size.

With --messages, that many messages instead of a size, their files deflated
(--deflated) or stored, written by a streaming writer (--streamed: flag bit
3, sizes and CRC in a data descriptor after each file's data) or with their
sizes in their local headers, each message with one attachment of K KB of
random bytes (--attachment-kb), every descriptor's CRC wrong
(--wrong-descriptor-crc), the file cut after the fraction F of its bytes
(--cut-at 0.9: as a copy that stopped there, without its directory). With
--zeros-gib, one message and, streamed and deflated, one attachment of G GiB
of zeros (a file of about G MB), without a directory. With --zoned-events,
one calendar of N events, one each in turn of five zones (New York,
Berlin, Sydney, Denver by its Windows name, Kolkata), in years from 1990
to 2019, and no messages.

With --tiny-elements-mb, a message document of M MB of empty elements
("<x/>", a file of about M/1000 MB), or with --stray a file of the
messages' root holding as many and no message, beside an ordinary message.
"""
import argparse
import math
import os
import random
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools'))
import make_test_olm  # noqa: E402

FOLDERS = [
    'Local/com.microsoft.__Messages/Inbox',
    'Local/com.microsoft.__Messages/Inbox/Projects',
    'Local/com.microsoft.__Messages/Inbox/Projects/Alpha',
    'Local/com.microsoft.__Messages/Inbox/Projects/Beta',
    'Local/com.microsoft.__Messages/Archive/2021',
    'Local/com.microsoft.__Messages/Archive/2022',
    'Local/com.microsoft.__Messages/Archive/2023',
    'Local/com.microsoft.__Messages/Sent Items',
    'Accounts/me@example.com/com.microsoft.__Messages/Inbox',
    'Accounts/me@example.com/com.microsoft.__Messages/Reisen Zürich',
]
WORDS = ('meeting budget report draft review schedule contract invoice delivery project team quarter '
         'update proposal design launch travel customer support release agenda').split()
NON_ASCII = ['Grüße aus Köln', 'Réunion à Genève', '東京の会議', 'Встреча в пятницу', 'Ελληνικά νέα', 'Çağrı']
PEOPLE = [('Ana Lima', 'ana@example.com'), ('Jörg Müller', 'joerg@example.de'), ('Li Wei', 'li@example.cn'),
          ('Sam Patel', 'sam@example.org'), ('Zoë Ångström', 'zoe@example.se')]


class FileSink:
    """Stands in for the writer's in-memory buffer: appends go to the file."""

    def __init__(self, f):
        self.f = f
        self.size = 0

    def __iadd__(self, data):
        self.f.write(data)
        self.size += len(data)
        return self

    def __len__(self):
        return self.size

    def __bytes__(self):
        return b''


def text_body(rng, n_words):
    words = [rng.choice(WORDS) for _ in range(n_words)]
    lines = [' '.join(words[i:i + 12]) for i in range(0, len(words), 12)]
    return '\n'.join(lines) + '\n'


def message(rng, index, folder, pool):
    person = PEOPLE[index % len(PEOPLE)]
    subject = '%s %d' % (rng.choice(NON_ASCII) if index % 7 == 0 else rng.choice(WORDS).title(), index)
    body = text_body(rng, rng.randint(60, 600))
    m = {'folder': folder, 'file': 'message_%05d.xml' % index, 'subject': subject,
         'message_id': 'bench%d@example.com' % index,
         'sent': '2022-%02d-%02dT%02d:%02d:00' % (1 + index % 12, 1 + index % 28, index % 24, index % 60),
         'from': {'name': person[0], 'address': person[1]},
         'to': [{'name': 'Me', 'address': 'me@example.com'}], 'plain': body, 'is_read': '1'}
    if index % 2 == 0:
        m['html'] = '<html><body><p>%s</p></body></html>' % body.replace('\n', '<br>')
        m['has_html'] = '1'
    if index % 4 == 0:
        # Log-uniform sizes between 50 and 500 KB, as mail attachments are.
        size = int(math.exp(rng.uniform(math.log(50 * 1024), math.log(500 * 1024))))
        start = rng.randrange(0, len(pool) - size)
        m['attachments'] = [{'name': 'file %d.bin' % index, 'content_type': 'application/octet-stream',
                             'data_bytes': pool[start:start + size]}]
    return m


def write_archive(path, size_gb, seed):
    rng = random.Random(seed)
    pool = random.Random(seed + 1).randbytes(1024 * 1024)
    n_messages = max(1, int(20000 * size_gb))
    with open(path, 'wb') as f:
        w = make_test_olm.ArchiveWriter(zip64=True, method='stored')
        w.out = FileSink(f)
        for i in range(n_messages):
            m = message(rng, i, FOLDERS[i % len(FOLDERS)], pool)
            for k, att in enumerate(m.get('attachments', [])):
                w.add(make_test_olm.attachment_url(m, k, att), att.pop('data_bytes'))
                att['file_size'] = w.central[-1][5]
            w.add('%s/%s' % (m['folder'], m['file']), make_test_olm.message_xml(m).encode('utf-8'))
        contacts = {'items': [{'OPFContactCopyDisplayName': '%s %d' % (PEOPLE[i % 5][0], i),
                               'OPFContactCopyFirstName': PEOPLE[i % 5][0].split()[0]}
                              for i in range(max(1, n_messages // 40))]}
        w.add('Local/Address Book/Contacts.xml',
              make_test_olm.document_xml('contacts', 'contact', contacts).encode('utf-8'))
        events = {'items': [{'OPFCalendarEventCopySummary': 'Event %d' % i,
                             'OPFCalendarEventCopyStartTime': '2022-05-%02dT09:00:00' % (1 + i % 28),
                             'OPFCalendarEventCopyEndTime': '2022-05-%02dT10:00:00' % (1 + i % 28)}
                            for i in range(max(1, n_messages // 100))]}
        w.add('Local/Calendar/Calendar.xml',
              make_test_olm.document_xml('appointments', 'appointment', events).encode('utf-8'))
        w.finish()
    return n_messages


def write_message_archive(path, args):
    """--messages: the same messages, streamed or not, cut or not."""
    rng = random.Random(args.seed)
    pool = random.Random(args.seed + 1).randbytes(1024 * 1024)
    method = 'deflated' if args.deflated else 'stored'
    with open(path, 'wb') as f:
        w = make_test_olm.ArchiveWriter(zip64=True, method=method, data_descriptors=args.streamed or None)
        w.out = FileSink(f)
        for i in range(args.messages):
            m = message(rng, i, FOLDERS[i % len(FOLDERS)], pool)
            m.pop('attachments', None)
            if args.attachment_kb:
                size = args.attachment_kb * 1024
                start = rng.randrange(0, len(pool) - size)
                att = {'name': 'file %d.bin' % i, 'content_type': 'application/octet-stream', 'file_size': size}
                m['attachments'] = [att]
                w.add(make_test_olm.attachment_url(m, 0, att), pool[start:start + size],
                      bad_crc=args.wrong_descriptor_crc)
            w.add('%s/%s' % (m['folder'], m['file']), make_test_olm.message_xml(m).encode('utf-8'),
                  bad_crc=False)
        w.finish()
    if args.cut_at:
        os.truncate(path, int(os.path.getsize(path) * args.cut_at))
    return args.messages


def write_zeros_archive(path, gib):
    """One message and, streamed and deflated, an attachment of gib GiB of
    zeros, written piece by piece; no central directory."""
    m = {'folder': FOLDERS[0], 'file': 'message_00000.xml', 'subject': 'Blank disk',
         'message_id': 'zeros@example.com', 'plain': 'An empty disk image.\n',
         'attachments': [{'name': 'blank.img', 'content_type': 'application/octet-stream',
                          'file_size': gib << 30}]}
    with open(path, 'wb') as f:
        w = make_test_olm.ArchiveWriter(zip64=True, method='deflated', data_descriptors=True)
        w.out = FileSink(f)
        zeros = bytes(1 << 24)
        w.add_deflated_pieces(make_test_olm.attachment_url(m, 0, m['attachments'][0]),
                              (zeros for _ in range(gib << 6)))
        w.add('%s/%s' % (m['folder'], m['file']), make_test_olm.message_xml(m).encode('utf-8'))
    return 1


def write_tiny_elements_archive(path, mb, stray):
    """A message document of about mb MB of empty elements ("<x/>"), or
    (stray) a file "settings.xml" of the messages' root holding as many and
    no message, deflated and written piece by piece, beside one ordinary
    message."""
    folder = FOLDERS[0]
    if stray:
        name, before, after = 'settings.xml', b'<emails>', b'</emails>'
    else:
        name = 'message_00000.xml'
        before = b'<emails><email><OPFMessageCopySubject>Tiny elements</OPFMessageCopySubject>'
        after = b'</email></emails>'
    piece = b'<x/>' * 250000  # 1 MB
    m = {'folder': folder, 'file': 'message_00001.xml', 'subject': 'Ordinary', 'message_id': 'ordinary@example.com',
         'plain': 'An ordinary message beside them.\n'}
    with open(path, 'wb') as f:
        w = make_test_olm.ArchiveWriter(zip64=True, method='deflated')
        w.out = FileSink(f)
        w.add_deflated_pieces('%s/%s' % (folder, name),
                              [before] + [piece for _ in range(mb)] + [after])
        w.add('%s/%s' % (folder, m['file']), make_test_olm.message_xml(m).encode('utf-8'))
        w.finish()
    return 1 if stray else 2


def write_huge_attachment_archive(path, size_gb, seed):
    """One message whose one attachment is size_gb GB of random bytes."""
    pool = random.Random(seed).randbytes(1 << 20)
    size = int(size_gb * 1e9)

    def pieces():
        left, i = size, 0
        while left > 0:
            at = (i * 4099) % len(pool)
            piece = (pool[at:] + pool[:at])[:left]
            yield piece
            left -= len(piece)
            i += 1

    crc = 0
    for piece in pieces():
        crc = zlib.crc32(piece, crc)
    m = {'folder': FOLDERS[0], 'file': 'message_00000.xml', 'subject': 'Disk image',
         'message_id': 'huge@example.com', 'sent': '2022-05-01T10:00:00',
         'from': {'name': PEOPLE[0][0], 'address': PEOPLE[0][1]}, 'to': [{'name': 'Me', 'address': 'me@example.com'}],
         'plain': 'The image, as promised.\n',
         'attachments': [{'name': 'disk.img', 'content_type': 'application/octet-stream', 'file_size': size}]}
    with open(path, 'wb') as f:
        w = make_test_olm.ArchiveWriter(zip64=True, method='stored')
        w.out = FileSink(f)
        w.add_stored_pieces(make_test_olm.attachment_url(m, 0, m['attachments'][0]), size, crc, pieces())
        w.add('%s/%s' % (m['folder'], m['file']), make_test_olm.message_xml(m).encode('utf-8'))
        w.finish()
    return 1


ZONES = ['America/New_York', 'Europe/Berlin', 'Australia/Sydney', '(UTC-07:00) Mountain Time (US & Canada)',
         'Asia/Kolkata']


def write_zoned_events_archive(path, n_events):
    """One calendar of n_events events in the five zones in turn."""
    events = {'items': [{'OPFCalendarEventCopySummary': 'Event %d' % i, 'OPFCalendarEventCopyUUID': 'event-%d' % i,
                         'OPFCalendarEventCopyStartTime': '%d-05-%02dT14:00:00' % (1990 + i % 30, 1 + i % 28),
                         'OPFCalendarEventCopyEndTime': '%d-05-%02dT15:00:00' % (1990 + i % 30, 1 + i % 28),
                         'OPFCalendarEventCopyTimeZone': ZONES[i % len(ZONES)]} for i in range(n_events)]}
    with open(path, 'wb') as f:
        w = make_test_olm.ArchiveWriter(zip64=True, method='stored')
        w.out = FileSink(f)
        w.add('Local/Calendar/Calendar.xml',
              make_test_olm.document_xml('appointments', 'appointment', events).encode('utf-8'))
        w.finish()
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--size-gb', type=float, default=1.0)
    parser.add_argument('--huge-attachment-gb', type=float)
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--messages', type=int)
    parser.add_argument('--deflated', action='store_true')
    parser.add_argument('--streamed', action='store_true')
    parser.add_argument('--attachment-kb', type=int, default=0)
    parser.add_argument('--wrong-descriptor-crc', action='store_true')
    parser.add_argument('--cut-at', type=float)
    parser.add_argument('--zeros-gib', type=int)
    parser.add_argument('--zoned-events', type=int)
    parser.add_argument('--tiny-elements-mb', type=int)
    parser.add_argument('--stray', action='store_true')
    parser.add_argument('output')
    args = parser.parse_args()
    if args.zoned_events:
        n = write_zoned_events_archive(args.output, args.zoned_events)
    elif args.zeros_gib:
        n = write_zeros_archive(args.output, args.zeros_gib)
    elif args.tiny_elements_mb:
        n = write_tiny_elements_archive(args.output, args.tiny_elements_mb, args.stray)
    elif args.messages:
        n = write_message_archive(args.output, args)
    elif args.huge_attachment_gb:
        n = write_huge_attachment_archive(args.output, args.huge_attachment_gb, args.seed)
    else:
        n = write_archive(args.output, args.size_gb, args.seed)
    print('%s: %d messages, %.1f MB' % (args.output, n, os.path.getsize(args.output) / 1e6))


if __name__ == '__main__':
    main()
