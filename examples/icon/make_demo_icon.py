#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Draws examples/icon/demo.ico: the icon of the README's example product.

A blue disc with a white band across it, at 16, 32 and 48 pixels as 32-bit
bitmaps and at 256 pixels as a PNG, as current Windows icons are made.
Run it again after changing the picture below; the .ico is committed.
"""
import os
import struct
import zlib


def pixel(x, y, size):
    """RGBA of one pixel: the disc, its band, or nothing."""
    c = (size - 1) / 2.0
    r = size * 0.46
    d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
    if d > r:
        return (0, 0, 0, 0)
    if abs(y - c) < size * 0.09:
        return (255, 255, 255, 255)
    shade = int(200 - 80 * d / r)
    return (20, 60, shade, 255)


def bitmap(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, size * size * 4, 0, 0, 0, 0)
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        rows.append(b"".join(bytes((b, g, r, a)) for r, g, b, a in (pixel(x, y, size) for x in range(size))))
    mask_row = ((size + 31) // 32) * 4
    mask = b""
    for y in range(size - 1, -1, -1):
        row = bytearray(mask_row)
        for x in range(size):
            if pixel(x, y, size)[3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(row)
    return header + b"".join(rows) + mask


def png(size):
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y, size)) for x in range(size)) for y in range(size))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    images = [(16, bitmap(16)), (32, bitmap(32)), (48, bitmap(48)), (256, png(256))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo.ico"), "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
