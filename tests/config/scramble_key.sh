#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# A build configured with a scramble key of its own (SFX_SCRAMBLE_KEY): its
# sfxpack must default to the key of the stub it embeds. Builds the stub and
# sfxpack with another key in their own trees, then, without --scramble-key:
# the help names that key, build, verify and extract agree, the key really
# differs from the usual one, and the stub under Wine extracts the package.
#
# A package of another key, read through the wrong one, says which key
# reads it (USUAL_SFXPACK: a build with the usual key).
#
#   scramble_key.sh SOURCE_DIR WORK_DIR WIN32_BUILD USUAL_SFXPACK
set -euo pipefail
src=$(realpath "$1") work=$(realpath -m "$2") win32=$(realpath "$3") usual=$4
jobs=${SFX_JOBS:-4}
key="A1 B2 C3 D4 E5 F6 07 18" hex=A1B2C3D4E5F60718

fail() { echo "scramble_key: $*" >&2; exit 1; }

rm -rf "$work/case"
mkdir -p "$work/case"
cmake -S "$src" -B "$work/win32" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DSFX_SCRAMBLE_KEY="$key" >/dev/null
cmake --build "$work/win32" --target sfxstub -j "$jobs" >/dev/null
cmake -S "$src" -B "$work/host" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSFX_SCRAMBLE_KEY="$key" \
      -DSFX_STUB_EXE="$work/win32/sfxstub.exe" -DSFX_WIN32_BUILD="$work/win32" >/dev/null
cmake --build "$work/host" --target sfxpack -j "$jobs" >/dev/null
sfxpack=$work/host/sfxpack

# The help may wrap the line anywhere.
"$sfxpack" help build | tr -s ' \n' '  ' | grep -q "(default $hex)" ||
  fail "the help does not name the configured key"

c=$work/case
mkdir -p "$c/src/data"
printf 'readme\n' > "$c/src/README.TXT"
head -c 30000 /dev/urandom > "$c/src/data/blob.bin"
"$sfxpack" build "$c/src" -o "$c/pkg.exe" --quiet
"$sfxpack" verify "$c/pkg.exe" >/dev/null || fail "verify refuses the package it built"
"$sfxpack" extract "$c/pkg.exe" -C "$c/out" --quiet >/dev/null
diff -r "$c/src" "$c/out" || fail "extract gives other files"
if out=$("$sfxpack" verify "$c/pkg.exe" --scramble-key 5A3C96E12B7DC408 2>&1); then
  fail "the package also reads with the usual key: the configured one was not used"
fi
case $out in
  *"every record reads with the built-in scramble key $hex: the key given with --scramble-key is not this package's"*) ;;
  *) fail "a wrong --scramble-key is not named as such: $out" ;;
esac
if out=$("$usual" list "$c/pkg.exe" 2>&1); then fail "the usual sfxpack reads the package"; fi
case $out in
  *"the package's stub was made with another scramble key; pass it with --scramble-key HEX"*) ;;
  *) fail "the usual sfxpack does not say the package has another key: $out" ;;
esac

# The stub built with the same key extracts it; with no program to run
# after it, the files stay in TEMP.
mkdir -p "$c/temp"
temp_win="Z:${c//\//\\}\\temp"
wine "$win32/launcher.exe" --env "TEMP=$temp_win" --timeout 60000 -- \
     "\"Z:${c//\//\\}\\pkg.exe\" -s" >/dev/null 2>&1 || fail "the package did not run (exit $?)"
diff -r "$c/src" "$c/temp" || fail "the stub extracted other files"
echo "scramble_key: a build with key $hex builds, verifies, extracts and runs its packages"
