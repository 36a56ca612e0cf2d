# SPDX-License-Identifier: MIT
"""Writes the zip named by the argument again, its entries sorted by name and
in a fixed form: dated SOURCE_DATE_EPOCH in UTC (else the date each had), and
no extra fields, so no uid, gid or other trace of whoever built it. A file is
deflated, mode 0755 for an exe and 0644 for the rest; a folder (the one that
holds everything, zedarorav-<version>-win64/) is stored empty, mode 0755 and
marked as a folder for Windows too. Every entry must lie in that one folder,
named as the zip, so that unpacking it puts nothing else in the current
folder. The copy takes the zip's name once it is complete."""
import os
import sys
import time
import zipfile

path = sys.argv[1]
epoch = os.environ.get("SOURCE_DATE_EPOCH")
with zipfile.ZipFile(path) as old:
    entries = [(info, old.read(info)) for info in old.infolist()]
top = os.path.basename(path)[: -len(".zip")] + "/"
outside = [info.filename for info, _ in entries if not info.filename.startswith(top)]
if outside:
    sys.exit("%s: entries outside its folder %s: %s" % (path, top, ", ".join(outside)))
copy = path + ".entries"
with zipfile.ZipFile(copy, "w") as new:
    for info, data in sorted(entries, key=lambda entry: entry[0].filename):
        date = time.gmtime(int(epoch))[:6] if epoch else info.date_time
        entry = zipfile.ZipInfo(info.filename, date_time=date)
        entry.create_system = 3  # Unix, so that unzip takes the mode
        if info.is_dir():
            entry.external_attr = (0o040755 << 16) | 0x10  # and MS-DOS's folder bit
            entry.compress_type = zipfile.ZIP_STORED
            new.writestr(entry, b"")
            continue
        mode = 0o755 if info.filename.endswith(".exe") else 0o644
        entry.external_attr = (0o100000 | mode) << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        new.writestr(entry, data, compresslevel=9)
os.replace(copy, path)
