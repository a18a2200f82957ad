#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The demo: build an example package from examples/files plus the example
# SETUP program (examples/programs/setup_demo.c), then run it under Wine
# twice, silently and with its windows, and show what happened: what SETUP.EXE
# received and saw, and what the clean-up left behind.
#
# Called by ./run demo with the build folder, after setup and build, with a
# display (Xvfb) and a wineserver running. The package runs through the test
# launcher (build/win32/launcher.exe), because Wine replaces a TEMP set on the
# Linux side with its own: the launcher sets TEMP to a folder of the demo.
set -euo pipefail
BUILD=${1:?build folder}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
W32=$BUILD/win32

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }
show() { iconv -f CP1252 -t UTF-8 "$1" | tr -d '\r' | sed 's/^/    /'; }
section() { printf '\n--- %s\n' "$*"; }

# The package: the example files and our SETUP program.
mkdir -p "$work/package" "$work/temp" "$work/caller"
cp -r "$HERE/files/." "$work/package/"
cp "$W32/setup_demo.exe" "$work/package/SETUP.EXE"
section "building demo.exe with sfxpack"
echo "sfxpack build package -o demo.exe --run 'SETUP.EXE /demo'"
"$BUILD/host/sfxpack" build "$work/package" -o "$work/demo.exe" --run "SETUP.EXE /demo" --quiet
"$BUILD/host/sfxpack" list "$work/demo.exe" | sed 's/^/    /'

# Write the job for one run of demo.exe with ARGS: TEMP is $work/temp, the
# current directory $work/caller; the exit code lands in $work/exit. The
# previous run's report goes first, so that a wait for it sees only the new one.
prepare_run() {
  {
    echo "env TEMP=$(winpath "$work/temp")"
    echo "cwd $(winpath "$work/caller")"
    echo "exit-file $(winpath "$work/exit")"
    echo "timeout 120000"
    echo "cmd \"$(winpath "$work/demo.exe")\"${1:+ $1}"
  } >"$work/job"
  rm -f "$work/exit" "$work/caller/SETUP_DEMO.TXT"
}
run_package() { wine "$W32/launcher.exe" --job "$(winpath "$work/job")" >"$work/launcher.out" 2>&1; }

report() {
  echo "package: $(cat "$work/exit" 2>/dev/null || echo 'no exit report')"
  if [ -f "$work/caller/SETUP_DEMO.TXT" ]; then
    echo "what SETUP.EXE wrote to SETUP_DEMO.TXT in the caller's directory:"
    show "$work/caller/SETUP_DEMO.TXT"
  else
    echo "SETUP.EXE left no report"
  fi
  if [ -s "$work/SETUP.LOG" ]; then
    echo "the package's log, SETUP.LOG:"
    show "$work/SETUP.LOG"
  fi
  local left
  left=$(cd "$work/temp" && find . -mindepth 1 | sed 's|^\./||')
  echo "left in TEMP after the run: ${left:-nothing}"
}

section "run 1: silently, demo.exe -s (no windows; SETUP.EXE gets -s as well)"
prepare_run "-s"
run_package || true
report

section "run 2: with its windows (progress window, then SETUP.EXE's message box)"
prepare_run ""
run_package &
launcher=$!
# SETUP.EXE writes its report before it shows the box; its process id is in it.
for _ in $(seq 600); do
  [ -s "$work/caller/SETUP_DEMO.TXT" ] && break
  kill -0 "$launcher" 2>/dev/null || break
  sleep 0.1
done
pid=$(sed -n 's/^process id: \([0-9]*\).*/\1/p' "$work/caller/SETUP_DEMO.TXT" 2>/dev/null || true)
if [ -n "$pid" ] && box=$(wine "$W32/uidriver.exe" wait "$pid" --class '#32770' --timeout 20000); then
  hwnd=$(printf '%s\n' "$box" | sed -n 's/^hwnd=\([^\t]*\).*/\1/p')
  echo "SETUP.EXE's message box: $(printf '%s\n' "$box" | sed -n 's/.*title=\([^\t]*\).*/\1/p')"
  echo "while it shows, TEMP holds: $(cd "$work/temp" && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ')"
  wine "$W32/uidriver.exe" press "$hwnd" 1 >/dev/null && echo "pressed its OK button with the UI driver"
else
  echo "no message box found; it closes by itself after 15 s"
fi
wait "$launcher" || true
report
