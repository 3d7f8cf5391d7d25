#!/usr/bin/python3
"""Makes Outlook for Mac style archives (.olm) for tests and benchmarks.

Usage:
    make_test_olm.py DESCRIPTION.json OUTPUT.olm [DESCRIPTION.json OUTPUT.olm ...]
    make_test_olm.py --preset NAME OUTPUT.olm      (presets: see PRESETS)
    make_test_olm.py --list-presets

A description is a JSON object:

  "preset": null           start from this preset's description; the other
                           fields of this one replace its fields (a preset
                           in another form: {"preset": "sample",
                           "name_prefix": "/"})
  "zip64": true            every entry carries a Zip64 extra field with both
                           sizes escaped, as real archives do (default true);
                           without it more than 65,535 entries get no Zip64
                           end record and the end record's 16-bit entry count
                           wraps, as some writers leave it
  "method": "stored"       default method of entries: "stored" or "deflated";
                           an entry's "method" may also be a number, the
                           code of a method nothing here reads (12 bzip2),
                           its bytes then written as they are
  "cut": null              "central_directory": no central directory at all;
                           "zip64_locator": the Zip64 end record is written
                           but its locator is left out (the ZIP library then
                           refuses the archive); "end_record": only the end of
                           central directory record is dropped
  "damage_central_record": null
                           the central directory record of this index (from
                           0) gets a wrong signature
  "entry_count": null      the number of entries the end records declare,
                           instead of the number written (the 16-bit field
                           of an archive without Zip64 takes its low bits)
  "truncate_at": null      cut the finished file after this many bytes
  "truncate_at_entry": null
                           cut the finished file at a place of the first
                           entry of this stored name, as a copy or download
                           that stopped there: {"entry": name, "at": place},
                           place one of "start" (before its local header:
                           between it and the entry before), "header" (half
                           way through the header's 30 fixed bytes), "name",
                           "extra", "data" (half way through each), "end"
                           (right after its data) or "descriptor" (ten bytes
                           into the data descriptor after its data: its
                           signature, its CRC and half its compressed size)
  "truncate_in_directory": null
                           cut the finished file this many bytes into its
                           central directory (0: right before it), as a
                           copy that stopped there
  "prepend": null          text put before the first local header (not a ZIP)
  "change_bytes": []       bytes of the finished archive changed, as a disk
                           or a download damages them: {"at": n, "to": byte}
                           (or a little-endian field of "width" bytes there
                           set, {"to": value, "width": w}, or changed by
                           {"add": k, "width": w}: a size one off)
                           n bytes into {"central_record": index} (the
                           central directory record of that index, from 0),
                           {"local_header": name} (the local header of the
                           first entry of that stored name),
                           {"local_entry": index} (the local header of the
                           entry of that index in archive order, from 0;
                           negative from the last) or
                           {"central_directory": true} (its first record)
  "data_descriptors": null every entry written as streaming writers write
                           it (bsdtar, Java's and Python's writers to a pipe):
                           flag bit 3, no CRC and sizes in the local header,
                           a data descriptor after the data. true: the usual
                           descriptor (signature, 32-bit sizes); or an object
                           {"signature": true, "zip64": false,
                            "sizes_in_header": false}: without the
                           signature, with 64-bit sizes (and a Zip64 block of
                           zeros in the local header), or with the CRC and
                           sizes in the local header as well
  "descriptor_flag_only": false
                           every entry written with flag bit 3 (its sizes
                           and CRC deferred) yet with its sizes and CRC in
                           its local header and no data descriptor after
                           its data, as some writers that seek back leave it
  "change_end_records": [] bytes of the finished archive's end records
                           changed: {"record": "end" | "zip64_end" |
                           "zip64_locator", "at": n, "to": byte} (the last
                           record of that kind in the file; at 0-3 its
                           signature)
  "end_records_again": false
                           the end records (the Zip64 end record, its
                           locator and the end record) written a second time
                           after the first, as a writer that wrote them
                           twice leaves them
  "after_archive": null    bytes written after the finished archive (before
                           any cut): {"fill": [byte, count]}, as `dd
                           conv=sync` pads a copy with zeros
  "swap_names": []         the names of two entries exchanged, as damage to
                           two records leaves them: {"record": "central" |
                           "local", "entries": [i, j]} (indexes in archive
                           order, from 0; negative from the last) exchanges
                           the names their central directory records, or
                           their local headers, give; the other record of
                           each keeps its own name
  "rename_entries": []     entries stored under another name in both their
                           records, as a tool that wrote one under another
                           file's name leaves it: {"entry": i, "name": str}
                           (i in archive order, from 0; negative from the
                           last; the name as given to entries, before any
                           "name_prefix")

  How other ZIP tools write an archive that was unpacked and compressed
  again (all apply to every entry, the repeated "Accounts/" ones included):
  "name_prefix": null      put before every entry name: "sample/" (one top
                           folder, as `zip -r` and Finder write), "./", "/"
  "name_separator": null   every "/" of a name (prefix included) written as
                           this instead, e.g. "\\" as Windows tools write
  "directory_entries": false
                           before an entry, a directory entry for each of
                           its folders not written yet, as `zip -r` does
  "finder_metadata": false after every file an AppleDouble entry
                           "__MACOSX/<folder>/._<name>", as Finder's Compress
                           writes
  "apple_double": false    after every file an AppleDouble entry
                           "<folder>/._<name>" beside it, as a copy to a FAT
                           or exFAT disk and some ZIP tools leave them
  "finder_shown": false    as a Mac compresses again an archive it unpacked
                           and showed in Finder: every name decomposed (NFD,
                           as its disk keeps names; the text of the documents,
                           their attachment URLs among it, stays as it is),
                           and in every folder, the top one included, Finder's
                           ".DS_Store" and its empty "Icon\r" (a folder's
                           custom icon), written after the other entries

  "entries": [...]         raw entries, in archive order:
      {"name": str, "data": str | "data_hex": str | "fill": [byte, count],
       "repeat": int  (the data that many times over),
       "around": [str, str]  (text before and after the data repeated:
                              a large document of one root),
       "method": "stored" | "deflated", "directory": bool,
       "declared_size": int  (size written into the headers instead),
       "bad_crc": bool, "data_descriptor": bool (as "data_descriptors",
                                                  for this entry),
       "archive": {...}  (the data: a whole archive made from this
                          description, as an attachment that is itself a
                          ZIP file, a .docx or .xlsx, is),
       "before_hex": str  (bytes put before the data, whatever its form:
                           a disk image or backup holding a ZIP file after
                           zero bytes),
       "broken_deflate": bool  (with "method": "deflated": only the first
                                half of the deflate stream is written,
                                under the sizes and CRC of the whole data),
       "encrypted": "zipcrypto" | "aes",
       "central_name": str  (the name its central directory record gives
                             instead, as a record damaged in its name or
                             its name length gives another),
       "local_extra_hex": str  (bytes put at the end of its local header's
                                extra field and nowhere else: blocks of
                                times and owners as Info-ZIP and bsdtar
                                write them, or zeros a tool that aligns
                                the data pads it with)}
                           "zipcrypto": traditional PKWARE encryption
                           (flag bit 0, 12-byte header) with the password
                           "velquist", readable by any tool that has it;
                           "aes": flag bit 0, method 99 and the 0x9901
                           extra field of WinZip AES (AE-2, 256-bit), with
                           salt, verifier and authentication code around
                           stand-in bytes (the layout only, not real AES)
  "messages": [...]        message documents; each is written as
      <folder>/<file> with its attachments as entries of
      <folder>/com.microsoft.__Attachments/ listed before it (or after it
      with "attachments_after": true):
      {"folder": "Local/com.microsoft.__Messages/Inbox",
       "file": "message_00000.xml", "subject", "message_id", "sent",
       "received", "modified", "plain", "html", "source", "has_html",
       "has_rich_text", "is_read", "priority",
       "from": {"name", "address"}, "sender": {...}, "to": [...], "cc": [...],
       "bcc": [...], "reply_to": [...], "categories": [...],
       ("address": null leaves the address attribute out, as real archives
       do for senders known by name only; without "address" it is empty),
       "cdata_split": bool  (the plain body as several CDATA sections),
       "attachments": [{"name", "data" | "fill", "content_type", "url",
                        "content_id", "content_location", "archive",
                        "before_hex",
                        "file_size" (number or text, "absent" leaves it out),
                        "entry": false (no archive entry), "method",
                        "declared_size", "bad_crc", "broken_deflate",
                        "encrypted" (as for raw entries),
                        "entry_name" (the entry's stored name, when it is
                        not the URL the message gives: NUL padding after
                        it, "…/a1\u0000\u0000")}],
       "raw_xml": str (the whole document instead of the fields),
       "xml_encoding": {"declared": str, "codec": str, "bom": bool,
                        "errors": str}
                    (the document behind a declaration naming "declared",
                    or none for null, its bytes written by the Python codec
                    "codec", which defaults to that name (UTF-8 for null),
                    after a byte order mark with "bom", with the codec's
                    error handler "errors": "surrogateescape" writes the
                    text's "\udcff" as the byte 0xFF, so that a UTF-8
                    document can hold bytes that are not UTF-8; see
                    encoded_document),
       "method", "declared_size", "bad_crc", "broken_deflate", "encrypted",
       "central_name" (the document's entry, as for raw entries; an
       attachment takes "central_name" too)}
  "many_messages": [...]   many small message documents at once:
      {"folder": str, "count": int}, written as message_NNNNNN.xml with the
      subject "Message N" and a one-line body
  "many_folders": [...]    many empty sibling directories at once:
      {"parent": str, "count": int}, written as directory entries
      "<parent>/Folder NNNNNN/"
  "contacts": [{"path": "Local/Address Book/Contacts.xml",
                "element_count": int | null, "items": [ITEM, ...],
                "repeat_items": int (the items that many times over)}]
  "calendars": [{"path": "Local/Calendar/Calendar.xml",
                 "element_count": int | null, "items": [ITEM, ...]}]
  "tasks", "notes", "groups": documents of tasks (Local/Tasks/Tasks.xml),
                 notes (Local/Notes/Notes.xml) and contact groups
                 (Local/Address Book/Groups.xml), in the same form;
                 each of these documents takes "xml_encoding" as messages do,
                 and "method", "bad_crc", "central_name" (its entry, as for
                 raw entries) and
                 "raw_xml" (the whole document instead of the items)
      ITEM is an object of element name -> value, where a value is a text,
      a list of {"tag": name, "attrs": {...}, "text": str} children, or an
      object (a nested element of the same form); or {"raw_xml": str}.

  What lies beside the archive's folder in a ZIP made of more than the
  archive (written last, under their own names: no "name_prefix",
  "name_separator", directory or Finder entries):
  "beside_entries": [...]  raw entries, as in "entries" (".DS_Store",
                           "readme.txt", an empty folder "old/")
  "beside_archives": [...] other archives zipped together with this one:
      {"folder": "second", "messages": [...]}, each message (as in
      "messages", without attachments) written as
      <folder>/<message folder>/<file>

The archive order is: raw entries, then for each message its attachments
and document, then the many folders and many messages, then contacts, calendars, tasks, notes and groups,
then what lies beside (repeated directory entries "Accounts/" are added as
real archives have them).
"""
import json
import struct
import sys
import unicodedata
import zlib
from xml.sax.saxutils import escape, quoteattr

