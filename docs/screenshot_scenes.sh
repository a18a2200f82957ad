# SPDX-License-Identifier: Zlib
# What the screenshot scripts share (sourced by docs/screenshots.sh and
# docs/language_screenshots.sh): running a package under Wine with its own
# TEMP, reading its windows with uidriver.exe, and the three scenes the
# documentation shows: the progress window half way, the confirmation
# prompt and the password dialog, each the desktop cropped to the window.
#
# The sourcing script sets W32 (the win32 tree), WORK (a scratch folder),
# OUT (where the pictures go) and ROOT (the source tree).

say() { printf '== %s\n' "$*" >&2; }
die() { printf 'screenshots: %s\n' "$*" >&2; exit 1; }

ui() { wine "$W32/uidriver.exe" "$@" | tr -d '\r'; }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
# One field of a uidriver line: field NAME LINE
field() { printf '%s\n' "$2" | tr '\t' '\n' | sed -n "s/^$1=//p" | head -n 1; }

# Start a package in the background, in the current LC_ALL, with its own
# TEMP: start EXE NAME; prints its Windows process id. The launcher ends the
# package after two minutes at the latest.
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

# Wait for the end of a package started by start (it ran in a subshell, so
# its launcher is no child to wait for): the launcher writes its exit file.
finish() {
  for _ in $(seq 1500); do [ -s "$WORK/$1.exit" ] && return 0; sleep 0.1; done
  die "$1 did not end"
}

# The desktop cropped to a window: shoot HWND_LINE NAME writes OUT/NAME.png.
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
  # No time stamps in the file, so that an unchanged picture gives the same bytes.
  convert "$WORK/shot.bmp" -strip -define png:exclude-chunks=date,time "$OUT/$2.png"
  say "${OUT#"$ROOT"/}/$2.png: $((r - l)) x $((b - t))"
}

# The progress window once its bar shows 40 % or more: scene_progress EXE NAME
scene_progress() {
  local pid win hwnd text shot=""
  pid=$(start "$1" "$2")
  win=$(ui wait "$pid" --class Progress --timeout 30000) || die "no progress window"
  hwnd=$(field hwnd "$win")
  while text=$(ui gettext "$hwnd" 1000); do
    if [ "${text:-0}" -ge 40 ] 2>/dev/null; then
      # Let the bar finish its repaint for this value before the capture.
      sleep 0.2
      win=$(ui wait "$pid" --class Progress --timeout 1000) || break
      shoot "$win" "$2"
      shot=1
      break
    fi
  done
  finish "$2"
  [ -n "$shot" ] || die "the extraction ended before the bar reached 40 %"
}

# The confirmation prompt, answered No (nothing is extracted):
# scene_confirm EXE NAME
scene_confirm() {
  local pid box
  pid=$(start "$1" "$2")
  box=$(ui wait "$pid" --class '#32770' --timeout 30000) || die "no confirmation prompt"
  sleep 0.3  # the box paints its text after it appears
  shoot "$box" "$2"
  ui press "$(field hwnd "$box")" 7 >/dev/null
  finish "$2"
}

# The password dialog with the password typed: scene_password EXE NAME PASSWORD
scene_password() {
  local pid dlg hwnd
  pid=$(start "$1" "$2")
  dlg=$(ui wait "$pid" --class '#32770' --timeout 30000) || die "no password dialog"
  hwnd=$(field hwnd "$dlg")
  ui type "$hwnd" 104 "$3" >/dev/null
  for _ in $(seq 100); do [ "$(ui gettext "$hwnd" 104)" = "$3" ] && break; sleep 0.05; done
  sleep 0.3
  shoot "$dlg" "$2"
  ui press "$hwnd" 1 >/dev/null
  finish "$2"
}
