#!/usr/bin/python3
"""Prints what a PST conversion of an archive's mail must hold, read with
Python's own ZIP and XML readers: one line per message, tab-separated:
subject, read flag (0/1), recipient count (To, Cc, Bcc), the sent time as a
FILETIME (or -), then name:size:crc32 of each attachment file found in the
archive. Usage: archive_mail_expectations.py ARCHIVE.olm (or the path on standard input)"""
import calendar
import sys
import time
import xml.etree.ElementTree as ET
import zipfile
import zlib


def number(text):
    return int(float(text)) if text else 0


def main(path):
    archive = zipfile.ZipFile(path)
    names = set(archive.namelist())
    lines = []
    for name in archive.namelist():
        if '/com.microsoft.__Messages/' not in name or not name.endswith('.xml') or '__Attachments' in name:
            continue
        email = ET.fromstring(archive.read(name)).find('email')
        if email is None:
            continue
        subject = email.findtext('OPFMessageCopySubject') or ''
        read = 1 if number(email.findtext('OPFMessageGetIsRead')) else 0
        recipients = 0
        for tag in ('OPFMessageCopyToAddresses', 'OPFMessageCopyCCAddresses', 'OPFMessageCopyBCCAddresses'):
            element = email.find(tag)
            if element is not None:
                recipients += len(list(element))
        sent = email.findtext('OPFMessageCopySentTime')
        filetime = '-'
        if sent:
            seconds = calendar.timegm(time.strptime(sent[:19], '%Y-%m-%dT%H:%M:%S'))
            filetime = str(seconds * 10000000 + 116444736000000000)
        attachments = []
        for attachment in email.iter('messageAttachment'):
            url = attachment.get('OPFAttachmentURL', '')
            if url not in names:
                continue
            data = archive.read(url)
            attachments.append('%s:%d:%08x' % (attachment.get('OPFAttachmentName', ''), len(data),
                                               zlib.crc32(data) & 0xFFFFFFFF))
        lines.append('\t'.join([subject, str(read), str(recipients), filetime] + attachments))
    for line in sorted(lines):
        sys.stdout.buffer.write(line.encode('utf-8') + b'\n')


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else sys.stdin.read().strip())
