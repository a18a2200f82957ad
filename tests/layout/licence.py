#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Every source file of the project says its licence in its first line (the
second after a #! line), as an SPDX identifier, so that a file copied out of
the tree still carries it. Data the programs carry byte for byte (the
manifest inside the stub, the bench manifests, the examples, fuzz seeds) and
documents are not source files. Other projects' code kept here (third_party/)
says its own licence the same way.

    licence.py SOURCE_DIR          check; lists each file without the line
    licence.py SOURCE_DIR --fix    add the line where it is missing
"""
import os
import subprocess
import sys

LICENCE = "Zlib"
TAG = "SPDX-License-Identifier: " + LICENCE
# Folders of other projects' code, under their own licence.
OTHER_LICENCES = {"third_party/libdeflate/": "MIT"}

# How each kind of source file writes a one-line comment.
C_STYLE = "// " + TAG
HASH_STYLE = "# " + TAG
BLOCK_STYLE = "/* " + TAG + " */"
BY_SUFFIX = {
    ".c": C_STYLE, ".cpp": C_STYLE, ".h": C_STYLE, ".rc": C_STYLE,
    ".py": HASH_STYLE, ".sh": HASH_STYLE, ".cmake": HASH_STYLE, ".bash": HASH_STYLE,
    ".zsh": HASH_STYLE, ".fish": HASH_STYLE,
    ".ld": BLOCK_STYLE, ".S.in": BLOCK_STYLE,
}
BY_NAME = {"CMakeLists.txt": HASH_STYLE, "run": HASH_STYLE}
SKIP_DIRS = ("build/", "tests/fuzz/corpus/", ".git/")


def tracked_files(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files"], check=True, capture_output=True, text=True).stdout
        return out.splitlines()
    except (OSError, subprocess.CalledProcessError):
        found = []
        for d, subdirs, files in os.walk(root):
            subdirs[:] = [s for s in subdirs if s not in ("build", ".git")]
            found += [os.path.relpath(os.path.join(d, f), root) for f in files]
        return found


def comment_for(path):
    name = os.path.basename(path)
    if name in BY_NAME:
        return BY_NAME[name]
    for suffix, style in BY_SUFFIX.items():
        if name.endswith(suffix):
            return style
    return None


def main(root, fix):
    missing = []
    for rel in sorted(tracked_files(root)):
        if rel.startswith(SKIP_DIRS):
            continue
        line = comment_for(rel)
        if line is None:
            continue
        tag = TAG
        for folder, licence in OTHER_LICENCES.items():
            if rel.startswith(folder):
                tag = "SPDX-License-Identifier: " + licence
                line = line.replace(TAG, tag)
        path = os.path.join(root, rel)
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
        lines = text.split("\n")
        at = 1 if lines and lines[0].startswith("#!") else 0
        if len(lines) > at and tag in lines[at]:
            continue
        if not fix:
            missing.append((rel, tag))
            continue
        lines.insert(at, line)
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("\n".join(lines))
    for rel, tag in missing:
        print(f"{rel}: no '{tag}' in its first line")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], "--fix" in sys.argv[2:]))
