#!/usr/bin/env bash
# The demo: run the bare stub under Wine on its own placeholder descriptor
# and show what it reports. Called by ./run demo with the build folder.
set -euo pipefail
BUILD=${1:?build folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$BUILD/win32/sfxstub.exe" "$work/"
echo "sfxstub.exe: $(stat -c %s "$work/sfxstub.exe") bytes"
echo "running it silently under Wine: wine sfxstub.exe -s"
wine "$work/sfxstub.exe" -s
echo "exit code: $?"
echo "its log, SETUP.LOG (code page 1252, shown as UTF-8):"
iconv -f CP1252 -t UTF-8 "$work/SETUP.LOG"
