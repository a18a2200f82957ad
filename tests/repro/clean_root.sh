#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Runs the README's test command as a new user would on a new Debian 12
# machine: a minimal root made by mmdebstrap, the repository's committed state
# cloned into it, `./run test` inside (which must install everything itself),
# then `./run dist` from a second clone at another path inside the same root,
# whose SHA256SUMS must equal the first one's. The host's own packages play no
# part, so a missing install step fails here even where the host has it.
#
#   tests/repro/clean_root.sh ROOT BUILD test [ARGS...]   (ARGS go to ./run test)
#   tests/repro/clean_root.sh ROOT BUILD demo             (./run demo alone)
#
# The root's tarball is cached in BUILD/clean-root and reused while the command
# that makes it is unchanged; downloaded .debs are kept in BUILD/clean-root/apt
# (they still have to be installed by set-up, so the cache hides nothing). The
# root itself is made anew each run: /proc, /sys, /dev with /dev/pts and a
# /dev/shm of its own are mounted in it. Every mount is undone and every process
# whose root is the chroot is ended at the end, also on failure or interruption.
# It needs root (chroot and mount).
set -euo pipefail

SRC=$(cd "$1" && pwd)
BUILD=$2
COMMAND=$3
shift 3
case "$COMMAND" in test|demo) ;; *) echo "clean root: runs test or demo, not '$COMMAND'" >&2; exit 1 ;; esac
STATE=$BUILD/clean-root
ROOTFS=$STATE/root-$COMMAND
# The clone of the first run and of the second, inside the root, at paths
# of different length, named as the tree is.
NAME=$(basename "$SRC")
FIRST=/srv/$NAME
SECOND=/srv/elsewhere/another-clone/$NAME