XMLNS = ' xml:space="preserve"'


def element(tag, value):
    """One XML element from the generic ITEM value forms."""
    if isinstance(value, dict):
        attrs = ''.join(' %s=%s' % (k, quoteattr(str(v))) for k, v in value.get('attrs', {}).items())
        inner = ''
        if 'text' in value:
            inner += escape(str(value['text']))
        for child_tag, child_value in value.items():
            if child_tag in ('attrs', 'text', 'children'):
                continue
            inner += element(child_tag, child_value)
        for child in value.get('children', []):
            inner += element(child['tag'], child)
        return '<%s%s%s>%s</%s>' % (tag, XMLNS, attrs, inner, tag)
    if isinstance(value, list):
        inner = ''.join(element(c['tag'], c) for c in value)
        return '<%s%s>%s</%s>' % (tag, XMLNS, inner, tag)
    return '<%s%s>%s</%s>' % (tag, XMLNS, escape(str(value)), tag)


def address_list(tag, people):
    inner = ''
    for p in people:
        attrs = ''
        if p.get('address', '') is not None:
            attrs += ' OPFContactEmailAddressAddress=%s' % quoteattr(p.get('address', ''))
        if 'name' in p:
            attrs += ' OPFContactEmailAddressName=%s' % quoteattr(p['name'])
        attrs += ' OPFContactEmailAddressType=%s' % quoteattr(str(p.get('type', 0)))
        inner += '<emailAddress%s%s></emailAddress>' % (XMLNS, attrs)
    return '<%s%s>%s</%s>' % (tag, XMLNS, inner, tag)


def attachment_url(message, index, att):
    if 'url' in att:
        return att['url']
    base = message.get('message_id', 'msg%d' % id(message)).strip('<>')
    return '%s/com.microsoft.__Attachments/%s_%04d' % (message['folder'], base, index)


