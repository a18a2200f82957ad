#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""The floors of src/ and of tools/sfxpack/: a folder includes only itself and
the folders below it, and no file includes itself through others.

Each tree is its own stack of floors; the tool stands on the whole of src/,
and src/ includes nothing of the tool. Every source file of a tree is in one
of its floors. Also: <windows.h> and the *_win32.h headers are included only
by the stub's Win32 files (*_win32.cpp, *_win32.h). Prints every break of
these rules and fails when there is one; with --list, prints each folder's
includes first.

Usage: floors.py SOURCE_DIR [--list]
"""
import pathlib
import re
import sys

# Each tree: its folder, how an include of it starts, its floors bottom to top.
TREES = [
    ("src", "", ["base", "platform", "package", "archive", "ui", "extract", "launch", "run"]),
    ("tools/sfxpack", "sfxpack/", ["base", "os", "zip", "image", "read", "write", "cli"]),
]
SOURCES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def tree_of(target):
    """The tree and the path inside it that a quoted include names."""
    for folder, prefix, floors in TREES:
        if prefix and target.startswith(prefix):
            return folder, target[len(prefix):]
    src = TREES[0]
    if target.split("/")[0] in src[2]:
        return src[0], target
    return None, None


def main() -> int:
    top = pathlib.Path(sys.argv[1])
    listing = "--list" in sys.argv[2:]
    problems = []
    edges = {}  # file -> the files of the trees it includes
    lists = []
    for folder, prefix, floors in TREES:
        root = top / folder
        rank = {name: i for i, name in enumerate(floors)}
        names = sorted(p.name for p in root.iterdir() if p.is_dir())
        for name in names:
            if name not in rank:
                problems.append(f"{folder}/{name}/ is on no floor")
        for path in sorted(root.iterdir()):
            if path.is_file() and (path.suffix in SOURCES or path.name.endswith(".in")):
                problems.append(f"{folder}/{path.name} is in no folder: give it a floor")
        uses = {name: {} for name in names}
        for path in sorted(root.glob("*/*")):
            if path.suffix not in SOURCES:
                continue
            floor = path.parent.name
            win32 = path.stem.endswith("_win32")
            rel = path.relative_to(top).as_posix()
            edges.setdefault(rel, [])
            for line in path.read_text(encoding="latin-1").splitlines():
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, target = m.groups()
                if kind == "<":
                    if folder == "src" and target == "windows.h" and not win32:
                        problems.append(f"{rel}: <windows.h> outside a Win32 file")
                    continue
                other, inner = tree_of(target)
                if other is None:
                    continue
                parts = inner.split("/")
                if other != folder:
                    if folder == "src":
                        problems.append(f"{rel}: includes {target}: src/ includes nothing of the tool")
                    continue
                if len(parts) != 2:
                    problems.append(f"{rel}: includes {target}, which names no floor of {folder}/")
                    continue
                edges[rel].append(f"{folder}/{inner}")
                if parts[0] not in rank:
                    continue
                uses[floor].setdefault(parts[0], set()).add(parts[1])
                if floor in rank and rank[parts[0]] > rank[floor]:
                    problems.append(f"{rel}: includes {target}, a floor above {floor}/")
                if folder == "src" and parts[1].endswith("_win32.h") and not win32:
                    problems.append(f"{rel}: includes {target} outside a Win32 file")
        for name in sorted(names, key=lambda n: rank.get(n, -1)):
            below = sorted(uses[name], key=lambda n: rank.get(n, -1))
            lists.append(f"{folder}/{name}/ includes: " + (", ".join(below) if below else f"nothing of {folder}/"))
            for target in below:
                lists.append(f"    {target}/: " + " ".join(sorted(uses[name][target])))
    # No circle: no file reaches itself through the files it includes.
    state = {}

    def visit(node, trail):
        state[node] = 1
        for nxt in edges.get(node, []):
            if state.get(nxt) == 1:
                loop = trail[trail.index(nxt):] + [nxt]
                problems.append("a circle of includes: " + " -> ".join(loop))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node, [node])
    if listing:
        for line in lists:
            print(line)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
