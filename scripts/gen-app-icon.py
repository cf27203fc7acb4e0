#!/usr/bin/env python3
"""Writes the program file's icon group: the built-in tray icon's design at 16, 24, 32, 48, 64,
128 and 256 pixels, 32-bit images, as one .ico file (Python 3 standard library only).

The design is the one of fallback_tray_icon() in src/tray/tray_icon.cpp, on a 32 x 32 grid: a
light frame two cells wide around a teal square with two light bars and two lower light blocks.
Each output pixel mixes the two colours by the share of its area that the light cells cover, so
32 px is exactly the tray's built-in image and the other sizes are its faithful scalings.
Sizes below 256 are stored as 32-bit BMP images, 256 as PNG (as Windows' own icons do).

Usage: gen-app-icon.py OUTPUT.ico
For the Windows resource script: IDI_APP ICON "<build>/belvoran-companion.ico" with identifier 1.
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
LIGHT = (248, 251, 255)
TEAL = (8, 145, 178)
# Light cells of the 32 x 32 design: (x0, x1, y0, y1), inclusive.
LIGHT_RECTS = (
    (0, 31, 0, 1), (0, 31, 30, 31), (0, 1, 0, 31), (30, 31, 0, 31),  # frame
    (6, 10, 7, 24), (21, 25, 7, 24),                                 # tall bars
    (11, 14, 14, 24), (17, 20, 14, 24),                              # lower blocks
)


def light_cell(x, y):
    return any(x0 <= x <= x1 and y0 <= y <= y1 for (x0, x1, y0, y1) in LIGHT_RECTS)


GRID = [[light_cell(x, y) for x in range(32)] for y in range(32)]


def coverage_1d(i, size):
    """Design cells overlapped by output pixel i of `size`, with the overlap lengths (in cells)."""
    lo, hi = i * 32 / size, (i + 1) * 32 / size
    out = []
    c = int(lo)
    while c < 32 and c < hi:
        overlap = min(hi, c + 1) - max(lo, c)
        if overlap > 1e-12:
            out.append((c, overlap))
        c += 1
    return out


def render(size):
    """Rows of (r, g, b, a) from the top."""
    cols = [coverage_1d(i, size) for i in range(size)]
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            total = light = 0.0
            for cy, wy in cols[y]:
                for cx, wx in cols[x]:
                    w = wx * wy
                    total += w
                    if GRID[cy][cx]:
                        light += w
            f = light / total
            row.append(tuple(int(round(t + (l - t) * f)) for l, t in zip(LIGHT, TEAL)) + (255,))
        rows.append(row)
    return rows


def bmp_entry(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # all opaque: the alpha channel decides
    return header + pixels + mask


def png_entry(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen-app-icon.py OUTPUT.ico")
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_entry(size, rows) if size >= 256 else bmp_entry(size, rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
