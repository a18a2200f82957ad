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

# shellcheck source=docs/screenshot_scenes.sh
. "$ROOT/docs/screenshot_scenes.sh"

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

  scene_progress "$WORK/progress.exe" "$code-progress"
  scene_confirm "$WORK/confirm.exe" "$code-confirm"
  scene_password "$WORK/password.exe" "$code-password" secret
done
