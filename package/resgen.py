#!/usr/bin/env python3
"""Build-time generators for the package's resources.

  resgen.py info DESCRIPTION INFO.bin OPTIONS.bin   PACKAGEINFO and PACKAGEOPTIONS from the text
  resgen.py bmp GRID OUT.bmp                        a 4-bit BMP from a grid of palette indices
  resgen.py ico GRID OUT.ico                        a one-image 4-bit icon from a grid
  resgen.py embed RES OUT.cpp                       the .res bytes as the module's exported data
  resgen.py form FORM OUT.bin                       a binary form file's TPF0 stream, as a resource
                                                    holds it: its resource heading left off

The binary formats are described in platform/Packages.h.
"""
import struct
import sys

# The standard 16-colour palette, in its standard order, as R, G, B.
PALETTE = [
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
    0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
]

PACKAGE_FLAGS = {"neverbuild": 0x0001, "designonly": 0x0002, "runonly": 0x0004}
UNIT_FLAGS = {"mainunit": 0x01, "packageunit": 0x02, "weak": 0x04}
KINDS = {"package": 0, "program": 1, "library": 2}


def fail(path, line, message):
    sys.exit(f"{path}:{line}: {message}")


def name_bytes(path, line, name):
    raw = name.encode("ascii")
    if not 1 <= len(raw) <= 255:
        fail(path, line, f"name '{name}' must be 1 to 255 characters")
    return bytes([len(raw)]) + raw


def info(desc_path, info_path, options_path):
    """Reads lines 'kind K', 'flags F...', 'requires P', 'contains U [FLAG...]', 'option K V'."""
    kind, flags, requires, contains, options = None, 0, [], [], []
    with open(desc_path, encoding="ascii") as f:
        for n, raw in enumerate(f, 1):
            words = raw.split("#", 1)[0].split()
            if not words:
                continue
            key, args = words[0], words[1:]
            if key == "kind" and len(args) == 1 and args[0] in KINDS:
                kind = KINDS[args[0]]
            elif key == "flags" and all(a in PACKAGE_FLAGS for a in args):
                for a in args:
                    flags |= PACKAGE_FLAGS[a]
            elif key == "requires" and len(args) == 1:
                requires.append(name_bytes(desc_path, n, args[0]))
            elif key == "contains" and args and all(a in UNIT_FLAGS for a in args[1:]):
                unit_flags = 0
                for a in args[1:]:
                    unit_flags |= UNIT_FLAGS[a]
                contains.append(bytes([unit_flags]) + name_bytes(desc_path, n, args[0]))
            elif key == "option" and len(args) >= 1:
                value = " ".join(args[1:]).encode("ascii")
                options.append(name_bytes(desc_path, n, args[0]) + struct.pack("<H", len(value)) + value)
            else:
                fail(desc_path, n, f"cannot read '{raw.strip()}'")
    if kind is None:
        fail(desc_path, 0, "no 'kind' line")
    data = b"TSPK" + struct.pack("<HHBB", 1, flags, kind, 0)
    data += struct.pack("<H", len(requires)) + b"".join(requires)
    data += struct.pack("<H", len(contains)) + b"".join(contains)
    with open(info_path, "wb") as f:
        f.write(data)
    with open(options_path, "wb") as f:
        f.write(b"TSPO" + struct.pack("<HH", 1, len(options)) + b"".join(options))


def read_grid(path):
    rows = []
    with open(path, encoding="ascii") as f:
        for n, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            try:
                rows.append([int(c, 16) for c in line])
            except ValueError:
                fail(path, n, "a pixel is one hexadecimal digit, 0-F")
    if not rows or any(len(r) != len(rows[0]) for r in rows):
        fail(path, 0, "the grid must have rows of equal length")
    if len(rows[0]) % 8:
        fail(path, 0, "the width must be a multiple of 8 pixels")
    return rows


def dib(rows, mask):
    """BITMAPINFOHEADER, colour table and bottom-up 4-bit rows (plus an opaque AND mask)."""
    width, height = len(rows[0]), len(rows)
    pixels = b""
    for row in reversed(rows):
        pixels += bytes(row[i] << 4 | row[i + 1] for i in range(0, width, 2))
    and_mask = b"\0" * (((width + 31) // 32 * 4) * height) if mask else b""
    header = struct.pack("<IiiHHIIiiII", 40, width, height * (2 if mask else 1), 1, 4, 0,
                         len(pixels) + len(and_mask), 0, 0, 16, 0)
    table = b"".join(struct.pack("<BBBB", c & 0xFF, c >> 8 & 0xFF, c >> 16, 0) for c in PALETTE)
    return header + table + pixels + and_mask


def bmp(grid_path, out_path):
    body = dib(read_grid(grid_path), mask=False)
    with open(out_path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, 14 + 40 + 64) + body)


def ico(grid_path, out_path):
    rows = read_grid(grid_path)
    width, height = len(rows[0]), len(rows)
    body = dib(rows, mask=True)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 16, 0, 1, 4, len(body), 6 + 16)
    with open(out_path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1) + entry + body)


def embed(res_path, out_path):
    with open(res_path, "rb") as f:
        data = f.read()
    lines = [", ".join(str(b) for b in data[i:i + 24]) for i in range(0, len(data), 24)]
    with open(out_path, "w", encoding="ascii") as f:
        f.write("// Generated from " + res_path.rsplit("/", 1)[-1] + " at build time.\n")
        f.write("#include <cstddef>\n\nextern \"C\" {\n")
        f.write("extern const unsigned char VclModuleResources[];\n")
        f.write("extern const std::size_t VclModuleResourcesSize;\n")
        f.write("alignas(4) const unsigned char VclModuleResources[] = {\n  ")
        f.write(",\n  ".join(lines) + "\n};\n")
        f.write("const std::size_t VclModuleResourcesSize = sizeof VclModuleResources;\n}\n")


def form(form_path, out_path):
    """The heading is 16-bit: 0xFF, the type (10, RCDATA, as a word), the name ending in 0, a
    word of flags and the size of what follows."""
    with open(form_path, "rb") as f:
        data = f.read()
    if data[:3] == b"\xff\x0a\x00" and b"\0" in data[3:]:
        at = data.index(b"\0", 3) + 1 + 2
        if len(data) < at + 4:
            sys.exit(f"{form_path}: the resource heading is cut short")
        size = struct.unpack_from("<I", data, at)[0]
        data = data[at + 4:]
        if size != len(data):
            sys.exit(f"{form_path}: the resource heading gives {size} bytes, {len(data)} follow")
    if not data.startswith(b"TPF0"):
        sys.exit(f"{form_path}: not a binary form: the signature TPF0 is missing")
    with open(out_path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    commands = {"info": (info, 3), "bmp": (bmp, 2), "ico": (ico, 2), "embed": (embed, 2),
                "form": (form, 2)}
    if len(sys.argv) < 2 or sys.argv[1] not in commands or len(sys.argv) != 2 + commands[sys.argv[1]][1]:
        sys.exit(__doc__)
    commands[sys.argv[1]][0](*sys.argv[2:])
