#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Draws res/sfxstub.ico: the package icon, one 32 x 32 image in 16 colours.

A cardboard box seen from above and to the left, taped shut, with a label on
its front and a blue arrow pointing down into it.
Run it again after changing the picture below; the .ico is committed.
"""
import struct, sys, os

# The standard 16-colour palette (index: B, G, R).
PALETTE = [
    (0, 0, 0), (0, 0, 128), (0, 128, 0), (0, 128, 128), (128, 0, 0), (128, 0, 128),
    (128, 128, 0), (192, 192, 192), (128, 128, 128), (0, 0, 255), (0, 255, 0),
    (0, 255, 255), (255, 0, 0), (255, 0, 255), (255, 255, 0), (255, 255, 255),
]
# Characters of the picture and their palette index; '.' is transparent. A
# pair is a checkerboard of two indices (the box's shaded side).
INK = {'K': 0, 'o': 3, 'y': 11, 's': (3, 0), 'N': 4, 'C': 12, 'c': 14, 'W': 15, 'g': 8}


def ink(ch, x, y):
    v = INK.get(ch, 0)
    return v[(x + y) & 1] if isinstance(v, tuple) else v


PICTURE = [
    ".............NNNNNN.............",
    ".............NcCCCN.............",
    ".............NcCCCN.............",
    ".............NcCCCN.............",
    ".............NcCCCN.............",
    ".............NcCCCN.............",
    ".........NNNNNCCCCNNNNN.........",
    "..........NCCCCCCCCCCN..........",
    "...........NCCCCCCCCN...........",
    "........KKKKNCCCCCCNKKKKKKKK....",
    ".......KyyyyyNCCCCNyyyyyyyKK....",
    "......KyyyyyyyNCCNyyyyyyyKsK....",
    ".....KyyyyyyyWWNNyyyyyyyKssK....",
    "....KyyyyyyyWWgyyyyyyyyKsssK....",
    "...KyyyyyyyWWgyyyyyyyyKssssK....",
    "..KKKKKKKKKKKKKKKKKKKKsssssK....",
    "..KoooooooWWgooooooooKsssssK....",
    "..KoooooooWWgooooooooKsssssK....",
    "..KoooooooWWgooooooooKsssssK....",
    "..KoooooooWWgooooooooKsssssK....",
    "..KooooooooooooooooooKsssssK....",
    "..KooWWWWWWWWgoooooooKsssssK....",
    "..KooWKKKKKWWgoooooooKsssssK....",
    "..KooWWWWWWWWgoooooooKsssssK....",
    "..KooWKKKKWWWgoooooooKssssK.....",
    "..KooWWWWWWWWgoooooooKsssK......",
    "..KoogggggggggoooooooKssK.......",
    "..KooooooooooooooooooKsK........",
    "..KooooooooooooooooooKK.........",
    "..KKKKKKKKKKKKKKKKKKKK..........",
    "................................",
    "................................",
]


def build():
    assert len(PICTURE) == 32 and all(len(r) == 32 for r in PICTURE)
    xor = bytearray()
    andmask = bytearray()
    for y in range(31, -1, -1):  # bitmaps are stored bottom-up
        row = PICTURE[y]
        for x in range(0, 32, 2):
            a = ink(row[x], x, y)
            b = ink(row[x + 1], x + 1, y)
            xor.append((a << 4) | b)
        bits = 0
        for x, ch in enumerate(row):
            if ch == '.':
                bits |= 1 << (31 - x)
        andmask += struct.pack('>I', bits)
    header = struct.pack('<IiiHHIIiiII', 40, 32, 64, 1, 4, 0, len(xor) + len(andmask), 0, 0, 16, 0)
    palette = b''.join(struct.pack('BBBB', b, g, r, 0) for (b, g, r) in PALETTE)
    image = header + palette + bytes(xor) + bytes(andmask)
    icondir = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', 32, 32, 16, 0, 1, 4, len(image), 6 + 16)
    return icondir + entry + image


if __name__ == '__main__':
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'sfxstub.ico')
    with open(out, 'wb') as f:
        f.write(build())