def message_xml(m):
    if 'raw_xml' in m:
        return m['raw_xml']
    parts = []
    if m.get('attachments'):
        inner = ''
        for i, att in enumerate(m['attachments']):
            attrs = ''
            if att.get('file_size', None) != 'absent':
                size = att.get('file_size', len(attachment_data(att)))
                attrs += ' OPFAttachmentContentFileSize=%s' % quoteattr(str(size))
            if 'content_type' in att:
                attrs += ' OPFAttachmentContentType=%s' % quoteattr(att['content_type'])
            if 'content_id' in att:
                attrs += ' OPFAttachmentContentID=%s' % quoteattr(att['content_id'])
            if 'content_location' in att:
                attrs += ' OPFAttachmentContentLocation=%s' % quoteattr(att['content_location'])
            attrs += ' OPFAttachmentName=%s' % quoteattr(att.get('name', 'file%d' % i))
            attrs += ' OPFAttachmentURL=%s' % quoteattr(attachment_url(m, i, att))
            inner += '<messageAttachment%s%s></messageAttachment>' % (XMLNS, attrs)
        parts.append('<OPFMessageCopyAttachmentList%s>%s</OPFMessageCopyAttachmentList>' % (XMLNS, inner))
    if 'plain' in m:
        if m.get('cdata_split'):
            text = m['plain']
            half = len(text) // 2
            parts.append('<OPFMessageCopyBody%s><![CDATA[%s]]><![CDATA[%s]]></OPFMessageCopyBody>'
                         % (XMLNS, text[:half], text[half:]))
        else:
            parts.append(element('OPFMessageCopyBody', m['plain']))
    for key, tag in (('to', 'OPFMessageCopyToAddresses'), ('cc', 'OPFMessageCopyCCAddresses'),
                     ('bcc', 'OPFMessageCopyBCCAddresses'), ('reply_to', 'OPFMessageCopyReplyToAddresses')):
        if key in m:
            parts.append(address_list(tag, m[key]))
    if 'from' in m:
        parts.append(address_list('OPFMessageCopyFromAddresses', [m['from']]))
    if 'sender' in m:
        parts.append(address_list('OPFMessageCopySenderAddress', [m['sender']]))
    if 'categories' in m:
        cats = ''.join('<category%s OPFCategoryCopyName=%s></category>' % (XMLNS, quoteattr(c))
                       for c in m['categories'])
        parts.append('<OPFMessageCopyCategoryList%s>%s</OPFMessageCopyCategoryList>' % (XMLNS, cats))
    simple = (('html', 'OPFMessageCopyHTMLBody'), ('message_id', 'OPFMessageCopyMessageID'),
              ('modified', 'OPFMessageCopyModDate'), ('received', 'OPFMessageCopyReceivedTime'),
              ('sent', 'OPFMessageCopySentTime'), ('source', 'OPFMessageCopySource'),
              ('subject', 'OPFMessageCopySubject'), ('subject', 'OPFMessageCopyThreadTopic'),
              ('in_reply_to', 'OPFMessageCopyInReplyTo'), ('references', 'OPFMessageCopyReferences'),
              ('has_html', 'OPFMessageGetHasHTML'), ('has_rich_text', 'OPFMessageGetHasRichText'),
              ('is_read', 'OPFMessageGetIsRead'), ('priority', 'OPFMessageGetPriority'))
    for key, tag in simple:
        if key in m:
            parts.append(element(tag, m[key]))
    return '<emails%s elementCount="1"><email%s>%s</email></emails>' % (XMLNS, XMLNS, ''.join(parts))


def item_xml(tag, item):
    if 'raw_xml' in item:
        return item['raw_xml']
    return '<%s%s>%s</%s>' % (tag, XMLNS, ''.join(element(k, v) for k, v in item.items()), tag)


def document_xml(root, item_tag, doc):
    repeat = doc.get('repeat_items', 1)
    count = doc.get('element_count', len(doc.get('items', [])) * repeat)
    attr = '' if count is None else ' elementCount="%s"' % count
    items = ''.join(item_xml(item_tag, it) for it in doc.get('items', [])) * repeat
    return '<%s%s%s>%s</%s>' % (root, XMLNS, attr, items, root)


def encoded_document(xml, spec):
    """The document's bytes: UTF-8 without a declaration, as archives write
    it, or with "xml_encoding" a declaration naming another encoding and
    the text in it (or, for a name no codec knows, in "codec"); "declared"
    null leaves the declaration out, and "errors" names the codec's error
    handler."""
    if not spec:
        return xml.encode('utf-8')
    declared = spec.get('declared')
    text = xml if declared is None else '<?xml version="1.0" encoding="%s"?>\n%s' % (declared, xml)
    if spec.get('bom'):
        text = '\ufeff' + text
    return text.encode(spec.get('codec', declared or 'utf-8'), spec.get('errors', 'strict'))


def attachment_data(att):
    return bytes.fromhex(att.get('before_hex', '')) + _attachment_body(att)


def _attachment_body(att):
    if 'archive' in att:
        return build(att['archive'])
    if 'fill' in att:
        return bytes([att['fill'][0]]) * att['fill'][1]
    if 'data_hex' in att:
        data = bytes.fromhex(att['data_hex'])
    else:
        data = att.get('data', '').encode('utf-8')
    before, after = (part.encode('utf-8') for part in att.get('around', ['', '']))
    return before + data * att.get('repeat', 1) + after


ZIPCRYPTO_PASSWORD = b'velquist'


def _crc32_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


CRC_TABLE = _crc32_table()


def zipcrypto_encrypt(data, check_byte, password=ZIPCRYPTO_PASSWORD):
    """Traditional PKWARE encryption (APPNOTE 6.1): the 12-byte header, whose
    last byte is the check byte, then the data, through the three keys."""
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(byte):
        keys[0] = CRC_TABLE[(keys[0] ^ byte) & 0xFF] ^ (keys[0] >> 8)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = CRC_TABLE[(keys[2] ^ (keys[1] >> 24)) & 0xFF] ^ (keys[2] >> 8)

    for byte in password:
        update(byte)
    out = bytearray()
    for byte in bytes(range(1, 12)) + bytes([check_byte]) + data:
        t = (keys[2] | 2) & 0xFFFF
        out.append(byte ^ (((t * (t ^ 1)) >> 8) & 0xFF))
        update(byte)
    return bytes(out)


def aes_layout(payload, method_code):
    """WinZip AES (AE-2, 256-bit) as laid out: the 0x9901 extra block, and
    salt, password verifier, data and authentication code. The data bytes
    are a stand-in; only the layout is real."""
    extra = struct.pack('<HHH2sBH', 0x9901, 7, 2, b'AE', 3, method_code)
    body = bytes(range(16)) + b'\x12\x34' + bytes(b ^ 0x5A for b in payload) + bytes(10)
    return body, extra


# The header of an AppleDouble file: its magic, its version and its filler.
APPLE_DOUBLE = struct.pack('>IIH16sH', 0x00051607, 0x00020000, 0, b'Mac OS X        ', 0)

