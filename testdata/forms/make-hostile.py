#!/usr/bin/env python3
"""Writes the hostile forms beside this script, each a form a designer must refuse with a message
and without losing the form it has open.

Run from anywhere: python3 testdata/forms/make-hostile.py. designer/win32/Designer_test.cpp lists
what each must say.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def rle8_bmp(width, height, pixels):
    """A BMP of two greys, RLE8-compressed: a few bytes can claim any size."""
    palette = bytes((0, 0, 0, 0, 255, 255, 255, 0))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(pixels), 2835, 2835, 2, 0)
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def picture_data(bmp):
    """Picture.Data as a text form holds it: the graphic's class, then the bitmap's size and file."""
    data = b"\x07TBitmap" + struct.pack("<I", len(bmp)) + bmp
    hexed = data.hex().upper()
    lines = [hexed[i:i + 64] for i in range(0, len(hexed), 64)]
    return "    Picture.Data = {\n" + "".join("      " + line + "\n" for line in lines)[:-1] + "}\n"


def image_form(picture):
    return ("object Form1: TForm\n"
            "  Caption = 'Hostile'\n"
            "  ClientWidth = 120\n"
            "  ClientHeight = 80\n"
            "  object Image1: TImage\n"
            "    Left = 8\n"
            "    Top = 8\n"
            "    Width = 4\n"
            "    Height = 4\n"
            + picture +
            "  end\n"
            "end\n")


# 16384 x 16384 is at the library's pixel limit: read, it is a quarter of a gigabyte at 8 bits, and
# shown at 24 bits three times that, more than a 32-bit designer can have. The rows are all of the
# first grey: one run, then the end of the picture.
HUGE = rle8_bmp(16384, 16384, bytes((255, 0, 0, 1)))

# A picture of 8 x 8 at 24 bits with the pixels of only its first row.
CUT = (b"BM" + struct.pack("<IHHI", 54 + 24, 0, 0, 54)
       + struct.pack("<IiiHHIIiiII", 40, 8, 8, 1, 24, 0, 0, 2835, 2835, 0, 0) + bytes(24))

FILES = {
    "hostile-huge-rle-picture.dfm": image_form(picture_data(HUGE)),
    "hostile-picture-cut.dfm": image_form(picture_data(CUT)),
    "hostile-cut.dfm": "object Form1: TForm\n  Caption = 'Cut here",
    "hostile-unknown-class.dfm": "object Form1: TForm\n  object Thing1: TNoSuchThing\n  end\nend\n",
}

for name, text in FILES.items():
    with open(os.path.join(HERE, name), "w", newline="\n") as f:
        f.write(text)
