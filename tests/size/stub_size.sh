#!/bin/bash
# SPDX-License-Identifier: Zlib
# The stub's budget: sfxstub.exe must stay within 64 KiB (65,536 bytes), the
# size a package's stub has always had room for. Prints the size and the room
# left, and fails above the budget.
# Usage: stub_size.sh STUB.EXE
set -eu
stub=$1
limit=65536
[ -f "$stub" ] || { echo "stub_size: $stub is missing" >&2; exit 1; }
size=$(stat -c %s "$stub")
if [ "$size" -gt "$limit" ]; then
  echo "stub_size: $stub is $size bytes, $((size - limit)) above the budget of $limit" >&2
  exit 1
fi
echo "stub_size: $stub is $size bytes, $((limit - size)) left of $limit"
