#!/usr/bin/python3
"""Zips an archive's entries again, as a user who unpacked and compressed it
would, with Python's own ZIP writer.

Usage: rezip_archive.py SOURCE TARGET [--streamed] [--stored] [--finder-shown]
                        [--rename NAME NEW_NAME]...

Every entry is written in the source's order, under its stored name, its
files deflated. With --streamed the writer writes to a pipe it cannot seek
back in, as streaming writers do: every file entry then has general purpose
flag bit 3, no CRC or sizes in its local header, and a data descriptor after
its data. Without it the same entries are written with their sizes in their
local headers. With --stored its files are stored rather than deflated. With
--finder-shown the archive is zipped again as a Mac does after Finder showed
it unpacked: every name decomposed (NFD), and in every folder Finder's
".DS_Store" and "Icon\r", as the test archive generator's "finder_shown"
option writes them. With --rename the entry of that name is written under
the new name instead, in its local header and its central directory record
alike, as a tool that stored it under another file's name leaves it.
"""
import os
import sys
import warnings
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
import make_test_olm  # noqa: E402
import zip_writers  # noqa: E402


def main(argv):
    options, renamed = [], {}
    rest = argv[3:]
    while rest:
        if rest[0] == '--rename' and len(rest) >= 3:
            renamed[rest[1]] = rest[2]
            rest = rest[3:]
        else:
            options.append(rest.pop(0))
    if len(argv) < 3 or any(option not in ('--streamed', '--stored', '--finder-shown') for option in options):
        sys.stderr.write(__doc__)
        return 2
    streamed = '--streamed' in options
    finder_shown = '--finder-shown' in options
    method = zipfile.ZIP_STORED if '--stored' in options else zipfile.ZIP_DEFLATED
    # Real archives repeat their "Accounts/" entry, which the writer warns of.
    warnings.simplefilter('ignore', UserWarning)
    with zipfile.ZipFile(argv[1]) as source, open(argv[2], 'wb') as target:
        with zipfile.ZipFile(zip_writers.Unseekable(target) if streamed else target, 'w') as copy:
            entries = [(renamed.get(info.filename, info.filename), info.date_time, info.external_attr, info.is_dir(),
                        source.read(info)) for info in source.infolist()]
            if finder_shown:
                names = [name.encode('utf-8') for name, _, _, _, _ in entries]
                entries = [(make_test_olm.decomposed(name.encode('utf-8')).decode('utf-8'), when, attributes,
                            is_dir, data) for name, when, attributes, is_dir, data in entries]
                entries += [(name.decode('utf-8'), (2024, 1, 1, 0, 0, 0), 0o644 << 16, False, data)
                            for name, data in make_test_olm.finder_files(names)]
            for name, when, attributes, is_dir, data in entries:
                entry = zipfile.ZipInfo(name, when)
                entry.external_attr = attributes
                entry.compress_type = zipfile.ZIP_STORED if is_dir else method
                copy.writestr(entry, data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