# The start of a Finder ".DS_Store": its alignment word and its "Bud1" magic.
DS_STORE = b'\x00\x00\x00\x01Bud1' + bytes(24)


def decomposed(name_bytes):
    """A name as a Mac's disk keeps it: decomposed (NFD)."""
    return unicodedata.normalize('NFD', name_bytes.decode('utf-8', 'surrogateescape')).encode(
        'utf-8', 'surrogateescape')


def finder_files(names):
    """What Finder leaves in every folder it shows, for the folders of the
    entry names given (bytes, "/"-separated) and the top one: (name, data)
    pairs."""
    folders = {b''}
    for name in names:
        parts = name.split(b'/')[:-1]
        for depth in range(1, len(parts) + 1):
            folders.add(b'/'.join(parts[:depth]) + b'/')
    return [(folder + leaf, data) for folder in sorted(folders)
            for leaf, data in ((b'.DS_Store', DS_STORE), (b'Icon\r', b''))]


class ArchiveWriter:
    def __init__(self, zip64=True, method='stored', name_prefix=None, name_separator=None,
                 directory_entries=False, finder_metadata=False, data_descriptors=None):
        self.zip64 = zip64
        # The descriptor form of every entry ("data_descriptors"), or None.
        self.data_descriptors = descriptor_form(data_descriptors)
        self.method = method
        self.out = bytearray()
        self.central = []
        self.name_prefix = (name_prefix or '').encode('utf-8')
        self.name_separator = name_separator.encode('utf-8') if name_separator else None
        self.directory_entries = directory_entries
        self.finder_metadata = finder_metadata
        self.apple_double = False
        self.finder_shown = False
        # The names given to add(), for the folders Finder shows.
        self.names_added = []
        # Flag bit 3 on every entry, yet sizes and CRC in the local header and
        # no descriptor ("descriptor_flag_only").
        self.descriptor_flag_only = False
        self.directories_written = set()
        # Stored name -> (local header, name, extra field, data, end of data)
        # offsets of the first entry of that name.
        self.layout = {}
        # Where each central directory record begins, once written.
        self.central_at = []
        # Where each local header begins, in archive order.
        self.local_at = []
        # The name each local header gives, in archive order, and the names
        # given instead, by entry index ("swap_names"): in local headers as
        # they are written, in central records when the directory is.
        self.header_names = []
        self.header_names_instead = {}
        self.central_names_instead = {}

    def stored_name(self, name_bytes):
        """A name as the tool that wrote the archive stores it."""
        name = self.name_prefix + name_bytes
        if self.finder_shown:
            name = decomposed(name)
        return name.replace(b'/', self.name_separator) if self.name_separator else name

    def add(self, name, data=b'', method=None, declared_size=None, bad_crc=False,
            data_descriptor=False, encrypted=None, broken_deflate=False, central_name=None, local_extra=b''):
        name_bytes = name.encode('utf-8') if isinstance(name, str) else name
        self.names_added.append(name_bytes)
        full = self.name_prefix + name_bytes
        if self.directory_entries:
            parts = full.split(b'/')[:-1]
            for depth in range(1, len(parts) + 1):
                directory = b'/'.join(parts[:depth]) + b'/'
                if directory not in self.directories_written and directory != full:
                    self.directories_written.add(directory)
                    self.write_entry(self.stored_name(directory[len(self.name_prefix):])
                                     if directory.startswith(self.name_prefix)
                                     else directory, b'', 'stored')
            if full.endswith(b'/'):
                if full in self.directories_written:
                    return
                self.directories_written.add(full)
        self.write_entry(self.stored_name(name_bytes), data, method, declared_size, bad_crc, data_descriptor,
                         encrypted, broken_deflate,
                         self.stored_name(central_name.encode('utf-8')) if central_name is not None else None,
                         local_extra)
        if self.finder_metadata and not full.endswith(b'/'):
            folder, _, base = full.rpartition(b'/')
            self.write_entry(b'__MACOSX/' + (folder + b'/' if folder else b'') + b'._' + base, APPLE_DOUBLE,
                             'stored')
        if self.apple_double and not full.endswith(b'/'):
            folder, _, base = name_bytes.rpartition(b'/')
            self.write_entry(self.stored_name((folder + b'/' if folder else b'') + b'._' + base), APPLE_DOUBLE,
                             'stored')

    def write_entry(self, name_bytes, data=b'', method=None, declared_size=None, bad_crc=False,
                    data_descriptor=False, encrypted=None, broken_deflate=False, central_name=None,
                    local_extra=b''):
        method = method or self.method
        crc = zlib.crc32(data) & 0xFFFFFFFF
        if bad_crc:
            crc ^= 0x5A5A5A5A
        if method == 'deflated':
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            payload = c.compress(data) + c.flush()
            if broken_deflate:
                payload = payload[:len(payload) // 2]
            code = 8
        elif isinstance(method, int):
            # A method no reader here knows (12 bzip2, 14 LZMA): the bytes
            # are written as they are, under its code.
            payload = data
            code = method
        else:
            payload = data
            code = 0
        descriptor = descriptor_form(data_descriptor) or self.data_descriptors
        flags = 0x0800 | (0x0008 if descriptor or self.descriptor_flag_only else 0)
        extra_tail = b''
        if encrypted == 'zipcrypto':
            payload = zipcrypto_encrypt(payload, crc >> 24)
            flags |= 0x0001
        elif encrypted == 'aes':
            payload, extra_tail = aes_layout(payload, code)
            code = 99
            crc = 0
            flags |= 0x0001
        elif encrypted:
            raise ValueError('unknown encryption %r' % encrypted)
        usize = len(data) if declared_size is None else declared_size
        csize = len(payload) if declared_size is None or code != 0 or encrypted else declared_size
        offset = len(self.out)
        # The layout and "change_bytes" know the entry by the name it was
        # given, whatever its local header gives instead.
        layout_name = name_bytes
        name_bytes = self.header_names_instead.get(len(self.local_at), name_bytes)
        self.header_names.append(name_bytes)
        self.local_at.append(offset)
        if self.zip64:
            extra = struct.pack('<HHQQ', 1, 16, usize, csize) + extra_tail
            u32 = c32 = 0xFFFFFFFF
        else:
            extra = extra_tail
            u32, c32 = usize & 0xFFFFFFFF, csize & 0xFFFFFFFF
        if descriptor and descriptor['sizes_in_header']:
            local_crc, lu, lc, lextra = crc, u32, c32, extra
        elif descriptor and descriptor['zip64']:
            local_crc, lu, lc = 0, 0xFFFFFFFF, 0xFFFFFFFF
            lextra = struct.pack('<HHQQ', 1, 16, 0, 0) + extra_tail
        elif descriptor:
            local_crc, lu, lc, lextra = 0, 0, 0, extra_tail
        else:
            local_crc, lu, lc, lextra = crc, u32, c32, extra
        lextra += local_extra
        version = 45 if self.zip64 else 20
        self.out += struct.pack('<IHHHHHIIIHH', 0x04034b50, version, flags, code, 0, 0x21,
                                local_crc, lc, lu, len(name_bytes), len(lextra))
        name_at = offset + 30
        data_at = name_at + len(name_bytes) + len(lextra)
        self.layout.setdefault(layout_name, (offset, name_at, name_at + len(name_bytes), data_at,
                                             data_at + len(payload)))
        self.out += name_bytes + lextra + payload
        if descriptor:
            sizes = struct.pack('<QQ' if descriptor['zip64'] else '<II', len(payload), len(data))
            self.out += (struct.pack('<I', 0x08074b50) if descriptor['signature'] else b'') + \
                struct.pack('<I', crc) + sizes
        self.central.append((central_name if central_name is not None else layout_name, code, flags, crc, csize,
                             usize, offset, version, extra_tail))

    def add_stored_pieces(self, name, size, crc, pieces):
        """A stored entry too large to hold: its size and CRC given, its data
        written as `pieces` yields it (exactly `size` bytes)."""
        name_bytes = name.encode('utf-8')
        offset = len(self.out)
        self.header_names.append(name_bytes)
        self.local_at.append(offset)
        extra = struct.pack('<HHQQ', 1, 16, size, size)
        self.out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0x0800, 0, 0, 0x21, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                                len(name_bytes), len(extra))
        self.out += name_bytes + extra
        for piece in pieces:
            self.out += piece
        self.central.append((name_bytes, 0, 0x0800, crc, size, size, offset, 45, b''))

    def add_deflated_pieces(self, name, pieces):
        """A deflated entry too large to hold, its data written as `pieces`
        yields it, as a streaming writer writes one: flag bit 3, no CRC or
        sizes in its local header, a data descriptor (64-bit sizes) after
        its data."""
        name_bytes = name.encode('utf-8')
        offset = len(self.out)
        self.local_at.append(offset)
        self.out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0x0808, 8, 0, 0x21, 0, 0, 0, len(name_bytes), 0)
        self.out += name_bytes
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        crc = size = packed = 0
        for piece in pieces:
            crc = zlib.crc32(piece, crc)
            size += len(piece)
            data = packer.compress(piece)
            packed += len(data)
            self.out += data
        data = packer.flush()
        packed += len(data)
        self.out += data
        self.out += struct.pack('<IIQQ', 0x08074b50, crc, packed, size)
        self.central.append((name_bytes, 8, 0x0808, crc, packed, size, offset, 45, b''))

    def finish(self, cut=None, damage_record=None, entry_count=None):
        cd_start = len(self.out)
        self.directory_at = cd_start
        if cut != 'central_directory':
            for index, (name, code, flags, crc, csize, usize, offset, version, extra_tail) in enumerate(self.central):
                name = self.central_names_instead.get(index, name)
                if self.zip64:
                    extra = struct.pack('<HHQQQ', 1, 24, usize, csize, offset) + extra_tail
                    fields = (0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
                else:
                    extra = extra_tail
                    fields = (csize & 0xFFFFFFFF, usize & 0xFFFFFFFF, offset)
                signature = 0x02014b50 if index != damage_record else 0x02014b51
                self.central_at.append(len(self.out))
                self.out += struct.pack('<IHHHHHHIIIHHHHHII', signature, version, version, flags, code,
                                        0, 0x21, crc, fields[0], fields[1], len(name), len(extra),
                                        0, 0, 0, 0, fields[2])
                self.out += name + extra
        cd_size = len(self.out) - cd_start
        count = len(self.central) if entry_count is None else entry_count
        if cut in ('central_directory', 'end_record'):
            return bytes(self.out)
        if self.zip64:
            z64_start = len(self.out)
            self.out += struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count,
                                    cd_size, cd_start)
            if cut != 'zip64_locator':
                self.out += struct.pack('<IIQI', 0x07064b50, 0, z64_start, 1)
            self.out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                                    0xFFFFFFFF, 0)
        else:
            # Past 65,535 entries the 16-bit count wraps: no Zip64 record
            # tells the true one.
            self.out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count & 0xFFFF, count & 0xFFFF, cd_size,
                                    cd_start, 0)
        return bytes(self.out)


