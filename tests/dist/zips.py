#!/usr/bin/python3
# SPDX-License-Identifier: Zlib
"""The Windows zips as a user downloads them: SHA256SUMS covers the three
packages of the release, each zip holds one folder with sfxpack.exe for its
processor, the licence and the copyright notice (CRLF, for Notepad), and each sfxpack.exe
stands alone (no MinGW runtime DLL to ship beside it) with the very stub of
the win32 tree inside it.

    zips.py DIST_DIR VERSION STUB_EXE COPYRIGHT LICENSE
"""
import hashlib
import io
import os
import sys
import zipfile

import pefile

# The Windows DLLs a program may import; a MinGW runtime DLL
# (libwinpthread-1.dll, libstdc++-6.dll, libgcc_s_*.dll, zlib1.dll) is not
# on a user's machine.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "advapi32.dll", "user32.dll", "bcrypt.dll"}


def main(dist, version, stub_path, copyright_path, license_path):
    problems = []
    names = {
        "x86": f"sfxpack-{version}-windows-x86.zip",
        "x64": f"sfxpack-{version}-windows-x64.zip",
    }
    released = [f"sfxpack_{version}_amd64.deb", names["x86"], names["x64"]]
    sums = {}
    with open(os.path.join(dist, "SHA256SUMS"), encoding="ascii") as f:
        for line in f:
            digest, name = line.split()
            sums[name] = digest
    if sorted(sums) != sorted(released):
        problems.append(f"SHA256SUMS lists {sorted(sums)}, not {sorted(released)}")
    for name in released:
        with open(os.path.join(dist, name), "rb") as f:
            if sums.get(name) != hashlib.sha256(f.read()).hexdigest():
                problems.append(f"{name}: SHA-256 differs from SHA256SUMS")

    stub = open(stub_path, "rb").read()
    notice = open(copyright_path, "rb").read().replace(b"\n", b"\r\n")
    licence = open(license_path, "rb").read().replace(b"\n", b"\r\n")
    for arch, machine in (("x86", 0x14C), ("x64", 0x8664)):
        folder = names[arch][: -len(".zip")]
        with zipfile.ZipFile(os.path.join(dist, names[arch])) as z:
            listed = sorted(z.namelist())
            want = sorted([f"{folder}/sfxpack.exe", f"{folder}/COPYRIGHT.txt", f"{folder}/LICENSE.txt"])
            if listed != want:
                problems.append(f"{names[arch]} holds {listed}, not {want}")
                continue
            if z.testzip() is not None:
                problems.append(f"{names[arch]}: a member fails its CRC")
            exe = z.read(f"{folder}/sfxpack.exe")
            if z.read(f"{folder}/COPYRIGHT.txt") != notice:
                problems.append(f"{names[arch]}: COPYRIGHT.txt is not the copyright notice with CRLF")
            if z.read(f"{folder}/LICENSE.txt") != licence:
                problems.append(f"{names[arch]}: LICENSE.txt is not the licence with CRLF")
        pe = pefile.PE(data=exe)
        if pe.FILE_HEADER.Machine != machine:
            problems.append(f"{arch}: machine {pe.FILE_HEADER.Machine:#x}, not {machine:#x}")
        imports = {e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
        if imports - SYSTEM_DLLS:
            problems.append(f"{arch}: sfxpack.exe needs {sorted(imports - SYSTEM_DLLS)} beside it")
        if exe.find(stub) < 0:
            problems.append(f"{arch}: sfxpack.exe does not carry the win32 tree's sfxstub.exe")

    for p in problems:
        print("zips:", p)
    if not problems:
        print(f"zips: {names['x86']} and {names['x64']} hold what they should")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:6]))
