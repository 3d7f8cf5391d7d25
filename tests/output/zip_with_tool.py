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

WRITER:
  bsdtar                 libarchive's `bsdtar --format zip`: deflated, each
                         file streamed (bit 3, its sizes in a descriptor)
  bsdtar-stored          the same, stored
  infozip                Info-ZIP's `zip`: sizes in the local headers
  infozip-fz             `zip -fz`: every size escaped to a Zip64 block
  infozip-streamed       `zip -` writing to a pipe
  infozip-fz-streamed    `zip -fz -` writing to a pipe (its end record's
                         offset escaped to a Zip64 end record it leaves out)
  7zip                   `7zz a -tzip` (or p7zip's `7z`), which sorts the
                         entries by name
  python-streamed        Python's zipfile writing to a pipe, deflated
  python-zip64-streamed  the same, stored, each file's local header with a
                         Zip64 block (its sizes in 64-bit descriptors)

FIELD:
  local-extra-length          the local header's extra field length
  central-uncompressed-size   the central directory record's uncompressed
                              size or, where it is escaped, its Zip64 copy

ENTRIES: "files" (every entry that is no folder), "empty" (every empty
file), "attachments" (every file of a folder of attachment files that is
not empty).

Offsets are found with Python's zipfile, an independent reader, in the
whole archive.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import zipfile


class Pipe:
    """Only what a pipe offers: no tell, no seek."""

    def __init__(self, target):
        self.target = target

    def write(self, data):
        return self.target.write(data)

    def flush(self):
        self.target.flush()


def unpack(source, folder):
    """The source's entries in its order, each name once, written to folder."""
    names = []
    with zipfile.ZipFile(source) as z:
        for info in z.infolist():
            if info.filename in names:
                continue
            names.append(info.filename)
            path = os.path.join(folder, info.filename)
            if info.is_dir():
                os.makedirs(path, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                f.write(z.read(info))
    return names


def seven_zip():
    for tool in ('7zz', '7z'):
        if shutil.which(tool):
            return tool
    sys.exit('zip_with_tool.py: neither 7zz (Debian package 7zip) nor 7z (p7zip-full) is installed')


def write(writer, files, names, target):
    def run(command, stdout=subprocess.DEVNULL):
        subprocess.run(command, cwd=files, stdout=stdout, check=True)

    if writer in ('bsdtar', 'bsdtar-stored'):
        options = ['--options', 'zip:compression=store'] if writer == 'bsdtar-stored' else []
        # -n: each folder as its own entry, in the order given.
        run(['bsdtar', '--format', 'zip'] + options + ['-n', '-cf', target] + names)
    elif writer in ('infozip', 'infozip-fz'):
        run(['zip', '-q'] + (['-fz'] if writer == 'infozip-fz' else []) + [target] + names)
    elif writer in ('infozip-streamed', 'infozip-fz-streamed'):
        options = '-fz ' if writer == 'infozip-fz-streamed' else ''
        with open(target, 'wb') as out:
            run(['sh', '-c', 'zip -q ' + options + '- "$@" | cat', 'zip'] + names, out)
    elif writer == '7zip':
        run([seven_zip(), 'a', '-tzip', '-bd', target] + names)
    elif writer in ('python-streamed', 'python-zip64-streamed'):
        zip64 = writer == 'python-zip64-streamed'
        with open(target, 'wb') as out, zipfile.ZipFile(Pipe(out), 'w') as z:
            for name in names:
                info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
                if name.endswith('/'):
                    z.writestr(info, b'')
                    continue
                info.compress_type = zipfile.ZIP_STORED if zip64 else zipfile.ZIP_DEFLATED
                with open(os.path.join(files, name), 'rb') as f, z.open(info, 'w', force_zip64=zip64) as w:
                    w.write(f.read())
    else:
        sys.exit('zip_with_tool.py: unknown writer ' + writer)


def zip64_block(data, extra_at, extra_length):
    """The position of the Zip64 block's first value in an extra field."""
    at = extra_at
    while at + 4 <= extra_at + extra_length:
        block, length = struct.unpack_from('<HH', data, at)
        if block == 1:
            return at + 4
        at += 4 + length
    return None


def central_records(data):
    """Each central directory record: (name, position, name length, local
    header). The local header's offset is the record's own (zipfile shifts
    it by what it takes for bytes before the archive where an end record's
    offset is escaped and no Zip64 end record follows)."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        at = z.start_dir
    records = []
    while data[at:at + 4] == b'PK\x01\x02':
        n, m, k = struct.unpack_from('<HHH', data, at + 28)
        compressed, uncompressed = struct.unpack_from('<II', data, at + 20)
        header = struct.unpack_from('<I', data, at + 42)[0]
        if header == 0xFFFFFFFF:
            escaped = [compressed, uncompressed].count(0xFFFFFFFF)
            header = struct.unpack_from('<Q', data, zip64_block(data, at + 46 + n, m) + 8 * escaped)[0]
        records.append((data[at + 46:at + 46 + n].decode('utf-8'), at, n, header))
        at += 46 + n + m + k
    return records


def damage_places(data, field, entries):
    """(entry name, position, width) of the field of each entry chosen."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        infos = {info.filename: info for info in z.infolist()}
    places = []
    for name, at, name_length, header in central_records(data):
        info = infos[name]
        if info.is_dir():
            continue
        attachment = '/com.microsoft.__Attachments/' in name
        if ((entries == 'empty' and info.file_size != 0) or
                (entries == 'attachments' and (info.file_size == 0 or not attachment))):
            continue
        if field == 'local-extra-length':
            places.append((name, header + 28, 2))
        elif field == 'central-uncompressed-size':
            if struct.unpack_from('<I', data, at + 24)[0] != 0xFFFFFFFF:
                places.append((name, at + 24, 4))
            else:
                extra_length = struct.unpack_from('<H', data, at + 30)[0]
                places.append((name, zip64_block(data, at + 46 + name_length, extra_length), 8))
        else:
            sys.exit('zip_with_tool.py: unknown field ' + field)
    return places


def main(argv):
    if len(argv) != 4 and len(argv) < 7:
        sys.stderr.write(__doc__)
        return 2
    source, folder, writer = argv[1:4]
    files = os.path.join(folder, 'files')
    shutil.rmtree(files, ignore_errors=True)
    os.makedirs(files)
    names = unpack(source, files)
    whole = os.path.abspath(os.path.join(folder, 'whole.olm'))
    if os.path.exists(whole):
        os.unlink(whole)
    write(writer, files, names, whole)
    if len(argv) == 4:
        return 0
    field, entries, values = argv[4], argv[5], [int(v) for v in argv[6:]]
    with open(whole, 'rb') as f:
        data = f.read()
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