END_RECORD_SIGNATURES = {'end': b'PK\x05\x06', 'zip64_end': b'PK\x06\x06', 'zip64_locator': b'PK\x06\x07'}


def change_end_records(data, desc):
    """Applies "change_end_records", "end_records_again" and "after_archive"."""
    changed = bytearray(data)
    for change in desc.get('change_end_records', []):
        base = data.rfind(END_RECORD_SIGNATURES[change['record']])
        if base < 0:
            raise ValueError('the archive has no %s record' % change['record'])
        changed[base + change['at']] = change['to']
    if desc.get('end_records_again'):
        first = min(at for at in (data.rfind(sig) for sig in END_RECORD_SIGNATURES.values()) if at >= 0)
        changed += changed[first:]
    after = desc.get('after_archive')
    if after:
        byte, count = after['fill']
        changed += bytes([byte]) * count
    return bytes(changed)


def descriptor_form(option):
    """A "data_descriptors" option as a whole form, or None."""
    if not option:
        return None
    form = {'signature': True, 'zip64': False, 'sizes_in_header': False}
    if isinstance(option, dict):
        form.update(option)
    return form


def add_beside(w, desc):
    """Writes "beside_entries" and "beside_archives" under their own names."""
    kept = (w.name_prefix, w.name_separator, w.directory_entries, w.finder_metadata, w.apple_double, w.finder_shown)
    w.name_prefix, w.name_separator, w.directory_entries, w.finder_metadata = b'', None, False, False
    w.apple_double = w.finder_shown = False
    for e in desc.get('beside_entries', []):
        name = e['name'] + ('/' if e.get('directory') and not e['name'].endswith('/') else '')
        w.add(name, attachment_data(e))
    for other in desc.get('beside_archives', []):
        for m in other.get('messages', []):
            w.add('%s/%s/%s' % (other['folder'], m['folder'], m.get('file', 'message_00000.xml')),
                  message_xml(m).encode('utf-8'))
    w.name_prefix, w.name_separator, w.directory_entries, w.finder_metadata, w.apple_double, w.finder_shown = kept


def build(desc):
    swaps = desc.get('swap_names', [])
    renames = desc.get('rename_entries', [])
    if not swaps and not renames:
        return write_archive(desc)[1]
    # The names are known once the archive is written; it is written again
    # with the exchanged or other ones, so every offset fits the names'
    # lengths.
    w, _ = write_archive(desc)
    headers, central = {}, {}
    for swap in swaps:
        names, instead = (w.header_names, headers) if swap['record'] == 'local' else \
            ([record[0] for record in w.central], central)
        i, j = (index % len(names) for index in swap['entries'])
        instead[i], instead[j] = names[j], names[i]
    for rename in renames:
        i = rename['entry'] % len(w.header_names)
        headers[i] = central[i] = w.stored_name(rename['name'].encode('utf-8'))
    return write_archive(desc, headers, central)[1]


