#!/usr/bin/python3
# SPDX-License-Identifier: Zlib
"""What pefile (a PE reader that is not ours) sees in a program image, one
fact a line, for the tests to compare:

  checksum ok|bad STORED COMPUTED
  section NAME VA VSIZE RAWPTR RAWSIZE
  resource TYPE NAME LANG SIZE SHA256      (TYPE, NAME: #id or the string)
  reloc PAGE_RVA ENTRIES
  fixed FILEVERSION PRODUCTVERSION         (VS_FIXEDFILEINFO, dotted)
  version LANGCODEPAGE NAME=VALUE          (the string tables, UTF-8)
  translation LANG CODEPAGE
  warning TEXT                             (pefile's own complaints)

Run with Debian's python3 (python3-pefile).
"""
import hashlib
import sys

import pefile


def key(entry):
    return str(entry.name) if entry.name is not None else "#%d" % entry.id


def main(path):
    pe = pefile.PE(path)
    stored = pe.OPTIONAL_HEADER.CheckSum
    computed = pe.generate_checksum()
    print("checksum %s %d %d" % ("ok" if pe.verify_checksum() else "bad", stored, computed))
    for s in pe.sections:
        print("section %s %d %d %d %d" % (s.Name.rstrip(b"\0").decode(), s.VirtualAddress, s.Misc_VirtualSize,
                                          s.PointerToRawData, s.SizeOfRawData))
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for t in root.entries if root else []:
        for n in t.directory.entries:
            for l in n.directory.entries:
                d = l.data.struct
                data = pe.get_data(d.OffsetToData, d.Size)
                print("resource %s %s %d %d %s" % (key(t), key(n), l.id, d.Size, hashlib.sha256(data).hexdigest()))
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        print("reloc %d %d" % (block.struct.VirtualAddress, len(block.entries)))
    for fixed in getattr(pe, "VS_FIXEDFILEINFO", []):
        def dotted(ms, ls):
            return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        print("fixed %s %s" % (dotted(fixed.FileVersionMS, fixed.FileVersionLS),
                               dotted(fixed.ProductVersionMS, fixed.ProductVersionLS)))
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for k, v in table.entries.items():
                    print("version %s %s=%s" % (table.LangID.decode(), k.decode("utf-8"), v.decode("utf-8")))
            for var in getattr(entry, "Var", []):
                for k, v in var.entry.items():
                    print("translation %s" % v)
    for w in pe.get_warnings():
        print("warning %s" % w)


if __name__ == "__main__":
    main(sys.argv[1])
