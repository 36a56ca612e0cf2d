# SPDX-License-Identifier: MIT
"""Writes the zip named by the argument again, its entries sorted by name and
in a fixed form: deflated, dated SOURCE_DATE_EPOCH in UTC (else the date each
had), mode 0755 for the exe and 0644 for the rest, and no extra fields, so no
uid, gid or other trace of whoever built it. The copy takes the zip's name
once it is complete."""
import os
import sys
import time
import zipfile

path = sys.argv[1]
epoch = os.environ.get("SOURCE_DATE_EPOCH")
with zipfile.ZipFile(path) as old:
    entries = [(info, old.read(info)) for info in old.infolist()]
copy = path + ".entries"
with zipfile.ZipFile(copy, "w") as new:
    for info, data in sorted(entries, key=lambda entry: entry[0].filename):
        date = time.gmtime(int(epoch))[:6] if epoch else info.date_time
        entry = zipfile.ZipInfo(info.filename, date_time=date)
        entry.create_system = 3  # Unix, so that unzip takes the mode
        mode = 0o755 if info.filename.endswith(".exe") else 0o644
        entry.external_attr = (0o100000 | mode) << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        new.writestr(entry, data, compresslevel=9)
os.replace(copy, path)
