#!/usr/bin/env python3
"""Makes the embedded-profile fixtures beside this script from rgb.png and rgb.jpg.

Run from anywhere: python3 make-profiles.py. Needs cwebp and webpmux (the webp package). The
profile is made here (wide.icc: Adobe RGB's primaries, gamma 2.2), so the files hold nothing
of anyone else's.
"""
import os
import struct
import subprocess
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def path(name):
    return os.path.join(here, name)


def s15(v):
    return struct.pack(">i", round(v * 65536))


def xyz(x, y, z):
    return b"XYZ \0\0\0\0" + s15(x) + s15(y) + s15(z)


def profile():
    """A version 2 RGB display profile: matrix and one gamma curve."""
    name = b"Tintsep test wide gamut\0"
    desc = b"desc\0\0\0\0" + struct.pack(">I", len(name)) + name + bytes(4 + 4 + 2 + 1 + 67)
    curve = b"curv\0\0\0\0" + struct.pack(">IH", 1, 0x0233)  # gamma 2.2 as u8Fixed8
    tags = [
        (b"desc", desc),
        (b"cprt", b"text\0\0\0\0No copyright, use freely\0"),
        (b"wtpt", xyz(0.9642, 1.0, 0.8249)),
        (b"rXYZ", xyz(0.6097, 0.3111, 0.0195)),
        (b"gXYZ", xyz(0.2053, 0.6257, 0.0609)),
        (b"bXYZ", xyz(0.1492, 0.0632, 0.7446)),
        (b"rTRC", curve),
        (b"gTRC", curve),
        (b"bTRC", curve),
    ]
    table, data = b"", b""
    offset = 128 + 4 + 12 * len(tags)
    for sig, body in tags:
        table += sig + struct.pack(">II", offset + len(data), len(body))
        data += body + bytes(-len(body) % 4)
    size = offset + len(data)
    header = (struct.pack(">I", size) + b"\0\0\0\0" + struct.pack(">I", 0x02100000) + b"mntrRGB XYZ "
              + struct.pack(">6H", 2027, 1, 1, 0, 0, 0) + b"acsp" + bytes(24) + struct.pack(">I", 0)
              + s15(0.9642) + s15(1.0) + s15(0.8249) + bytes(4 + 16 + 28))
    assert len(header) == 128
    return header + struct.pack(">I", len(tags)) + table + data


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png_with(iccp_data):
    """rgb.png with an iCCP chunk of iccp_data after its header."""
    png = open(path("rgb.png"), "rb").read()
    return png[:33] + chunk(b"iCCP", iccp_data) + png[33:]


def jpeg_with(icc, order, part=140):
    """rgb.jpg with icc in ICC_PROFILE segments of part bytes, stored in order (numbers from 1)."""
    pieces = [icc[i:i + part] for i in range(0, len(icc), part)]
    segments = b""
    for number in order:
        body = b"ICC_PROFILE\0" + bytes([number, len(pieces)]) + pieces[number - 1]
        segments += b"\xff\xe2" + struct.pack(">H", len(body) + 2) + body
    jpeg = open(path("rgb.jpg"), "rb").read()
    at = 2
    if jpeg[2:4] == b"\xff\xe0":  # after JFIF's segment
        at += 2 + struct.unpack(">H", jpeg[4:6])[0]
    return jpeg[:at] + segments + jpeg[at:]


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)


icc = profile()
write("wide.icc", icc)
write("profile.png", png_with(b"wide\0\0" + zlib.compress(icc, 9)))
# Not a zlib stream: libspng drops the chunk, the profile cannot be read.
write("iccp-not-deflate.png", png_with(b"wide\0\0" + b"\x78\x9c not a deflate stream"))
# 17 MiB of zeros, deflated to some 17 KB.
write("iccp-bomb.png", png_with(b"bomb\0\0" + zlib.compress(bytes(17 << 20), 9)))
write("profile-ordered.jpg", jpeg_with(icc, [1, 2, 3, 4]))
write("profile-reordered.jpg", jpeg_with(icc, [1, 3, 2, 4]))
write("profile-missing.jpg", jpeg_with(icc, [1, 2, 4]))
write("profile-repeated.jpg", jpeg_with(icc, [1, 2, 3, 3, 4]))
for kind, options in (("lossless", ["-lossless"]), ("lossy", ["-q", "80"])):
    plain = path("plain-" + kind + ".webp")
    subprocess.run(["cwebp", "-quiet", *options, path("rgb.png"), "-o", plain], check=True)
    subprocess.run(["webpmux", "-set", "icc", path("wide.icc"), plain, "-o",
                    path("profile-" + kind + ".webp")], check=True, stdout=subprocess.DEVNULL)
    os.remove(plain)
# An extended WebP whose ICCP chunk claims 60 MB, in 102 bytes.
vp8x = b"VP8X" + struct.pack("<I", 10) + bytes([0x20, 0, 0, 0]) + (39).to_bytes(3, "little") \
    + (29).to_bytes(3, "little")
iccp = b"ICCP" + struct.pack("<I", 60000000)
body = b"WEBP" + vp8x + iccp
body += bytes(102 - 8 - len(body))
write("iccp-cut.webp", b"RIFF" + struct.pack("<I", len(body)) + body)
