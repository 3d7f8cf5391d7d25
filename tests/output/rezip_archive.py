#!/usr/bin/python3
"""Zips an archive's entries again, as a user who unpacked and compressed it
would, with Python's own ZIP writer.

Usage: rezip_archive.py SOURCE TARGET [--streamed] [--stored]

Every entry is written in the source's order, under its stored name, its
files deflated. With --streamed the writer writes to a pipe it cannot seek
back in, as streaming writers do: every file entry then has general purpose
flag bit 3, no CRC or sizes in its local header, and a data descriptor after
its data. Without it the same entries are written with their sizes in their
local headers. With --stored its files are stored rather than deflated.
"""
import sys
import warnings
import zipfile


class Pipe:
    """Only what a pipe offers: no tell, no seek."""

    def __init__(self, target):
        self.target = target

    def write(self, data):
        return self.target.write(data)

    def flush(self):
        self.target.flush()


def main(argv):
    options = argv[3:]
    if len(argv) < 3 or any(option not in ('--streamed', '--stored') for option in options):
        sys.stderr.write(__doc__)
        return 2
    streamed = '--streamed' in options
    method = zipfile.ZIP_STORED if '--stored' in options else zipfile.ZIP_DEFLATED
    # Real archives repeat their "Accounts/" entry, which the writer warns of.
    warnings.simplefilter('ignore', UserWarning)
    with zipfile.ZipFile(argv[1]) as source, open(argv[2], 'wb') as target:
        with zipfile.ZipFile(Pipe(target) if streamed else target, 'w') as copy:
            for info in source.infolist():
                entry = zipfile.ZipInfo(info.filename, info.date_time)
                entry.external_attr = info.external_attr
                entry.compress_type = zipfile.ZIP_STORED if info.is_dir() else method
                copy.writestr(entry, source.read(info))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
