#!/usr/bin/python3
"""Reads converted output with independent readers and prints a JSON summary.

Usage: check_converted.py CONVERTED_DATA_FOLDER

Mail: .eml files with Python's email package (policy default), mbox files
(plain or inside Apple Mail ".mbox" packages) with mailbox.mbox, then every
message as above; contacts with vobject; calendars and tasks with icalendar;
notes as UTF-8 text. Every problem a reader reports lands in "errors", and so
does a part that multipart/related hides (its HTML never shows it), and so
does an event time written in a zone that the file's own VTIMEZONE and the
zone's id place on two instants.

Messages the writer made (its MIME-Version line names the converter; stored
sources are the messages as sent and are not judged) are held to the header
rules too: no header defect in the message or its parts (attached messages
are copied as they are), no header line past 998 characters, none past 78
that white space outside quoted strings would have let fold, no encoded word
past 75 characters and no raw control byte. An Entourage package (".rge") is
read through its "Mail" folder.
"""
import email
import email.policy
import hashlib
import json
import mailbox
import os
import re
import sys
import urllib.parse

import icalendar
import vobject


def content_id_key(cid):
    """A Content-ID as compared: the domain of a message identifier in any case."""
    local, at, domain = cid.strip().strip('<>').rpartition('@')
    return local + at + domain.lower() if at else domain


def referenced_content_ids(related):
    """The Content-IDs the HTML parts of a multipart/related name in "cid:"
    URLs (RFC 2392: percent-decoded, without angle brackets)."""
    ids = set()
    for part in related.walk():
        if part.get_content_type() == 'text/html':
            for url in re.findall(r'(?i)\bcid:([^"\'<>()\s]+)', part.get_content()):
                ids.add(content_id_key(urllib.parse.unquote(url)))
    return ids


def check_related(related, where, summary):
    """Every part of a multipart/related but its root is shown by its HTML:
    a part the HTML never names is hidden from readers that list attachments."""
    parts = related.get_payload()
    referenced = referenced_content_ids(related)
    if parts and parts[0].get_content_type() == 'text/plain':
        summary['errors'].append('%s: multipart/related with a text/plain root' % where)
    for part in parts[1:]:
        cid = content_id_key(str(part.get('Content-ID', '')))
        if cid not in referenced:
            summary['errors'].append('%s: %s hidden in multipart/related' % (where, part.get_filename() or cid))


ENCODED_WORD = re.compile(rb'=\?[^?\s]+\?[BbQq]\?[^?\s]*\?=')


def own_parts(part):
    """The message and its parts, without the insides of attached messages."""
    yield part
    if part.get_content_maintype() == 'message':
        return
    if part.is_multipart():
        for sub in part.get_payload():
            yield from own_parts(sub)


def own_header_lines(raw, msg):
    """The raw lines of the header sections the writer made: the message's
    own and those after each delimiter of its own multiparts."""
    delimiters = set()
    for part in own_parts(msg):
        if part.is_multipart() and part.get_boundary():
            delimiters.add(b'--' + part.get_boundary().encode('ascii', 'replace'))
    in_header = True
    for line in raw.split(b'\n'):
        line = line[:-1] if line.endswith(b'\r') else line
        if in_header:
            if not line:
                in_header = False
            else:
                yield line
        elif line in delimiters:
            in_header = True


def has_folding_point(line):
    """White space inside the value, outside quoted strings (readers do not
    agree on a line end inside one)."""
    rest = line.lstrip(b' \t')
    if len(rest) == len(line):
        rest = rest.partition(b':')[2].lstrip(b' \t')
    quoted = escaped = False
    for c in rest:
        if escaped:
            escaped = False
        elif quoted and c == 0x5C:
            escaped = True
        elif c == 0x22:
            quoted = not quoted
        elif c in (0x20, 0x09) and not quoted:
            return True
    return False


def check_made_headers(raw, msg, where, summary):
    for part in own_parts(msg):
        for name, value in part.items():
            for defect in getattr(value, 'defects', ()):
                summary['errors'].append('%s: %s header %s' % (where, name, type(defect).__name__))
    for line in own_header_lines(raw, msg):
        shown = line[:60].decode('ascii', 'replace')
        if len(line) > 998:
            summary['errors'].append('%s: header line of %d characters: %s' % (where, len(line), shown))
        elif len(line) > 78 and has_folding_point(line):
            summary['errors'].append('%s: header line of %d characters not folded: %s' % (where, len(line), shown))
        if any(c < 0x20 and c != 0x09 or c == 0x7F for c in line):
            summary['errors'].append('%s: control byte in header line: %r' % (where, line[:60]))
        for word in ENCODED_WORD.findall(line):
            if len(word) > 75:
                summary['errors'].append('%s: encoded word of %d characters' % (where, len(word)))


