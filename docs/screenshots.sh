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

# shellcheck source=docs/screenshot_scenes.sh
. "$ROOT/docs/screenshot_scenes.sh"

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
scene_progress "$WORK/progress.exe" progress-window
say "the confirmation prompt"
scene_confirm "$WORK/confirm.exe" confirm-prompt
say "the password dialog"
scene_password "$WORK/password.exe" password-dialog secreto
