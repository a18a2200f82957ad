#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""The plan of bench/programs/floor.c for a package: what the stub would
work out itself (where the records start, the descrambled names, where each
archive keeps its end record, central directory and member data), read here
with `sfxpack info`, `sfxpack list --json` and the records' own bytes, so that
the floor program makes the stub's calls without the stub's logic.

  floor_plan.py SFXPACK PACKAGE PLAN
"""
import json, struct, subprocess, sys


def write_plan(sfxpack, package, plan):
    info = subprocess.run([sfxpack, "info", package], check=True, capture_output=True, text=True).stdout
    fields = {}
    for line in info.splitlines():
        if ":" in line:
            key, value = line.split(":", 1)
            fields[key.strip()] = value.strip()
    data_offset = int(fields["stub size"].split()[0])
    total_blocks = int(fields["totalBlocks"])
    code_page = "cp932" if fields.get("code page", "").startswith("932") else "cp1252"
    records = json.loads(subprocess.run([sfxpack, "list", "--json", package], check=True,
                                        capture_output=True, text=True).stdout)
    lines = ["%d %d %d" % (data_offset, total_blocks, len(records))]
    with open(package, "rb") as f:
        at = data_offset
        for r in records:
            f.seek(at)
            name_length = struct.unpack("<i", f.read(4))[0]
            f.seek(at + 4 + name_length)
            dos_date_time, size = struct.unpack("<Ii", f.read(8))
            start = at + 12 + name_length
            tail_length = min(size, 66000)
            f.seek(start + size - tail_length)
            tail = f.read(tail_length)
            end_record = size - tail_length + tail.rfind(b"PK\x05\x06")
            central = struct.unpack_from("<I", tail, end_record - (size - tail_length) + 16)[0]
            f.seek(start + central)
            header = f.read(46)
            method = struct.unpack_from("<H", header, 10)[0]
            mod_time, mod_date, crc, compressed = struct.unpack_from("<HHII", header, 12)
            attributes = struct.unpack_from("<I", header, 38)[0] & 0xFF
            f.seek(start)
            local = f.read(30)
            local_size = 30 + sum(struct.unpack_from("<HH", local, 26))
            values = (name_length, size, end_record, central, local_size, method, compressed, crc, mod_date,
                      mod_time, attributes, dos_date_time)
            lines.append("\t".join(str(v) for v in values) + "\t" + (r["directory"] or ".") + "\t" + r["file"])
            at = start + size
    with open(plan, "wb") as out:
        out.write(("\n".join(lines) + "\n").encode(code_page))


if __name__ == "__main__":
    write_plan(*sys.argv[1:4])