def address_texts(msg):
    """Every address header as "header|display name|address"; a group gives
    its own name with an empty address, then its members."""
    texts = []
    for key in ('from', 'sender', 'to', 'cc', 'bcc', 'reply-to'):
        for header in msg.get_all(key) or []:
            for group in getattr(header, 'groups', ()):
                if group.display_name is not None:
                    texts.append('%s|%s|' % (key, group.display_name))
                for a in group.addresses:
                    texts.append('%s|%s|%s' % (key, a.display_name, a.addr_spec))
    return texts


def check_message(raw, where, summary):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    if 'Converted by Korvane MIME Engine' in str(msg.get('mime-version', '')):
        check_made_headers(raw, msg, where, summary)
    summary['addresses'] += address_texts(msg)
    if msg['references']:
        summary['references'].append(str(msg['references']))
    if msg['importance']:
        summary['importances'].append(str(msg['importance']))
    for part in msg.walk():
        for defect in part.defects:
            summary['errors'].append('%s: %s' % (where, type(defect).__name__))
        if part.get_content_type() == 'multipart/related':
            check_related(part, where, summary)
        if part.is_multipart():
            continue
        try:
            part.get_content()
        except Exception as e:  # noqa: BLE001 - any failure to decode is a finding
            summary['errors'].append('%s: content %s' % (where, e))
        if part.get_filename():
            summary['attachments'].append(part.get_filename())
            payload = part.get_payload(decode=True) or b''
            summary['attachment_bytes'].append({'name': part.get_filename(), 'size': len(payload),
                                                'md5': hashlib.md5(payload).hexdigest()})
            summary['attachment_texts'].append('%s: %s: %s' % (msg['subject'] or '', part.get_filename(),
                                                               payload.decode('utf-8', 'replace')))
    summary['subjects'].append(str(msg['subject'] or ''))
    # The mail folder the message lies in ("Inbox/Work"), with its subject.
    folder = mail_folder_key(where.split('#')[0] if '#' in where else os.path.dirname(where))
    summary['placed'].append('%s: %s' % (folder, msg['subject'] or ''))
    summary['message_dates'].append({'subject': str(msg['subject'] or ''), 'date': message_date(msg)})
    if msg['message-id']:
        summary['message_ids'].append(str(msg['message-id']).strip())


def message_date(msg):
    """The Date header as an ISO date and time; None without one, and the
    header's text when it is no date."""
    header = msg['date']
    if header is None:
        return None
    when = getattr(header, 'datetime', None)
    return when.isoformat() if when else 'not a date: ' + str(header)


def mail_folder_key(rel):
    """The mailbox path a file stands for: "Inbox/Work" for
    Inbox/Work.eml's folder, Inbox.mbox/mbox or Inbox.sbd/Work."""
    parts = [p[:-5] if p.endswith('.mbox') else p[:-4] if p.endswith('.sbd') else p for p in rel.split('/')]
    return '/'.join(p for p in parts if p and p != 'mbox')


def check_mail(top, summary):
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, top)
            if name.endswith('.eml'):
                with open(path, 'rb') as f:
                    check_message(f.read(), rel, summary)
                key = mail_folder_key(os.path.dirname(rel))
                summary['mail_folders'][key] = summary['mail_folders'].get(key, 0) + 1
                summary['messages'] += 1
                continue
            with open(path, 'rb') as f:
                head = f.read(5)
            if head not in (b'From ', b''):
                continue  # table of contents and other package files
            box = mailbox.mbox(path, create=False)
            count = 0
            for key in box.keys():
                check_message(box.get_bytes(key), '%s#%d' % (rel, key), summary)
                count += 1
            folder = mail_folder_key(rel)
            summary['mail_folders'][folder] = summary['mail_folders'].get(folder, 0) + count
            summary['messages'] += count


def contact_dates(card):
    """A card's dates: BDAY, the address book's X-ABDATE items and Entourage's
    X-MS-ANNIVERSARY, and the NOTE (where the standard style lists the other
    dates)."""
    dates = [d.value for d in card.contents.get('x-abdate', []) + card.contents.get('x-ms-anniversary', [])]
    return {'name': card.fn.value if hasattr(card, 'fn') else '',
            'bday': card.bday.value if hasattr(card, 'bday') else None,
            'dates': dates, 'note': card.note.value if hasattr(card, 'note') else ''}


