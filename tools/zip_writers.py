"""Writes a folder's files as ZIP archives the way real tools write them, and
finds the records of what they wrote by the archive's own bytes.

The tests that zip the generator's archives again at run time
(tests/output/zip_with_tool.py, tests/output/rezip_archive.py) and the damage
sweep (bench/zip_damage_sweep.py) share this module, so that an archive form
the tests check and the one the sweep damages are written alike.

WRITERS maps a name to Writer(programs, write): the programs it needs on the
PATH (see missing_programs) and write(folder, names), which returns the bytes
of the archive of the entries named (relative to the folder, a folder's own
entry ending in "/"), written from inside the folder in the order given
where the tool keeps it:

  zip                       Info-ZIP `zip`: sizes in the local headers
  zip-fz                    `zip -fz`: every size escaped to a Zip64 block
  zip-pipe                  `zip -` writing to a pipe: each file streamed
                            (bit 3, its sizes in a data descriptor)
  zip-fz-pipe               `zip -fz -` to a pipe: its end record escapes the
                            directory's offset to a Zip64 end record it
                            leaves out
  bsdtar-deflated           libarchive's `bsdtar --format zip -n` (a folder
                            named is its own entry, not searched): deflated,
                            each file streamed
  bsdtar-stored             the same, stored
  7zip                      `7zz a -tzip` (else p7zip's `7z`), which sorts
                            the entries by name
  python                    Python's zipfile to a file: deflated, sizes in
                            the local headers
  python-pipe               Python's zipfile to a pipe: deflated, each file
                            streamed
  python-pipe-zip64         the same, each file's local header with a Zip64
                            block (its sizes in 64-bit descriptors)
  python-pipe-zip64-stored  the same, stored
  jar                       the JDK's `jar --create --no-manifest`
"""
import collections
import io
import os
import shutil
import struct
import subprocess
import tempfile
import zipfile

ZIP64_BLOCK = 0x0001
ESCAPED = 0xFFFFFFFF


class Unseekable:
    """A pipe as Python's zipfile sees it: it can neither tell nor seek, so
    the writer streams each entry (bit 3, its sizes and CRC in a data
    descriptor after its data)."""

    def __init__(self, out):
        self.out = out

    def write(self, data):
        return self.out.write(data)

    def flush(self):
        self.out.flush()


def unpack(source, folder, folders=True):
    """Writes the entries of the source archive (a path or a binary file)
    into the folder and returns their names in its order, a repeated name
    once (its first entry); without folders, only the files."""
    names, seen = [], set()
    with zipfile.ZipFile(source) as z:
        for info in z.infolist():
            if info.filename in seen or (info.is_dir() and not folders):
                continue
            seen.add(info.filename)
            z.extract(info, folder)
            names.append(info.filename)
    return names


def _run(command, folder):
    """What a command run from inside the folder writes to its standard
    output, a pipe."""
    return subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, check=True).stdout


OUT = '{out}'


def _to_file(*command):
    """A tool that writes to a file it may seek in (OUT in the command), the
    entries' names after the command."""
    def write(folder, names):
        with tempfile.TemporaryDirectory(prefix='zip_writers') as tmp:
            out = os.path.join(tmp, 'out.zip')
            _run([out if word == OUT else word for word in command] + names, folder)
            with open(out, 'rb') as f:
                return f.read()
    return write


def _to_pipe(*command):
    """A tool that writes the archive to its standard output, the entries'
    names after the command."""
    return lambda folder, names: _run(list(command) + names, folder)


def _python(seekable, method=zipfile.ZIP_DEFLATED, force_zip64=False):
    """Python's zipfile, each entry's date and mode those of its file."""
    def write(folder, names):
        out = io.BytesIO()
        with zipfile.ZipFile(out if seekable else Unseekable(out), 'w') as z:
            for name in names:
                path = os.path.join(folder, name)
                info = zipfile.ZipInfo.from_file(path, name)
                if info.is_dir():
                    z.writestr(info, b'')
                    continue
                info.compress_type = method
                with open(path, 'rb') as f, z.open(info, 'w', force_zip64=force_zip64) as o:
                    shutil.copyfileobj(f, o)
        return out.getvalue()
    return write


