#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The screenshots of every language of the package's texts: one package in
# all of them (sfxpack build --language), run under Wine once per language
# with the user's locale of that language, so that Windows picks its texts
# (and Wine its own buttons' labels). For each language CODE it writes
# docs/languages/CODE-progress.png (the progress window half way),
# CODE-confirm.png (the confirmation prompt) and CODE-password.png (the
# password dialog).
#
#   bash docs/language_screenshots.sh [BUILD_DIR]
#
# Needs what docs/screenshots.sh needs (./run screenshots sets it up), and
# the glibc locales of the languages' users (./run setup makes them).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
SFXPACK=$BUILD/host/sfxpack
W32=$BUILD/win32
OUT=$ROOT/docs/languages
: "${DISPLAY:?needs a display (use ./run screenshots)}"
export WINEPREFIX=${WINEPREFIX:-$BUILD/wineprefix} WINEDEBUG=${WINEDEBUG:--all}
[ -f /usr/share/wine/fonts/marlett.ttf ] || { echo "screenshots: no Marlett font (fonts-wine)" >&2; exit 1; }

# Each language and the locale of its users.
LANGUAGES=(es:es_ES en:en_US fr:fr_FR de:de_DE pt-BR:pt_BR pt-PT:pt_PT it:it_IT ca:ca_ES nl:nl_NL pl:pl_PL)

WORK=$(mktemp -d /tmp/sfx-language-screenshots.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT"

say() { printf '== %s\n' "$*" >&2; }
die() { printf 'screenshots: %s\n' "$*" >&2; exit 1; }

ui() { wine "$W32/uidriver.exe" "$@" | tr -d '\r'; }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
field() { printf '%s\n' "$2" | tr '\t' '\n' | sed -n "s/^$1=//p" | head -n 1; }

# Start a package in the background in the current LC_ALL, with its own
# TEMP; prints its Windows process id.
start() {
  local exe=$1 name=$2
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

finish() {
  for _ in $(seq 1500); do [ -s "$WORK/$1.exit" ] && return 0; sleep 0.1; done
  die "$1 did not end"
}

# The desktop cropped to a window: shoot HWND_LINE FILE
shoot() {
  local rect l t r b
  rect=$(field rect "$1")
  IFS=, read -r l t r b <<<"$rect"
  # A capture taken before the desktop has painted the window is black: take it again.
  for _ in 1 2 3 4 5; do
    ui capture-rect "$(winpath "$WORK/shot.bmp")" "$l" "$t" $((r - l)) $((b - t)) >/dev/null ||
      die "cannot capture $2"
    [ "$(convert "$WORK/shot.bmp" -format '%[fx:maxima.r+maxima.g+maxima.b]' info:)" != 0 ] && break
    sleep 0.3
  done
  convert "$WORK/shot.bmp" -strip -define png:exclude-chunks=date,time "$OUT/$2.png"
  say "docs/languages/$2.png: $((r - l)) x $((b - t))"
}

codes=""
for entry in "${LANGUAGES[@]}"; do codes+=${codes:+,}${entry%%:*}; done
mkdir -p "$WORK/big" "$WORK/small"
for i in 0 1 2 3; do
  head -c $((8 << 20)) /dev/urandom >"$WORK/big/data$i.bin"
done
printf 'README\r\n' >"$WORK/small/README.TXT"
printf 'secret\n' >"$WORK/password.txt"
"$SFXPACK" build "$WORK/big" -o "$WORK/progress.exe" --quiet --language "$codes"
"$SFXPACK" build "$WORK/small" -o "$WORK/confirm.exe" --quiet --language "$codes" --product "Demo 2.0"
"$SFXPACK" build "$WORK/small" -o "$WORK/password.exe" --quiet --language "$codes" --password-file "$WORK/password.txt"

for entry in "${LANGUAGES[@]}"; do
  code=${entry%%:*} locale=${entry##*:}.UTF-8
  locale -a 2>/dev/null | grep -qix "${entry##*:}.utf8" || die "no locale $locale (./run setup)"
  export LANG=$locale LC_ALL=$locale
  say "$code ($locale)"

  pid=$(start "$WORK/progress.exe" "progress-$code")
  win=$(ui wait "$pid" --class Progress --timeout 30000) || die "no progress window"
  hwnd=$(field hwnd "$win")
  shot=""
  while text=$(ui gettext "$hwnd" 1000); do
    if [ "${text:-0}" -ge 40 ] 2>/dev/null; then
      sleep 0.2
      win=$(ui wait "$pid" --class Progress --timeout 1000) || break
      shoot "$win" "$code-progress"
      shot=1
      break
    fi
  done
  finish "progress-$code"
  [ -n "$shot" ] || die "the extraction ended before the bar reached 40 %"

  pid=$(start "$WORK/confirm.exe" "confirm-$code")
  box=$(ui wait "$pid" --class '#32770' --timeout 30000) || die "no confirmation prompt"
  sleep 0.3
  shoot "$box" "$code-confirm"
  ui press "$(field hwnd "$box")" 7 >/dev/null
  finish "confirm-$code"

  pid=$(start "$WORK/password.exe" "password-$code")
  dlg=$(ui wait "$pid" --class '#32770' --timeout 30000) || die "no password dialog"
  hwnd=$(field hwnd "$dlg")
  ui type "$hwnd" 104 secret >/dev/null
  for _ in $(seq 100); do [ "$(ui gettext "$hwnd" 104)" = secret ] && break; sleep 0.05; done
  sleep 0.3
  shoot "$dlg" "$code-password"
  ui press "$hwnd" 1 >/dev/null
  finish "password-$code"
done
