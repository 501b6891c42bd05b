#!/usr/bin/env python3
"""Writes two 40 x 30 TIFFs of 1-bit pixels in 12 x 16 tiles (a width that is not a whole number
of bytes; libtiff reads such files with a warning): bilevel-tiles12.tif (min-is-black) and
palette1-tiles12.tif (a two-colour map). Uncompressed, little-endian. Run in this folder."""
import struct

W, H, TW, TL = 40, 30, 12, 16


def pixel(x, y):
    return ((x // 3 + y // 2) % 2) ^ (1 if (x * y) % 7 == 0 else 0)


def tiles():
    out = []
    for ty in range(0, H, TL):
        for tx in range(0, W, TW):
            data = bytearray()
            for y in range(ty, ty + TL):
                row = bytearray((TW + 7) // 8)
                for i in range(TW):
                    x = tx + i
                    if x < W and y < H and pixel(x, y):
                        row[i // 8] |= 0x80 >> (i % 8)
                data += row
            out.append(bytes(data))
    return out


def write(name, photometric, colormap=None):
    body = bytearray(b"II*\0\0\0\0\0")
    offsets = []
    for t in tiles():
        offsets.append(len(body))
        body += t
    counts = [len(t) for t in tiles()]
    extra = {}  # tag -> offset of out-of-line values

    def put(values, fmt):
        at = len(body)
        body.extend(struct.pack("<%d%s" % (len(values), fmt), *values))
        if len(body) % 2:
            body.append(0)
        return at

    extra[324] = put(offsets, "I")
    extra[325] = put(counts, "I")
    if colormap:
        extra[320] = put(colormap, "H")
    SHORT, LONG = 3, 4
    entries = [
        (256, LONG, 1, W), (257, LONG, 1, H), (258, SHORT, 1, 1), (259, SHORT, 1, 1),
        (262, SHORT, 1, photometric), (277, SHORT, 1, 1), (284, SHORT, 1, 1),
        (322, LONG, 1, TW), (323, LONG, 1, TL),
        (324, LONG, len(offsets), extra[324]), (325, LONG, len(counts), extra[325]),
    ]
    if colormap:
        entries.append((320, SHORT, len(colormap), extra[320]))
    entries.sort()
    ifd = len(body)
    body[4:8] = struct.pack("<I", ifd)
    body += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        inline = count == 1
        body += struct.pack("<HHI", tag, kind, count)
        body += struct.pack("<HH", value, 0) if inline and kind == SHORT else struct.pack("<I", value)
    body += struct.pack("<I", 0)
    with open(name, "wb") as f:
        f.write(body)


write("bilevel-tiles12.tif", photometric=1)
# Index 0 dark blue, 1 yellow: red, then green, then blue values, each v * 257 for an exact 8 bits.
write("palette1-tiles12.tif", photometric=3, colormap=[0x1010, 0xFFFF, 0x2020, 0xE0E0, 0x8080, 0x2020])