say() { printf '\033[1m== clean root: %s\033[0m\n' "$*" >&2; }
die() { printf 'clean root: %s\n' "$*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || die "needs root (chroot and mount); run it as root or with sudo"

# The same suites the host's apt reads: Debian 12 with its updates and
# security archive, and git (a new user has cloned the repository) with
# the CA certificates apt may need. Nothing else: set-up installs the rest.
SUITE=bookworm
MIRRORS=("deb http://deb.debian.org/debian bookworm main"
         "deb http://deb.debian.org/debian bookworm-updates main"
         "deb http://deb.debian.org/debian-security bookworm-security main")
MMDEBSTRAP=(mmdebstrap --variant=minbase --include=git,ca-certificates --format=tar "$SUITE")

ensure_mmdebstrap() {
  command -v mmdebstrap >/dev/null 2>&1 && return 0
  say "installing mmdebstrap on the host"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends mmdebstrap
}

# The tarball's name holds a digest of the command that makes it, so a change
# of suite, mirrors or package list makes a new one.
root_tarball() {
  local key
  key=$(printf '%s\n' "${MMDEBSTRAP[@]}" "${MIRRORS[@]}" | sha256sum | cut -c1-16)
  echo "$STATE/debian12-minbase-$key.tar"
}

make_tarball() {
  local tar=$1
  [ -f "$tar" ] && { say "reusing $(basename "$tar")"; return 0; }
  say "making a minimal Debian 12 root with mmdebstrap"
  rm -f "$STATE"/debian12-minbase-*.tar
  mmdebstrap "${MMDEBSTRAP[@]:1}" "$tar.part" "${MIRRORS[@]}" >"$STATE/mmdebstrap.log" 2>&1 ||
    { tail -20 "$STATE/mmdebstrap.log" >&2; die "mmdebstrap failed (log: $STATE/mmdebstrap.log)"; }
  mv "$tar.part" "$tar"
}

# Mount points below the root, deepest first.
mounts_below_root() {
  findmnt -rn -o TARGET | awk -v r="$ROOTFS" 'index($0, r "/") == 1 || $0 == r' | sort -r
}

# Every process whose root directory is the chroot (Xvfb, wineserver, the
# tests and whatever they left behind).
processes_in_root() {
  local p link
  for p in /proc/[0-9]*; do
    link=$(readlink "$p/root" 2>/dev/null) || continue
    [ "$link" = "$ROOTFS" ] && echo "${p#/proc/}"
  done
  return 0
}

end_processes() {
  local pids round
  for round in TERM TERM KILL; do
    pids=$(processes_in_root)
    [ -z "$pids" ] && return 0
    # shellcheck disable=SC2086
    kill -s "$round" $pids 2>/dev/null || true
    sleep 1
  done
  pids=$(processes_in_root)
  [ -z "$pids" ] || echo "clean root: processes still running: $pids" >&2
}

undo_mounts() {
  local m
  for m in $(mounts_below_root); do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || echo "clean root: could not unmount $m" >&2
  done
}

tidy() {
  end_processes
  undo_mounts
  local left
  left=$(mounts_below_root)
  [ -z "$left" ] || echo "clean root: still mounted: $left" >&2
}

on_signal() { echo "clean root: interrupted" >&2; tidy; trap - EXIT; exit 130; }

run_in_root() {
  # A new user's environment: no variables of the host's session, a login
  # shell's PATH, and CI passed on so that the tests behave as in CI.
  chroot "$ROOTFS" /usr/bin/env -i HOME=/root USER=root LOGNAME=root TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${CI:+CI=$CI} ${SFX_TEST_FUZZ_SECONDS:+SFX_TEST_FUZZ_SECONDS=$SFX_TEST_FUZZ_SECONDS} \
    /bin/bash -c "$1"
}

main() {
  mkdir -p "$STATE/apt"
  ensure_mmdebstrap
  local tar
  tar=$(root_tarball)
  make_tarball "$tar"

  # A root left by an interrupted run that could not be tidied is refused
  # rather than removed through its mounts.
  [ -z "$(mounts_below_root)" ] || die "something is still mounted below $ROOTFS: $(mounts_below_root)"
  trap tidy EXIT
  trap on_signal INT TERM HUP
  rm -rf "$ROOTFS"
  mkdir -p "$ROOTFS"
  tar -C "$ROOTFS" -xf "$tar"

  say "cloning the committed state ($(git -C "$SRC" rev-parse --short HEAD)) to $FIRST"
  git clone -q --no-hardlinks "$SRC" "$ROOTFS$FIRST"
  cp /etc/resolv.conf "$ROOTFS/etc/resolv.conf" 2>/dev/null || true

  mount -t proc proc "$ROOTFS/proc"
  mount -t sysfs sysfs "$ROOTFS/sys"
  mount --bind /dev "$ROOTFS/dev"
  # Pseudo-terminals for the shells' completion tests (zsh's zpty).
  mount --bind /dev/pts "$ROOTFS/dev/pts"
  mount -t tmpfs -o mode=1777 shm "$ROOTFS/dev/shm"
  mount --bind "$STATE/apt" "$ROOTFS/var/cache/apt/archives"

  local started rc=0 quoted=""
  [ $# -gt 0 ] && quoted=$(printf ' %q' "$@")
  started=$(date +%s)
  say "./run $COMMAND$quoted in the root"
  run_in_root "cd $FIRST && ./run $COMMAND$quoted" || rc=$?
  say "./run $COMMAND took $(( $(date +%s) - started )) s, exit code $rc"
  [ $rc = 0 ] || exit $rc
  [ "$COMMAND" = test ] || return 0

  say "a second clone at $SECOND: ./run dist must give the same SHA256SUMS"
  started=$(date +%s)
  run_in_root "git clone -q $FIRST $SECOND && cd $SECOND && ./run dist" || rc=$?
  say "./run dist took $(( $(date +%s) - started )) s, exit code $rc"
  [ $rc = 0 ] || exit $rc
  mkdir -p "$STATE/dist"
  cp "$ROOTFS$FIRST/build/dist/"* "$STATE/dist/"
  if ! cmp -s "$ROOTFS$FIRST/build/dist/SHA256SUMS" "$ROOTFS$SECOND/build/dist/SHA256SUMS"; then
    diff "$ROOTFS$FIRST/build/dist/SHA256SUMS" "$ROOTFS$SECOND/build/dist/SHA256SUMS" >&2 || true
    die "the two clones' releases differ"
  fi
  say "the releases of both clones are identical (kept in $STATE/dist):"
  sed 's/^/  /' "$STATE/dist/SHA256SUMS" >&2
}

main "$@"
