#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The screenshots of the documentation, taken from real packages built by
# sfxpack and run under Wine: the progress window in the middle of an
# extraction, the confirmation prompt and the password dialog. Each picture
# is the desktop cropped to the window, written as docs/<name>.png. They are
# taken as a Spanish user sees them: Wine takes its interface language (the
# message boxes' "Sí" and "No") from the Spanish locale, and draws the
# captions' close buttons with the Marlett font of fonts-wine.
#
#   bash docs/screenshots.sh [BUILD_DIR]
#
# Needs a display with the Wine virtual desktop and a running wineserver for
# the prefix (./run screenshots sets both up), the win32 tree (uidriver.exe,
# launcher.exe) and sfxpack of the host tree, ImageMagick's convert, the
# glibc locale es_ES.UTF-8 and fonts-wine (./run setup provides both).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
SFXPACK=$BUILD/host/sfxpack
W32=$BUILD/win32
OUT=$ROOT/docs
: "${DISPLAY:?needs a display (use ./run screenshots)}"
export WINEPREFIX=${WINEPREFIX:-$BUILD/wineprefix} WINEDEBUG=${WINEDEBUG:--all}
locale -a 2>/dev/null | grep -qix 'es_ES.utf8' || { echo "screenshots: no locale es_ES.UTF-8 (./run setup)" >&2; exit 1; }
[ -f /usr/share/wine/fonts/marlett.ttf ] || { echo "screenshots: no Marlett font (fonts-wine)" >&2; exit 1; }
export LANG=es_ES.UTF-8 LC_ALL=es_ES.UTF-8

WORK=$(mktemp -d /tmp/sfx-screenshots.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

say() { printf '== %s\n' "$*" >&2; }
die() { printf 'screenshots: %s\n' "$*" >&2; exit 1; }

ui() { wine "$W32/uidriver.exe" "$@" | tr -d '\r'; }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
# One field of a uidriver line: field NAME LINE
field() { printf '%s\n' "$2" | tr '\t' '\n' | sed -n "s/^$1=//p" | head -n 1; }

# Start a package in the background with its own TEMP; prints its Windows
# process id. The launcher ends the package after two minutes at the latest.
start() {
  local exe=$1 name
  name=$(basename "$exe" .exe)
  mkdir -p "$WORK/$name-temp"
  rm -f "$WORK/$name.pid" "$WORK/$name.exit"
  wine "$W32/launcher.exe" --env "TEMP=$(winpath "$WORK/$name-temp")" \
       --pid-file "$(winpath "$WORK/$name.pid")" --exit-file "$(winpath "$WORK/$name.exit")" \
       --timeout 120000 -- "\"$(winpath "$exe")\"" >/dev/null 2>&1 &
  for _ in $(seq 300); do
    if [ -s "$WORK/$name.pid" ]; then tr -d '\r\n' <"$WORK/$name.pid"; return 0; fi
    sleep 0.05
  done
  die "$name did not start"
}

# Wait for the end of a package started by start (it ran in a subshell, so
# its launcher is no child to wait for): the launcher writes its exit file.
finish() {
  for _ in $(seq 1500); do [ -s "$WORK/$1.exit" ] && return 0; sleep 0.1; done
  die "$1 did not end"
}

# The desktop cropped to a window: shoot HWND_LINE NAME
shoot() {
  local rect l t r b
  rect=$(field rect "$1")
  IFS=, read -r l t r b <<<"$rect"
  ui capture-rect "$(winpath "$WORK/$2.bmp")" "$l" "$t" $((r - l)) $((b - t)) >/dev/null ||
    die "cannot capture $2"
  # No time stamps in the file, so that an unchanged picture gives the same bytes.
  convert "$WORK/$2.bmp" -strip -define png:exclude-chunks=date,time "$OUT/$2.png"
  say "docs/$2.png: $((r - l)) x $((b - t))"
}

# Sources: a few files of incompressible and text data, so that the
# extraction lasts some seconds, and a small one for the prompts.
mkdir -p "$WORK/big" "$WORK/small"
for i in 0 1 2 3; do
  head -c $((8 << 20)) /dev/urandom >"$WORK/big/data$i.bin"
  (yes "Una línea de texto que se comprime bien." || true) | head -c $((8 << 20)) >"$WORK/big/texto$i.txt"
done
printf 'LEAME\r\n' >"$WORK/small/LEAME.TXT"
printf 'secreto\n' >"$WORK/password.txt"
"$SFXPACK" build "$WORK/big" -o "$WORK/progress.exe" --quiet
"$SFXPACK" build "$WORK/small" -o "$WORK/confirm.exe" --quiet --product "Diccionario Español"
"$SFXPACK" build "$WORK/small" -o "$WORK/password.exe" --quiet --password-file "$WORK/password.txt"

say "the progress window, half way"
pid=$(start "$WORK/progress.exe")
win=$(ui wait "$pid" --class Progress --timeout 30000) || die "no progress window"
hwnd=$(field hwnd "$win")
shot=""
while text=$(ui gettext "$hwnd" 1000); do
  if [ "${text:-0}" -ge 40 ] 2>/dev/null; then
    # Let the bar finish its repaint for this value before the capture.
    sleep 0.2
    win=$(ui wait "$pid" --class Progress --timeout 1000) || break
    shoot "$win" progress-window
    shot=1
    break
  fi
done
finish progress
[ -n "$shot" ] || die "the extraction ended before the bar reached 40 %"

say "the confirmation prompt"
pid=$(start "$WORK/confirm.exe")
box=$(ui wait "$pid" --class '#32770' --timeout 30000) || die "no confirmation prompt"
sleep 0.3  # the box paints its text after it appears
shoot "$box" confirm-prompt
ui press "$(field hwnd "$box")" 7 >/dev/null  # No: nothing is extracted
finish confirm

say "the password dialog"
pid=$(start "$WORK/password.exe")
dlg=$(ui wait "$pid" --class '#32770' --timeout 30000) || die "no password dialog"
hwnd=$(field hwnd "$dlg")
ui type "$hwnd" 104 secreto >/dev/null
for _ in $(seq 100); do [ "$(ui gettext "$hwnd" 104)" = secreto ] && break; sleep 0.05; done
sleep 0.3
shoot "$dlg" password-dialog
ui press "$hwnd" 1 >/dev/null
finish password
