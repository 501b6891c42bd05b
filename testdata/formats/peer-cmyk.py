#!/usr/bin/env python3
"""Rewrites peer-cmyk.txt from ImageMagick's reading of the CMYK JPEGs it lists, and prints what
changed. Which way a CMYK JPEG's samples run is a convention, not fixed by the format, so the
tests compare with this table rather than with whatever ImageMagick is installed."""
import os
import subprocess
import zlib

here = os.path.dirname(os.path.abspath(__file__))
table = os.path.join(here, "peer-cmyk.txt")
lines = open(table).read().splitlines()
out, changed = [], 0
for line in lines:
    if line.startswith("#") or not line.strip():
        out.append(line)
        continue
    name, old = line.split()
    samples = subprocess.run(["convert", os.path.join(here, name), "-depth", "8", "cmyk:-"],
                             check=True, capture_output=True).stdout
    new = "%08x" % (zlib.crc32(samples) & 0xFFFFFFFF)
    if new != old:
        print("%s: %s -> %s" % (name, old, new))
        changed += 1
    out.append("%s %s" % (name, new))
open(table, "w").write("\n".join(out) + "\n")
print("%d of the table's files changed" % changed)
