#!/usr/bin/env python3
"""Writes chart.png, the project's colour chart: 256 x 192 pixels, 8-bit RGB, in six bands of 32 rows.

1. the primaries and secondaries between white and black: white, red, yellow, green, cyan, blue,
   magenta, black (32 pixels each);
2. eight greys from black to white;
3. the hues at full strength, left to right;
4. a grey ramp from black to white, one level per column;
5. the hues again, fading to black towards the bottom of the band;
6. worked colours: R 200 G 100 B 50, R 12 G 34 B 56, mid grey 128, R 30 G 20 B 10, and four
   skin, sky, leaf and brick tones.

Uses the standard library only: python3 make-chart.py [OUT.png]
"""
import struct
import sys
import zlib

W, H = 256, 192


def hue(x):
    """Fully saturated colour at hue x/256 of the circle."""
    h = x * 6 / W
    i = int(h) % 6
    f = h - int(h)
    up, down = round(255 * f), round(255 * (1 - f))
    return [(255, up, 0), (down, 255, 0), (0, 255, up), (0, down, 255), (up, 0, 255),
            (255, 0, down)][i]


def pixel(x, y):
    band, row = divmod(y, 32)
    if band == 0:
        return [(255, 255, 255), (255, 0, 0), (255, 255, 0), (0, 255, 0), (0, 255, 255),
                (0, 0, 255), (255, 0, 255), (0, 0, 0)][x // 32]
    if band == 1:
        v = round(255 * (x // 32) / 7)
        return (v, v, v)
    if band == 2:
        return hue(x)
    if band == 3:
        return (x, x, x)
    if band == 4:
        r, g, b = hue(x)
        k = 31 - row
        return (r * k // 31, g * k // 31, b * k // 31)
    return [(200, 100, 50), (12, 34, 56), (128, 128, 128), (30, 20, 10), (224, 172, 140),
            (110, 170, 230), (70, 130, 50), (170, 70, 50)][x // 32]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "chart.png"
    raw = bytearray()
    for y in range(H):
        raw.append(0)
        for x in range(W):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
