#!/usr/bin/env python3
"""Writes the malformed BMP files beside this script, each showing one fault.

Run from anywhere: python3 testdata/bmp/make.py. platform/BmpSuite_test.cpp lists what each must
raise.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def bmp(width, height, bits, compression=0, colours_used=0, palette=b"", masks=b"", pixels=b"",
        offset=None, image_size=0, planes=1, cut_header_to=None, signature=b"BM"):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, planes, bits, compression, image_size,
                       2835, 2835, colours_used, 0)
    if cut_header_to is not None:
        info = info[:cut_header_to]
    head_len = 14 + len(info) + len(masks) + len(palette)
    if offset is None:
        offset = head_len
    size = head_len + len(pixels)
    return signature + struct.pack("<IHHI", size, 0, 0, offset) + info + masks + palette + pixels


GREYS = b"".join(bytes((v, v, v, 0)) for v in (0, 255))

FILES = {
    "width-times-height-overflow.bmp": bmp(0x7FFFFFFF, 0x7FFFFFFF, 24),
    "8bpp-colorsused-negative.bmp": bmp(2, 2, 8, colours_used=0xFFFFFFFF, palette=GREYS,
                                        pixels=bytes(8)),
    "offset-past-end.bmp": bmp(2, 2, 24, pixels=bytes(16), offset=9000),
    "truncated-pixels.bmp": bmp(8, 4, 8, colours_used=2, palette=GREYS, pixels=bytes(16)),
    "header-cut.bmp": bmp(2, 2, 24, cut_header_to=14),
    "bitcount-7.bmp": bmp(2, 2, 7, pixels=bytes(16)),
    "height-zero.bmp": bmp(2, 0, 24),
    "mask-not-contiguous.bmp": bmp(2, 2, 16, compression=3,
                                   masks=struct.pack("<III", 0xF800, 0x0505, 0x001F),
                                   pixels=bytes(8)),
    "masks-overlap.bmp": bmp(2, 2, 32, compression=3,
                             masks=struct.pack("<III", 0xFF0000, 0x00FFFF, 0x0000FF),
                             pixels=bytes(16)),
    "rle8-run-past-row.bmp": bmp(4, 2, 8, compression=1, colours_used=2, palette=GREYS,
                                 pixels=bytes((5, 1, 0, 1))),
    "rle8-literal-past-row.bmp": bmp(8, 2, 8, compression=1, colours_used=2, palette=GREYS,
                                     pixels=bytes((0, 9)) + bytes(10) + bytes((0, 1))),
    "rle4-delta-past-bitmap.bmp": bmp(4, 2, 4, compression=2, colours_used=2, palette=GREYS,
                                      pixels=bytes((0, 2, 0, 9, 0, 1))),
    "rle8-no-end.bmp": bmp(4, 2, 8, compression=1, colours_used=2, palette=GREYS,
                           pixels=bytes((2, 1, 0, 0))),
    "rle8-literal-cut.bmp": bmp(8, 2, 8, compression=1, colours_used=2, palette=GREYS,
                                pixels=bytes((0, 6, 1, 0, 1))),
    "rle4-on-8bpp.bmp": bmp(4, 2, 8, compression=2, colours_used=2, palette=GREYS,
                            pixels=bytes((0, 1))),
    "palette-index-past-table.bmp": bmp(4, 1, 8, colours_used=2, palette=GREYS,
                                        pixels=bytes((0, 1, 2, 1))),
    "not-bmp.bmp": bmp(2, 2, 24, pixels=bytes(16), signature=b"MB"),
}

for name, data in FILES.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
