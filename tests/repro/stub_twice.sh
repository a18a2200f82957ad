#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Two clean builds of the stub from this source tree, in two fresh win32
# build trees whose paths differ in length, must give byte-identical
# sfxstub.exe files: the image carries no build time and no build path.
# Usage: stub_twice.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/sfx-repro-XXXXXX")
trap 'rm -rf "$work"' EXIT
for tree in "$work/a" "$work/a-much-longer-build-folder/b"; do
  cmake -S "$src" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
  cmake --build "$tree" --target sfxstub -j "${SFX_JOBS:-4}" >/dev/null
done
one="$work/a/sfxstub.exe" two="$work/a-much-longer-build-folder/b/sfxstub.exe"
if ! cmp -s "$one" "$two"; then
  echo "the two stubs differ ($(stat -c %s "$one") and $(stat -c %s "$two") bytes); first differing bytes:"
  cmp -l "$one" "$two" | head -20
  exit 1
fi
# No link time: the PE TimeDateStamp is 0.
stamp=$(od -An -tu4 -j $(( $(od -An -tu4 -j 60 -N4 "$one") + 8 )) -N4 "$one" | tr -d ' ')
if [ "$stamp" != 0 ]; then
  echo "the stub's TimeDateStamp is $stamp, not 0"
  exit 1
fi
echo "two builds, one stub: $(stat -c %s "$one") bytes, sha256 $(sha256sum "$one" | cut -c1-64)"
