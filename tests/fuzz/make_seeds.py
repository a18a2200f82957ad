#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Writes the small seed corpora of the fuzz targets into tests/fuzz/corpus/.

Run it again after changing the formats; the seeds are committed.
"""
import os, struct, zlib, io, zipfile

KEY = bytes.fromhex('5A3C96E12B7DC408')
HERE = os.path.dirname(os.path.abspath(__file__))


def scramble(data):
    out = bytearray(data)
    for i, b in enumerate(out):
        j = i & 7
        r = 7 - j
        t = b ^ KEY[j]
        if r:
            t = ((t << r) | (t >> (8 - r))) & 0xFF
        out[i] = t ^ KEY[r]
    return bytes(out)


def field(text, width):
    raw = text.encode('cp1252')
    return scramble(raw + b'\0' * (width - len(raw)))


def descriptor(records=1, blocks=1, data_offset=0, size=0, password='', command='', product='', prefix=''):
    head = struct.pack('<7i', 404, 6, data_offset, records, size, blocks, 0)
    return head + field(password, 40) + field(command, 128) + field(product, 80) + field(prefix, 128)


def one_member_zip(name, data, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w', method) as z:
        z.writestr(zipfile.ZipInfo(name, (1999, 8, 30, 15, 58, 8)), data)
    return buf.getvalue()


def record(name, data, dos=0x7F44271E):
    n = name if isinstance(name, bytes) else name.encode('cp1252')
    return struct.pack('<i', len(n)) + scramble(n) + struct.pack('<Ii', dos, len(data)) + data


def write(target, name, data):
    d = os.path.join(HERE, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


write('fuzz_descriptor', 'placeholder', descriptor(records=0, blocks=0))
write('fuzz_descriptor', 'package', descriptor(3, 5, 60000, 90000, 'clave', 'SETUP.EXE /q', 'Producto', 'APP\\'))
z = one_member_zip('LEEME.TXT', b'hola ' * 100)
stream = record('APP\\DOC\\LEEME.TXT', z) + record('APP\\SETUP.EXE', one_member_zip('SETUP.EXE', b'MZ' * 50))
write('fuzz_records', 'two-records', bytes([1, 4]) + b'APP\\' + stream)
write('fuzz_records', 'traversal', bytes([0, 0]) + record('..\\x.txt', z))
write('fuzz_archive', 'deflated', z)
write('fuzz_archive', 'stored', one_member_zip('A.TXT', b'abc', zipfile.ZIP_STORED))


def two_member_zip():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('A.TXT', b'uno ' * 40)
        z.writestr('B.TXT', b'dos ' * 40)
    return buf.getvalue()


def with_crc(data, crc):
    """The one-member archive `data` with the central header's CRC-32 replaced."""
    out = bytearray(data)
    cd = struct.unpack_from('<I', out, out.rfind(b'PK\5\6') + 16)[0]
    struct.pack_into('<I', out, cd + 16, crc)
    return bytes(out)


# The archive reader: members that must extract, and the ways one must fail.
write('fuzz_archive', 'two-members', two_member_zip())
write('fuzz_archive', 'bad-crc', with_crc(z, 0x12345678))
write('fuzz_archive', 'traversal', one_member_zip('../ESCAPE.TXT', b'fuera'))
write('fuzz_archive', 'empty-stored', one_member_zip('VACIO', b'', zipfile.ZIP_STORED))

# sfxpack's readers: flags, record count, block total, prefix length, prefix,
# then the stream (the harness puts the stub and the descriptor in front).
write('fuzz_sfxpack', 'two-records', bytes([0x10, 2, 2, 4]) + b'APP\\' + stream)
write('fuzz_sfxpack', 'short-stream', bytes([0, 3, 3, 4]) + b'APP\\' + stream[:-7])
# A double-byte name whose second byte is a backslash (Shift-JIS 0x83 0x5C).
write('fuzz_sfxpack', 'cp932', bytes([4, 1, 1, 0]) + record(b'DIR\\\x83\x5c.TXT', z))
write('fuzz_sfxpack', 'raw-descriptor', bytes([2]) + descriptor(1, 1, 68608, 0, '', 'SETUP.EXE', 'P', '') +
      record('SETUP.EXE', z))