def write_archive(desc, header_names_instead=None, central_names_instead=None):
    """The writer and the archive's bytes; the names given instead (by entry
    index) in local headers and central records, when given."""
    w = ArchiveWriter(desc.get('zip64', True), desc.get('method', 'stored'), desc.get('name_prefix'),
                      desc.get('name_separator'), desc.get('directory_entries', False),
                      desc.get('finder_metadata', False), desc.get('data_descriptors'))
    w.apple_double = desc.get('apple_double', False)
    w.finder_shown = desc.get('finder_shown', False)
    w.descriptor_flag_only = desc.get('descriptor_flag_only', False)
    w.header_names_instead = header_names_instead or {}
    w.central_names_instead = central_names_instead or {}
    for e in desc.get('entries', []):
        data = attachment_data(e)
        name = e['name'] + ('/' if e.get('directory') and not e['name'].endswith('/') else '')
        w.add(name, data, e.get('method'), e.get('declared_size'), e.get('bad_crc', False),
              e.get('data_descriptor', False), e.get('encrypted'), e.get('broken_deflate', False),
              e.get('central_name'), bytes.fromhex(e.get('local_extra_hex', '')))
    for m in desc.get('messages', []):
        after = []
        for i, att in enumerate(m.get('attachments', [])):
            if att.get('entry', True) is False:
                continue
            item = (att.get('entry_name', attachment_url(m, i, att)), attachment_data(att), att.get('method'),
                    att.get('declared_size'), att.get('bad_crc', False), False, att.get('encrypted'),
                    att.get('broken_deflate', False), att.get('central_name'))
            if m.get('attachments_after'):
                after.append(item)
            else:
                w.add(*item)
        w.add('%s/%s' % (m['folder'], m.get('file', 'message_00000.xml')),
              encoded_document(message_xml(m), m.get('xml_encoding')),
              m.get('method'), m.get('declared_size'), m.get('bad_crc', False), False, m.get('encrypted'),
              m.get('broken_deflate', False), m.get('central_name'))
        for item in after:
            w.add(*item)
        w.add('Accounts/')
    for bulk in desc.get('many_folders', []):
        for n in range(bulk['count']):
            w.add('%s/Folder %06d/' % (bulk['parent'], n))
    for bulk in desc.get('many_messages', []):
        for n in range(bulk['count']):
            m = {'folder': bulk['folder'], 'subject': 'Message %d' % n, 'plain': 'Body %d' % n}
            w.add('%s/message_%06d.xml' % (bulk['folder'], n), message_xml(m).encode('utf-8'))
    for key, root, tag in (('contacts', 'contacts', 'contact'), ('calendars', 'appointments', 'appointment'),
                           ('tasks', 'tasks', 'task'), ('notes', 'notes', 'note'), ('groups', 'groups', 'group')):
        for doc in desc.get(key, []):
            xml = doc['raw_xml'] if 'raw_xml' in doc else document_xml(root, tag, doc)
            w.add(doc['path'], encoded_document(xml, doc.get('xml_encoding')), doc.get('method'), None,
                  doc.get('bad_crc', False), central_name=doc.get('central_name'))
    if w.finder_shown:
        for name, data in finder_files(w.names_added):
            w.add(name, data)
    add_beside(w, desc)
    data = w.finish(desc.get('cut'), desc.get('damage_central_record'), desc.get('entry_count'))
    if desc.get('change_bytes'):
        changed = bytearray(data)
        for change in desc['change_bytes']:
            if 'central_record' in change:
                base = w.central_at[change['central_record']]
            elif 'local_header' in change:
                base = w.layout[change['local_header'].encode('utf-8')][0]
            elif 'local_entry' in change:
                base = w.local_at[change['local_entry']]
            else:
                base = w.central_at[0]
            at, width = base + change['at'], change.get('width', 1)
            value = change['to'] if 'to' in change else \
                int.from_bytes(changed[at:at + width], 'little') + change['add']
            changed[at:at + width] = (value % (1 << (8 * width))).to_bytes(width, 'little')
        data = bytes(changed)
    data = change_end_records(data, desc)
    if desc.get('prepend'):
        data = desc['prepend'].encode('utf-8') + data
    if desc.get('truncate_at') is not None:
        data = data[:desc['truncate_at']]
    if desc.get('truncate_in_directory') is not None:
        data = data[:w.directory_at + desc['truncate_in_directory'] + len((desc.get('prepend') or '').encode('utf-8'))]
    if desc.get('truncate_at_entry'):
        place = desc['truncate_at_entry']
        start, name_at, extra_at, data_at, end = w.layout[place['entry'].encode('utf-8')]
        at = {'start': start, 'header': start + 15, 'name': (name_at + extra_at) // 2,
              'extra': (extra_at + data_at) // 2, 'data': (data_at + end) // 2, 'end': end,
              'descriptor': end + 10}[place['at']]
        data = data[:at + len((desc.get('prepend') or '').encode('utf-8'))]
    return w, data


