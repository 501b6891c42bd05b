#!/usr/bin/env python3
"""Writes the damaged output CMYK profiles beside this script, each showing one fault.

Run from anywhere: python3 testdata/profiles/make.py. Each has a sound header (an output CMYK
profile, PCS Lab); app/Robustness_test.cpp and formats/Profiles_test.cpp say what each must raise.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def header(size, tag_count):
    head = struct.pack(">I4sI4s4s4s", size, b"lcms", 0x02100000, b"prtr", b"CMYK", b"Lab ")
    head += bytes(12)  # date
    head += b"acsp" + b"APPL" + bytes(4) + bytes(4) + bytes(4) + bytes(8)  # platform .. attributes
    head += struct.pack(">I", 0)  # perceptual
    head += struct.pack(">iii", 0x0000F6D6, 0x00010000, 0x0000D32D)  # D50
    head += b"lcms" + bytes(16) + bytes(28)  # creator, ID, reserved
    assert len(head) == 128
    return head + struct.pack(">I", tag_count)


def profile(tags, data, size=None):
    """tags: (signature, offset, size) of each tag; data follows the tag table."""
    body = b"".join(struct.pack(">4sII", sig, offset, length) for sig, offset, length in tags)
    total = 132 + len(body) + len(data)
    return header(size if size is not None else total, len(tags)) + body + data


def lut16(inputs, outputs, grid, input_entries, output_entries, held):
    """An mft2 whose tables the counts claim; only held bytes of them follow."""
    matrix = struct.pack(">9i", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000)
    return (b"mft2" + bytes(4) + bytes((inputs, outputs, grid, 0)) + matrix +
            struct.pack(">HH", input_entries, output_entries) + bytes(held))


def mba(grid, held):
    """An mBA with only a CLUT, 16-bit, of grid points along each of three inputs, four inks."""
    head = b"mBA " + bytes(4) + bytes((3, 4, 0, 0)) + struct.pack(">5I", 0, 0, 0, 32, 0)
    return head + bytes((grid, grid, grid)) + bytes(13) + bytes((2, 0, 0, 0)) + bytes(held)


TABLE = 132 + 12  # a header and one tag

LUT16_GRID = lut16(3, 4, 255, 2, 2, 460 - TABLE - 52)
MBA_GRID = mba(255, 64)
# A sound lut16 from Lab to four inks, a grid of 2 x 2 x 2: all a picture's colours need.
LUT16_SOUND = lut16(3, 4, 2, 2, 2, 2 * (3 * 2 + 8 * 4 + 4 * 2))

FILES = {
    # B2A0, the table every picture's colours go through, lies past the end of the file.
    "b2a0-past-end.icc": profile([(b"B2A0", TABLE + 16, 4096)], bytes(16)),
    # A lut16 claiming a 255 x 255 x 255 grid of four inks (130 MB) in a file of 460 bytes.
    "lut16-grid.icc": profile([(b"B2A0", TABLE, len(LUT16_GRID))], LUT16_GRID),
    # The same grid claimed by an mBA's CLUT.
    "mba-grid.icc": profile([(b"B2A0", TABLE, len(MBA_GRID))], MBA_GRID),
    # B2A0 sound, but no table back from the inks, which a preview's soft proof needs.
    "b2a0-only.icc": profile([(b"B2A0", TABLE, len(LUT16_SOUND))], LUT16_SOUND),
}

for name, content in FILES.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(content)
