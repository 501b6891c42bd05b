#!/usr/bin/env python3
"""Writes small uncompressed little-endian TIFFs of 4 x 2 pixels whose directory comes first, each
damaged in one way (run in this folder):
  cmyk-cut-strips.tif      CMYK, cut 5 bytes into its strip
  profile-past-end.tif     RGB, its ICC profile (tag 34675) at an offset past the end of the file
  tags-past-end.tif        RGB, WhitePoint and PrimaryChromaticities past the end of the file
  cmyk-tags-past-end.tif   CMYK, the same two tags past the end of the file"""
import struct

W, H = 4, 2
SHORT, LONG, RATIONAL, UNDEFINED = 3, 4, 5, 7
PAST_END = 0x10000  # far beyond these files' few hundred bytes


def write(name, cmyk, extra=(), cut=0):
    samples = 4 if cmyk else 3
    pixels = bytes((7 * i + 40) % 256 for i in range(W * H * samples))
    entries = [
        (256, SHORT, 1, W), (257, SHORT, 1, H), (259, SHORT, 1, 1),
        (262, SHORT, 1, 5 if cmyk else 2), (273, LONG, 1, 0), (277, SHORT, 1, samples),
        (278, SHORT, 1, H), (279, LONG, 1, len(pixels)), (284, SHORT, 1, 1),
    ]
    # BitsPerSample: 8 each, out of line after the directory.
    entries.append((258, SHORT, samples, 0))
    entries += list(extra)
    entries.sort()
    ifd_size = 2 + 12 * len(entries) + 4
    bits_at = 8 + ifd_size
    pixels_at = bits_at + 2 * samples
    body = bytearray(b"II*\0" + struct.pack("<I", 8))
    body += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 258:
            value = bits_at
        elif tag == 273:
            value = pixels_at
        body += struct.pack("<HHI", tag, kind, count)
        if count == 1 and kind == SHORT:
            body += struct.pack("<HH", value, 0)
        else:
            body += struct.pack("<I", value)
    body += struct.pack("<I", 0)
    body += struct.pack("<%dH" % samples, *([8] * samples))
    body += pixels
    if cut:
        body = body[: pixels_at + cut]
    with open(name, "wb") as f:
        f.write(body)


write("cmyk-cut-strips.tif", cmyk=True, cut=5)
write("profile-past-end.tif", cmyk=False, extra=[(34675, UNDEFINED, 560, PAST_END)])
chromaticities = [(318, RATIONAL, 2, PAST_END), (319, RATIONAL, 6, PAST_END + 16)]
write("tags-past-end.tif", cmyk=False, extra=chromaticities)
write("cmyk-tags-past-end.tif", cmyk=True, extra=chromaticities)
