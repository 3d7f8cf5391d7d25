#!/usr/bin/python3
"""Zips an archive's entries again with a real ZIP tool, as a user who
unpacked it and compressed it again would, and damages one field of one
entry's records in copies of the result.

Usage: zip_with_tool.py SOURCE FOLDER WRITER [FIELD ENTRIES VALUE...]

The entries of SOURCE (the generator's archive) are unpacked into
FOLDER/files and written by WRITER, in SOURCE's order where the tool keeps
it, to FOLDER/whole.olm. With FIELD, for each entry ENTRIES chooses and each
VALUE, a copy of it with that entry's FIELD set to VALUE is written to
FOLDER/<n>.olm; one line "<path>\\t<entry name>\\t<value>" is printed for
each copy.

WRITER names a writer of tools/zip_writers.py: zip, zip-fz, zip-pipe,
zip-fz-pipe, bsdtar-deflated, bsdtar-stored, 7zip, python, python-pipe,
python-pipe-zip64, python-pipe-zip64-stored or jar (the entries' folders
are written too, each as its own entry where the tool keeps them).

FIELD:
  local-extra-length          the local header's extra field length
  central-uncompressed-size   the central directory record's uncompressed
                              size or, where it is escaped, its Zip64 copy

ENTRIES: "files" (every entry that is no folder), "empty" (every empty
file), "attachments" (every file of a folder of attachment files that is
not empty).

Offsets are found in the whole archive by its central directory records,
read by their own bytes.
"""
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
import zip_writers  # noqa: E402


def damage_places(data, field, entries):
    """(entry name, position, width) of the field of each entry chosen."""
    places = []
    for record in zip_writers.central_directory(data)[0]:
        if record.name.endswith('/'):
            continue
        attachment = '/com.microsoft.__Attachments/' in record.name
        if ((entries == 'empty' and record.uncompressed != 0) or
                (entries == 'attachments' and (record.uncompressed == 0 or not attachment))):
            continue
        if field == 'local-extra-length':
            places.append((record.name, record.header + 28, 2))
        elif field == 'central-uncompressed-size':
            if struct.unpack_from('<I', data, record.start + 24)[0] != zip_writers.ESCAPED:
                places.append((record.name, record.start + 24, 4))
            else:
                name_length, extra_length = struct.unpack_from('<HH', data, record.start + 28)
                places.append((record.name, zip_writers.zip64_block(data, record.start + 46 + name_length,
                                                                     extra_length), 8))
        else:
            sys.exit('zip_with_tool.py: unknown field ' + field)
    return places


def main(argv):
    if len(argv) != 4 and len(argv) < 7:
        sys.stderr.write(__doc__)
        return 2
    source, folder, writer = argv[1:4]
    if writer not in zip_writers.WRITERS:
        sys.exit('zip_with_tool.py: unknown writer ' + writer)
    missing = zip_writers.missing_programs(writer)
    if missing:
        sys.exit('zip_with_tool.py: the writer %s needs %s, not installed' % (writer, ', '.join(missing)))
    files = os.path.join(folder, 'files')
    shutil.rmtree(files, ignore_errors=True)
    os.makedirs(files)
    data = zip_writers.WRITERS[writer].write(files, zip_writers.unpack(source, files))
    whole = os.path.join(folder, 'whole.olm')
    with open(whole, 'wb') as f:
        f.write(data)
    if len(argv) == 4:
        return 0
    field, entries, values = argv[4], argv[5], [int(v) for v in argv[6:]]
    copy = 0
    for name, at, width in damage_places(data, field, entries):
        for value in values:
            if data[at:at + width] == value.to_bytes(width, 'little'):
                continue  # no damage: the field holds that value already
            damaged = bytearray(data)
            damaged[at:at + width] = value.to_bytes(width, 'little')
            copy += 1
            path = os.path.join(folder, '%d.olm' % copy)
            with open(path, 'wb') as f:
                f.write(damaged)
            print('%s\t%s\t%d' % (path, name, value))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