Writer = collections.namedtuple('Writer', 'programs write')
SEVEN_ZIP = '7zz' if shutil.which('7zz') else '7z'
BSDTAR_ZIP = ('bsdtar', '-c', '--format', 'zip', '-n')
WRITERS = {
    'zip': Writer(['zip'], _to_file('zip', '-q', OUT)),
    'zip-fz': Writer(['zip'], _to_file('zip', '-q', '-fz', OUT)),
    'zip-pipe': Writer(['zip'], _to_pipe('zip', '-q', '-')),
    'zip-fz-pipe': Writer(['zip'], _to_pipe('zip', '-q', '-fz', '-')),
    'bsdtar-deflated': Writer(['bsdtar'], _to_file(*BSDTAR_ZIP, '-f', OUT)),
    'bsdtar-stored': Writer(['bsdtar'], _to_file(*BSDTAR_ZIP, '--options', 'zip:compression=store', '-f', OUT)),
    '7zip': Writer([SEVEN_ZIP], _to_file(SEVEN_ZIP, 'a', '-tzip', '-bso0', '-bsp0', OUT)),
    'python': Writer([], _python(True)),
    'python-pipe': Writer([], _python(False)),
    'python-pipe-zip64': Writer([], _python(False, force_zip64=True)),
    'python-pipe-zip64-stored': Writer([], _python(False, zipfile.ZIP_STORED, force_zip64=True)),
    'jar': Writer(['jar'], _to_file('jar', '--create', '--no-manifest', '--file', OUT)),
}


def missing_programs(name):
    """The programs the writer of that name needs that are not installed."""
    return [program for program in WRITERS[name].programs if not shutil.which(program)]


def extra_blocks(data, at, length):
    """(position, ID, size) of each block of the extra field of `length`
    bytes at `at` whose header lies whole in the field."""
    p = at
    while p + 4 <= at + length:
        block_id, size = struct.unpack_from('<HH', data, p)
        yield p, block_id, size
        p += 4 + size


def zip64_block(data, at, length):
    """Where the values of the extra field's Zip64 block begin, or None."""
    return next((p + 4 for p, block_id, _ in extra_blocks(data, at, length) if block_id == ZIP64_BLOCK), None)


# A central directory record; its sizes and local header offset are the
# Zip64 block's where the record escapes them.
CentralRecord = collections.namedtuple('CentralRecord', 'name start end header compressed uncompressed')


def _central_record(data, at):
    compressed, uncompressed = struct.unpack_from('<II', data, at + 20)
    n, m, k = struct.unpack_from('<HHH', data, at + 28)
    header = struct.unpack_from('<I', data, at + 42)[0]
    # The Zip64 block holds only the values escaped, in this order.
    values = [uncompressed, compressed, header]
    p = zip64_block(data, at + 46 + n, m)
    for i, value in enumerate(values):
        if value == ESCAPED and p is not None:
            values[i] = struct.unpack_from('<Q', data, p)[0]
            p += 8
    uncompressed, compressed, header = values
    return CentralRecord(name=data[at + 46:at + 46 + n].decode('utf-8'), start=at, end=at + 46 + n + m + k,
                         header=header, compressed=compressed, uncompressed=uncompressed)


def central_directory(data):
    """Every central directory record, and where the directory and what
    follows it (a Zip64 end record, else the end record) begin. The
    directory is found by its size, back from what follows it, rather than
    by its offset, or by zipfile: an archive whose end record escapes the
    directory's offset without a Zip64 end record (as `zip -fz -` writes
    it) has zipfile take its entries for ones shifted by bytes before the
    archive."""
    end_at = data.rindex(b'PK\x05\x06')
    directory_size = struct.unpack_from('<I', data, end_at + 12)[0]
    directory_end = end_at
    locator_at = end_at - 20
    if locator_at >= 0 and data[locator_at:locator_at + 4] == b'PK\x06\x07':
        zip64_end = struct.unpack_from('<Q', data, locator_at + 8)[0]
        directory_size = struct.unpack_from('<Q', data, zip64_end + 40)[0]
        directory_end = zip64_end
    at = directory_end - directory_size
    records = []
    while data[at:at + 4] == b'PK\x01\x02':
        records.append(_central_record(data, at))
        at = records[-1].end
    return records, directory_end - directory_size, directory_end