def sample_items():
    """A small but complete archive: nested and account folders, non-ASCII,
    attachments before and after their message, contacts, recurrences."""
    inbox = 'Local/com.microsoft.__Messages/Inbox'
    return {
        'messages': [
            {'folder': inbox, 'file': 'message_00000.xml', 'subject': 'Grüße aus Köln',
             'message_id': 'one@example.com', 'sent': '2021-03-04T05:06:07',
             'from': {'name': 'Jörg Müller', 'address': 'joerg@example.com'},
             'to': [{'name': 'Ana', 'address': 'ana@example.com'}],
             'plain': 'Hallo Ana,\nbis bald.\n', 'has_html': '0E0', 'is_read': '1E0',
             'attachments': [{'name': 'notes $1 #2.txt', 'data': 'attached text\n',
                              'content_type': 'text/plain'}]},
            {'folder': inbox, 'file': 'message_00001.xml', 'subject': 'HTML only',
             'message_id': 'two@example.com', 'received': '2021-03-05T00:00:00',
             'html': '<p>Hi <b>there</b></p>', 'has_html': '1E0',
             'attachments_after': True,
             'attachments': [{'name': 'late.bin', 'fill': [65, 3000], 'file_size': '3E3'}]},
            {'folder': inbox + '/Sub folder', 'file': 'message_00000.xml', 'subject': 'nested',
             'message_id': 'three@example.com', 'plain': 'deep'},
            {'folder': 'Accounts/me@example.com/com.microsoft.__Messages/Sent Items',
             'file': 'message_00000.xml', 'subject': 'sent one', 'message_id': 'four@example.com',
             'plain': 'sent'},
        ],
        'contacts': [{'path': 'Local/Address Book/Contacts.xml', 'items': [
            {'OPFContactCopyDisplayName': 'Zoë Ångström', 'OPFContactCopyFirstName': 'Zoë',
             'OPFContactCopyEmailAddressList': [
                 {'tag': 'contactEmailAddress', 'attrs': {'OPFContactEmailAddressAddress': 'zoe@example.com',
                                                          'OPFContactEmailAddressType': '0'}}]},
            {'OPFContactCopyDisplayName': 'Bob'}]}],
        'calendars': [{'path': 'Local/Calendar/Calendar.xml', 'items': [
            {'OPFCalendarEventCopySummary': 'Weekly', 'OPFCalendarEventCopyStartTime': '2021-03-03T09:00:00',
             'OPFCalendarEventCopyEndTime': '2021-03-03T10:00:00', 'OPFCalendarEventIsRecurring': '1',
             'OPFCalendarEventCopyTimeZone': '(UTC) Coordinated Universal Time',
             'OPFCalendarEventCopyRecurrence': {
                 'OPFRecurrenceCopyStartDate': '2021-03-03T09:00:00', 'OPFRecurrenceIsNoEnd': '1',
                 'OPFRecurrencePattern': {'OPFRecurrencePatternType': 'OPFRecurrencePatternWeekly',
                                          'OPFRecurrencePatternInterval': '2',
                                          'OPFRecurrencePatternDaysOfWeek': {'wednesday': '1'}}}},
            {'OPFCalendarEventCopySummary': 'Once', 'OPFCalendarEventCopyStartTime': '2021-04-01T12:00:00',
             'OPFCalendarEventCopyEndTime': '2021-04-01T13:00:00'}]}],
        # Kinds real archives hold that no output takes.
        'tasks': [{'path': 'Local/Tasks/Tasks.xml', 'items': [
            {'OPFTaskCopyName': 'Pay rent', 'OPFTaskCopyDueDateTime': '2021-04-01T09:00:00'},
            {'OPFTaskCopyName': 'Call Ana'}]}],
        'notes': [{'path': 'Local/Notes/Notes.xml', 'items': [
            {'OPFNoteCopyTitle': 'Ideas', 'OPFNoteCopyText': '<html><body>one</body></html>'}]}],
        'groups': [{'path': 'Local/Address Book/Groups.xml', 'items': [
            {'OPFGroupCopyDisplayName': 'Team', 'OPFGroupCopyMemberList': [
                {'tag': 'emailAddress', 'attrs': {'OPFContactEmailAddressAddress': 'ana@example.com',
                                                  'OPFContactEmailAddressType': '1'}}]}]}],
    }


def email_entries(*entries):
    """An address list: (address, type, is_default) per entry."""
    return [{'tag': 'contactEmailAddress',
             'attrs': {'OPFContactEmailAddressAddress': a, 'OPFContactEmailAddressType': str(t),
                       'OPFContactEmailAddressIsDefault': '1' if d else '0'}} for a, t, d in entries]