# sfxpack extract: flags, prefix length, prefix, then with flags & 1 records
# the harness builds ([h][name length][name][content length][content], h & 1
# deflates), else record count, block total and the raw stream. The output
# folder holds LINK and FLINK (links out of it), DANGLE, OLD.TXT and SUB.


def built(h, name, content, member=None):
    n = name.encode('cp1252') if isinstance(name, str) else name
    out = bytes([h, len(n)]) + n
    if member is not None:
        out = bytes([h | 2, len(n)]) + n + bytes([len(member)]) + member
    return out + bytes([len(content)]) + content


write('fuzz_extract', 'built-tree', bytes([1, 4]) + b'APP\\' +
      built(1, 'APP\\DOC\\LEEME.TXT', b'hola ' * 40) + built(0, 'APP\\SETUP.EXE', b'MZ' * 30) +
      built(1, 'APP\\DOC\\LEEME.TXT', b'otra vez'))
write('fuzz_extract', 'through-links', bytes([1 | 2 | 8, 0]) + built(1, 'LINK\\ESCAPE.TXT', b'fuera') +
      built(0, 'FLINK', b'sobre') + built(0, 'DANGLE', b'nuevo') + built(0, 'SUB\\OLD.TXT', b'x'))
write('fuzz_extract', 'replace-forced', bytes([1 | 2 | 64, 0]) + built(0, 'OLD.TXT', b'nuevo') +
      built(1, 'SUB\\A\\B.TXT', b'b' * 200))
write('fuzz_extract', 'cp932-made', bytes([1 | 4 | 128, 0]) + built(1, b'DIR\\\x83\x5c.TXT', b'sjis', member=b'\x83\x5c.TXT'))
write('fuzz_extract', 'password', bytes([1 | 16 | 32, 0]) + built(0, 'A.TXT', b'a'))
write('fuzz_extract', 'bad-member', bytes([1, 0]) + built(0, 'A.TXT', b'a', member=b'../A.TXT') +
      built(4, 'B.TXT', b'spoilt crc'))
write('fuzz_extract', 'raw-stream', bytes([8, 0, 2, 2]) + stream)

# The chunk inflater against zlib: byte 0 the mode (bit 0: a chunk, not a
# stream's end) and the output size asked for (bits 1..2), then raw deflate.
def raw_deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, flush=zlib.Z_FINISH):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush(flush)


text = b''.join(b'line %d of the seed text, with some words again and again\n' % i for i in range(60))
noise = bytes((i * 7919 + (i >> 3) * 31) & 0xFF for i in range(3000))
write('fuzz_inflate', 'end-default', b'\x00' + raw_deflate(text))
write('fuzz_inflate', 'end-fixed', b'\x00' + raw_deflate(text, 9, zlib.Z_FIXED))
write('fuzz_inflate', 'end-huffman-only', b'\x00' + raw_deflate(text, 9, zlib.Z_HUFFMAN_ONLY))
write('fuzz_inflate', 'end-stored', b'\x00' + raw_deflate(noise, 0))
write('fuzz_inflate', 'end-short', b'\x04' + raw_deflate(text[:300], 1))
write('fuzz_inflate', 'chunk-sync', b'\x01' + raw_deflate(text, 6, flush=zlib.Z_SYNC_FLUSH))
write('fuzz_inflate', 'chunk-fixed', b'\x01' + raw_deflate(text[:500], 9, zlib.Z_FIXED, zlib.Z_SYNC_FLUSH))
write('fuzz_inflate', 'chunk-stored', b'\x01' + raw_deflate(noise, 0, flush=zlib.Z_FULL_FLUSH))
write('fuzz_inflate', 'chunk-long', b'\x05' + raw_deflate(text + noise, 9, flush=zlib.Z_SYNC_FLUSH))
# Bit 3: the rest drives the harness's writer of blocks (stored, fixed,
# dynamic codes of every shape).
write('fuzz_inflate', 'written-end', b'\x08' + bytes((i * 37 + 11) & 0xFF for i in range(400)))
write('fuzz_inflate', 'written-chunk', b'\x09' + bytes((i * 101 + 7) & 0xFF for i in range(400)))
