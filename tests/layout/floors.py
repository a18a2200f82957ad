#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""The floors of src/: a folder includes only itself and the folders below it.

Also: <windows.h> and the *_win32.h headers are included only by the stub's
Win32 files (*_win32.cpp, *_win32.h). Prints every break of these rules and
fails when there is one; with --list, prints each folder's includes first.

Usage: floors.py SOURCE_DIR [--list]
"""
import pathlib
import re
import sys

# Bottom to top.
FLOORS = ["base", "platform", "package", "archive", "ui", "extract", "launch", "run"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def main() -> int:
    root = pathlib.Path(sys.argv[1]) / "src"
    listing = "--list" in sys.argv[2:]
    rank = {name: i for i, name in enumerate(FLOORS)}
    folders = sorted(p.name for p in root.iterdir() if p.is_dir())
    problems = []
    for name in folders:
        if name not in rank:
            problems.append(f"src/{name}/ is on no floor")
    uses = {name: {} for name in folders}
    for path in sorted(root.glob("*/*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        floor = path.parent.name
        win32 = path.stem.endswith("_win32")
        rel = path.relative_to(root.parent)
        for line in path.read_text(encoding="latin-1").splitlines():
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, target = m.groups()
            if kind == "<":
                if target == "windows.h" and not win32:
                    problems.append(f"{rel}: <windows.h> outside a Win32 file")
                continue
            parts = target.split("/")
            if len(parts) != 2 or parts[0] not in rank:
                continue
            uses[floor].setdefault(parts[0], set()).add(parts[1])
            if floor in rank and rank[parts[0]] > rank[floor]:
                problems.append(f"{rel}: includes {target}, a floor above {floor}/")
            if parts[1].endswith("_win32.h") and not win32:
                problems.append(f"{rel}: includes {target} outside a Win32 file")
    if listing:
        for name in sorted(folders, key=lambda n: rank.get(n, -1)):
            below = sorted(uses[name], key=lambda n: rank[n])
            print(f"src/{name}/ includes: " + (", ".join(below) if below else "nothing of src/"))
            for target in below:
                print(f"    {target}/: " + " ".join(sorted(uses[name][target])))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
