#!/usr/bin/env python3
"""Packs a zip again so that its bytes follow from its contents alone.

Usage: repack_zip.py ZIP SOURCE_DATE_EPOCH

Members in name order, each dated SOURCE_DATE_EPOCH (UTC), with its Unix
mode (and a folder its MS-DOS folder attribute) and no extra fields: the extra fields of the first packing carry the
files' change times, which no build can fix.
"""
import os
import sys
import time
import zipfile


def main():
    path, epoch = sys.argv[1], int(sys.argv[2])
    date = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(path) as old:
        members = [(info, old.read(info)) for info in old.infolist()]
    members.sort(key=lambda member: member[0].filename)
    with zipfile.ZipFile(path + ".new", "w") as new:
        for info, data in members:
            fresh = zipfile.ZipInfo(info.filename, date)
            fresh.create_system = 3
            fresh.external_attr = info.external_attr & 0xFFFF0010
            if info.is_dir():
                # The MS-DOS folder attribute, which cpack leaves out.
                fresh.external_attr |= 0x10
            else:
                fresh.compress_type = zipfile.ZIP_DEFLATED
            new.writestr(fresh, data, compresslevel=9)
    os.replace(path + ".new", path)


main()