# icalendar 4.0.3 hands a VTIMEZONE's UNTIL, in UTC as RFC 5545 wants it
# there, to dateutil with the observance's floating DTSTART, which dateutil
# refuses; icalendar then drops the UNTIL's zone itself. Its to_tz reads the
# UNTIL so from the start here, as later icalendar releases do.
import types as _types
import dateutil.rrule as _dateutil_rrule
import icalendar.cal as _icalendar_cal
_icalendar_cal.dateutil = _types.SimpleNamespace(rrule=_types.SimpleNamespace(
    rrulestr=lambda text, **kw: _dateutil_rrule.rrulestr(text, ignoretz=True, **kw)))

def check_event_zones(cal, where, summary):
    """Every time written in a zone lies where the file's own VTIMEZONE puts
    it (icalendar's to_tz, as readers without a zone database take it) and
    where its zone id does (the zone database's, through icalendar)."""
    zones = {str(zone['TZID']): zone.to_tz() for zone in cal.walk('VTIMEZONE')}
    for event in cal.walk('VEVENT'):
        for name in ('DTSTART', 'DTEND', 'RECURRENCE-ID'):
            if name not in event or 'TZID' not in event[name].params:
                continue
            tzid = str(event[name].params['TZID'])
            said = '%s: %s of %s' % (where, name, event.get('SUMMARY', ''))
            if tzid not in zones:
                summary['errors'].append('%s names the zone %s, which the file does not define' % (said, tzid))
                continue
            own = zones[tzid].localize(event[name].dt.replace(tzinfo=None))
            by_id = event.decoded(name)
            if by_id.tzinfo is not None and own != by_id:
                summary['errors'].append('%s is %s by its VTIMEZONE, %s by its zone id' %
                                         (said, own.isoformat(), by_id.isoformat()))


def files_below(top, suffix):
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            if name.lower().endswith(suffix):
                yield os.path.join(dirpath, name)


def check_store(store_dir):
    summary = {'messages': 0, 'mail_folders': {}, 'subjects': [], 'message_ids': [], 'attachments': [],
               'attachment_bytes': [], 'attachment_texts': [], 'placed': [],
               'addresses': [], 'references': [],
               'importances': [], 'contacts': 0, 'contact_names': [], 'contact_emails': [], 'contact_ims': [],
               'events': 0, 'event_summaries': [], 'tasks': 0, 'notes': 0,
               'top_folders': sorted(os.listdir(store_dir)), 'errors': []}
    # The dates each item carries, as its reader gives them, by item.
    summary.update({'contact_dates': [], 'event_dates': [], 'message_dates': []})
    for top in summary['top_folders']:
        path = os.path.join(store_dir, top)
        if top.startswith('Mails'):
            check_mail(path, summary)
        elif top.endswith('.rge'):
            check_mail(os.path.join(path, 'Mail'), summary)
        elif top.startswith('Contacts'):
            for vcf in files_below(path, '.vcf'):
                try:
                    with open(vcf, encoding='utf-8') as f:
                        for card in vobject.readComponents(f.read()):
                            summary['contacts'] += 1
                            summary['contact_names'].append(card.fn.value if hasattr(card, 'fn') else '')
                            summary['contact_emails'] += [e.value for e in card.contents.get('email', [])]
                            summary['contact_ims'] += [e.value for e in card.contents.get('impp', [])]
                            summary['contact_dates'].append(contact_dates(card))
                except Exception as e:  # noqa: BLE001
                    summary['errors'].append('%s: %s' % (vcf, e))
        elif top.startswith('Calendar') or top.startswith('Tasks'):
            for ics in files_below(path, '.ics'):
                try:
                    with open(ics, 'rb') as f:
                        cal = icalendar.Calendar.from_ical(f.read())
                    check_event_zones(cal, ics, summary)
                    for event in cal.walk('VEVENT'):
                        summary['events'] += 1
                        summary['event_summaries'].append(str(event.get('summary', '')))
                        summary['event_dates'].append(
                            {'summary': str(event.get('summary', '')),
                             'dtstart': event.decoded('dtstart').isoformat() if 'dtstart' in event else None,
                             'dtend': event.decoded('dtend').isoformat() if 'dtend' in event else None})
                    summary['tasks'] += len(cal.walk('VTODO'))
                except Exception as e:  # noqa: BLE001
                    summary['errors'].append('%s: %s' % (ics, e))
        elif top.startswith('Notes'):
            for txt in files_below(path, '.txt'):
                with open(txt, encoding='utf-8') as f:
                    f.read()
                summary['notes'] += 1
    return summary


def main():
    root = sys.argv[1]
    result = {'stores': {}, 'report': os.path.exists(os.path.join(root, 'Detailed Conversion Report.txt'))}
    for name in sorted(os.listdir(root)):
        if os.path.isdir(os.path.join(root, name)):
            result['stores'][name] = check_store(os.path.join(root, name))
    json.dump(result, sys.stdout, ensure_ascii=False, indent=1)


if __name__ == '__main__':
    main()