def field_items():
    """What real programs must still show: every priority, parts with and
    without a Content-ID the HTML refers to, a contact carrying every element
    archives hold (instant-messaging handles, the other address and phones,
    follow-up dates, bookkeeping), and events in a zone, timed and all-day."""
    inbox = 'Local/com.microsoft.__Messages/Inbox'
    messages = [{'folder': inbox, 'file': 'message_%05d.xml' % p, 'subject': 'Priority %d' % p,
                 'message_id': 'p%d@example.com' % p, 'sent': '2021-03-04T05:06:07', 'priority': str(p),
                 'plain': 'priority %d' % p} for p in range(1, 6)]
    messages.append(
        {'folder': inbox, 'file': 'message_00010.xml', 'subject': 'Pictures and papers',
         'message_id': 'cid@example.com', 'sent': '2021-03-04T05:06:07', 'has_html': '1E0',
         'html': '<p>Logo:</p><img src="cid:logo%40example.com"><img src="CID:photo@Example.COM">',
         'attachments': [
             {'name': 'logo.png', 'content_type': 'image/png', 'content_id': '<logo@example.com>', 'data': 'LOGO'},
             {'name': 'photo.jpg', 'content_type': 'image/jpeg', 'content_id': 'photo@example.com', 'data': 'JPG'},
             {'name': 'report.doc', 'content_type': 'application/msword', 'content_id': 'doc@example.com',
              'fill': [7, 2000]},
             {'name': 'card.vcf', 'content_type': 'text/x-vcard', 'content_id': 'card@example.com',
              'data': 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Card\r\nEND:VCARD\r\n'}]})
    messages.append(
        {'folder': inbox, 'file': 'message_00011.xml', 'subject': 'Status report', 'message_id': 'dsn@example.com',
         'sent': '2021-03-04T05:06:07', 'plain': 'delivery failed',
         'attachments': [{'name': 'details.txt', 'content_type': 'text/plain', 'content_id': 'dsn-part@example.com',
                          'data': 'Status: 5.1.1\n'}]})
    contact = {
        'OPFContactCopyDisplayName': 'Ana Field', 'OPFContactCopyFirstName': 'Ana', 'OPFContactCopyLastName': 'Field',
        'OPFContactCopyMiddleName': 'M', 'OPFContactCopyTitle': 'Dr', 'OPFContactCopySetNameSuffix': 'Jr',
        'OPFContactCopyNickName': 'Fi', 'OPFContactCopyBusinessCompany': 'Acme',
        'OPFContactCopyBusinessDepartment': 'Labs', 'OPFContactCopyBusinessTitle': 'Chemist',
        'OPFContactCopyBusinessOffice': 'B-2', 'OPFContactMainPhone': '100', 'OPFContactCopyHomePhone': '101',
        'OPFContactCopyHomePhone2': '102', 'OPFContactCopyCellPhone': '103', 'OPFContactCopyPager': '104',
        'OPFContactCopyHomeFax': '105', 'OPFContactCopyBusinessPhone': '106', 'OPFContactCopyBusinessPhone2': '107',
        'OPFContactCopyBusinessFax': '108', 'OPFContactCopyAssistantPhone': '109', 'OPFContactCopyOtherPhone': '110',
        'OPFContactCopyOtherFax': '111', 'OPFContactCopyRadioPhone': '112', 'OPFContactCopyCustomPhone1': '113',
        'OPFContactCopyHomeStreetAddress': '1 Home Rd', 'OPFContactCopyHomeCity': 'Hometown',
        'OPFContactCopyHomeState': 'HS', 'OPFContactCopyHomeZip': '11111', 'OPFContactCopyHomeCountry': 'Homeland',
        'OPFContactCopyBusinessStreetAddress': '2 Work Rd', 'OPFContactCopyBusinessCity': 'Worktown',
        'OPFContactCopyBusinessState': 'WS', 'OPFContactCopyBusinessZip': '22222',
        'OPFContactCopyBusinessCountry': 'Workland', 'OPFContactCopyOtherStreetAddress': '3 Other Rd',
        'OPFContactCopyOtherCity': 'Othertown', 'OPFContactCopyOtherState': 'OS', 'OPFContactCopyOtherZip': '33333',
        'OPFContactCopyOtherCountry': 'Otherland', 'OPFContactCopyHomeWebPage': 'http://home.example',
        'OPFContactCopyBusinessHomePage': 'http://work.example', 'OPFContactCopyBirthday': '1980-02-03T00:00:00',
        'OPFContactCopyAnniversary': '2005-06-07T00:00:00', 'OPFContactCopyInterests': 'Chess',
        'OPFContactCopySpousesName': 'Bo', 'OPFContactCopyChildren': [{'tag': 'string', 'text': 'Cy'}],
        'OPFContactCopyFuriganaChildrensNames': [{'tag': 'string', 'text': 'Shi'}],
        'OPFContactCopyCategoryList': [{'tag': 'category', 'attrs': {'OPFCategoryCopyName': 'Friends'}}],
        'OPFContactCopyPrimaryCategory': {'OPFCategoryCopyName': 'Friends'},
        'OPFContactCopyNotesPlain': 'Met at the fair', 'OPFContactCopyNotes': '<p>Met at the fair</p>',
        'OPFContactCopyBloodType': 'A', 'OPFContactCopyAstrologySign': 'Leo', 'OPFContactCopyCustom1Data': 'c1',
        'OPFContactCustomData5': 'c5', 'OPFContactCopyCustomDate1': '2010-01-01T00:00:00',
        'OPFContactCopyStartDateTime': '2021-05-01T06:00:00', 'OPFContactCopyDueDateTime': '2021-05-08T06:00:00',
        'OPFContactGetFlagStatus': '1', 'OPFContactCopyAge': '0E0', 'OPFContactCanDelete': '1',
        'OPFContactCanEdit': '1', 'OPFContactIsJapaneseContact': '0', 'OPFContactType': '0',
        'OPFContactCopyContactImage': '0', 'OPFContactCopyModDate': '2021-05-02T03:04:05',
        'OPFContactCopyIMAddressList': email_entries(('ana.chat', 5, True)),
        'OPFContactCopyDefaultIMAddress': email_entries(('ana.chat', 5, True)),
        'OPFContactCopyEmailAddressList': email_entries(('ana@work.example', 0, False),
                                                        ('ana@home.example', 1, False)),
        'OPFContactCopyEmailAddressList1': email_entries(('ana@home.example', 1, False)),
    }
    zone = '(UTC-07:00) Mountain Time (US & Canada)'
    events = [
        {'OPFCalendarEventCopySummary': 'Standup', 'OPFCalendarEventCopyStartTime': '2021-03-03T16:00:00',
         'OPFCalendarEventCopyEndTime': '2021-03-03T16:15:00', 'OPFCalendarEventIsRecurring': '1',
         'OPFCalendarEventCopyTimeZone': zone,
         'OPFCalendarEventCopyRecurrence': {
             'OPFRecurrenceCopyStartDate': '2021-03-03T16:00:00', 'OPFRecurrenceIsNoEnd': '1',
             'OPFRecurrencePattern': {'OPFRecurrencePatternType': 'OPFRecurrencePatternWeekly',
                                      'OPFRecurrencePatternInterval': '1',
                                      'OPFRecurrencePatternDaysOfWeek': {'wednesday': '1'}}}},
        {'OPFCalendarEventCopySummary': 'Holiday', 'OPFCalendarEventCopyStartTime': '2021-07-05T06:00:00',
         'OPFCalendarEventCopyEndTime': '2021-07-06T06:00:00', 'OPFCalendarEventGetIsAllDayEvent': '1',
         'OPFCalendarEventCopyTimeZone': zone}]
    return {'messages': messages,
            'contacts': [{'path': 'Local/Address Book/Contacts.xml', 'items': [contact]}],
            'calendars': [{'path': 'Local/Calendar/Calendar.xml', 'items': events}]}


def with_changes(base, **changes):
    d = dict(base)
    d.update(changes)
    return d


PRESETS = {
    'sample': lambda: sample_items(),
    'sample-deflated': lambda: with_changes(sample_items(), method='deflated'),
    'sample-no-zip64': lambda: with_changes(sample_items(), zip64=False),
    'sample-no-central-directory': lambda: with_changes(sample_items(), cut='central_directory'),
    # The directory there, its end record not: the ZIP library refuses it,
    # and the walk of the local headers runs up to the directory.
    'sample-no-end-record': lambda: with_changes(sample_items(), cut='end_record'),
    'sample-no-zip64-locator': lambda: with_changes(sample_items(), cut='zip64_locator'),
    'fields': lambda: field_items(),
    'not-a-zip': lambda: {'prepend': 'This is plain text, not an archive.\n', 'cut': 'central_directory'},
    'empty': lambda: {},
    # The sample unpacked and compressed again: by `zip -r` or Finder (one
    # top folder, its directory entries, Finder's metadata beside), by a
    # Windows tool ("\" separators), and by tools writing "./" names.
    'sample-zipped-again': lambda: with_changes(sample_items(), name_prefix='sample/', directory_entries=True,
                                                finder_metadata=True),
    'sample-windows-zip': lambda: with_changes(sample_items(), name_prefix='sample/', name_separator='\\',
                                               directory_entries=True),
    'sample-dot-slash': lambda: with_changes(sample_items(), name_prefix='./'),
    # A ZIP of other files: nothing of an archive's layout.
    'text-files': lambda: {'entries': [{'name': 'notes/readme.txt', 'data': 'Just text.\n'},
                                       {'name': 'todo.txt', 'data': 'Nothing here either.\n'}]},
}


def main(argv):
    if len(argv) == 2 and argv[1] == '--list-presets':
        print('\n'.join(sorted(PRESETS)))
        return 0
    if len(argv) == 4 and argv[1] == '--preset':
        desc = PRESETS[argv[2]]()
        target = argv[3]
    elif len(argv) >= 3 and len(argv) % 2 == 1:
        # Many archives cost one start of the interpreter.
        for description, target in zip(argv[1::2], argv[2::2]):
            with open(description, encoding='utf-8') as f:
                desc = json.load(f)
            if 'preset' in desc:
                desc = with_changes(PRESETS[desc.pop('preset')](), **desc)
            with open(target, 'wb') as f:
                f.write(build(desc))
        return 0
    else:
        sys.stderr.write(__doc__)
        return 2
    with open(target, 'wb') as f:
        f.write(build(desc))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
