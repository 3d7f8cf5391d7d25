#!/usr/bin/python3
"""Reads converted output with independent readers and prints a JSON summary.

Usage: check_converted.py CONVERTED_DATA_FOLDER

Mail: .eml files with Python's email package (policy default), mbox files
(plain or inside Apple Mail ".mbox" packages) with mailbox.mbox, then every
message as above; contacts with vobject; calendars and tasks with icalendar;
notes as UTF-8 text. Every problem a reader reports lands in "errors", and so
does a part that multipart/related hides (its HTML never shows it).
"""
import email
import email.policy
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


def check_message(raw, where, summary):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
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
    summary['subjects'].append(str(msg['subject'] or ''))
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


def files_below(top, suffix):
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            if name.lower().endswith(suffix):
                yield os.path.join(dirpath, name)


def check_store(store_dir):
    summary = {'messages': 0, 'mail_folders': {}, 'subjects': [], 'message_ids': [], 'attachments': [],
               'importances': [], 'contacts': 0, 'contact_names': [], 'contact_emails': [], 'contact_ims': [],
               'events': 0, 'event_summaries': [], 'tasks': 0, 'notes': 0,
               'top_folders': sorted(os.listdir(store_dir)), 'errors': []}
    # The dates each item carries, as its reader gives them, by item.
    summary.update({'contact_dates': [], 'event_dates': [], 'message_dates': []})
    for top in summary['top_folders']:
        path = os.path.join(store_dir, top)
        if top.startswith('Mails'):
            check_mail(path, summary)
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
