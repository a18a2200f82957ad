#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The .deb as a user installs it: dpkg -i puts every file where Debian keeps
# it, the library dependencies cover what the program links, the installed
# sfxpack builds a package that it verifies and extracts file for file, and
# dpkg -r takes everything away again. lintian finds no error.
#   deb_install.sh DEB VERSION
# Needs root (it installs into the system: exit 77, skipped, otherwise).
# Runs hold a lock, so that two test runs on one machine never install at
# the same time, and wait for dpkg's own lock while apt works.
set -euo pipefail
deb=$1 version=$2
fail() { echo "deb test: $*" >&2; exit 1; }
trap 'echo "deb test: a command failed at line $LINENO" >&2' ERR
[ -f "$deb" ] || fail "no $deb (./run dist makes it)"
[ "$(id -u)" = 0 ] || { echo "deb test: needs root to install; skipped"; exit 77; }

exec 9>"${SFX_DEB_TEST_LOCK:-/tmp/sfxpack-deb-test.lock}"
flock 9
if dpkg-query -W -f='${Status}' sfxpack 2>/dev/null | grep -q 'install ok installed'; then
  echo "deb test: a sfxpack package is installed on this machine; left alone, test skipped"
  exit 77
fi

work=$(mktemp -d)
installed=""
cleanup() {
  [ -n "$installed" ] && dpkg -r sfxpack >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# dpkg does not wait for its lock; apt-get run by someone else may hold it.
dpkg_retry() {
  local i
  for i in $(seq 60); do
    if dpkg "$@" >"$work/dpkg.out" 2>&1; then return 0; fi
    grep -q 'lock' "$work/dpkg.out" || { cat "$work/dpkg.out" >&2; return 1; }
    sleep 2
  done
  cat "$work/dpkg.out" >&2
  return 1
}

lintian --fail-on error,warning "$deb" >"$work/lintian.out" 2>&1 || { cat "$work/lintian.out"; fail "lintian found errors"; }

[ "$(dpkg-deb -f "$deb" Package)" = sfxpack ] || fail "the package is not named sfxpack"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
[ "$(basename "$deb")" = "sfxpack_${version}_amd64.deb" ] || fail "file name $(basename "$deb")"

installed=1
dpkg_retry -i "$deb" || fail "dpkg -i failed"
dpkg-query -L sfxpack >"$work/files"

# Every file where Debian keeps it. The completions are checked once the
# tool can print them.
expect=(/usr/bin/sfxpack /usr/share/man/man1/sfxpack.1.gz /usr/share/doc/sfxpack/copyright
        /usr/share/doc/sfxpack/changelog.gz)
for row in "bash /usr/share/bash-completion/completions/sfxpack" \
           "zsh /usr/share/zsh/vendor-completions/_sfxpack" \
           "fish /usr/share/fish/vendor_completions.d/sfxpack.fish"; do
  shell=${row%% *}
  if /usr/bin/sfxpack --completion "$shell" >/dev/null 2>&1; then expect+=("${row#* }"); fi
done
for f in "${expect[@]}"; do
  grep -qx "$f" "$work/files" || fail "$f is not in the package"
  [ -s "$f" ] || fail "$f is not installed"
done
[ "$(stat -c %a /usr/bin/sfxpack)" = 755 ] || fail "/usr/bin/sfxpack is not 0755"
man_page=$(zcat /usr/share/man/man1/sfxpack.1.gz)
[[ $'\n'$man_page == *$'\n.TH SFXPACK 1 '* ]] || fail "the man page is no sfxpack(1)"
[ "$(man -w sfxpack 2>/dev/null)" = /usr/share/man/man1/sfxpack.1.gz ] || fail "man does not find sfxpack(1)"
changelog=$(zcat /usr/share/doc/sfxpack/changelog.gz)
[[ $changelog == "sfxpack ($version) "* ]] || fail "the changelog does not start with $version"
if /usr/bin/sfxpack --version >"$work/version" 2>&1; then
  grep -qF "$version" "$work/version" || fail "sfxpack --version: $(cat "$work/version")"
fi

# Each library the program links comes from a package the .deb depends on.
depends=$(dpkg-query -W -f='${Depends}' sfxpack)
depends_names=$(sed 's/([^)]*)//g; s/|/,/g; s/ //g' <<<"$depends" | tr ',' '\n')
for lib in $(objdump -p /usr/bin/sfxpack | awk '$1 == "NEEDED" { print $2 }'); do
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ && !p { p = $NF } END { print p }')
  [ -n "$path" ] || fail "$lib not found by ldconfig"
  # dpkg knows a library by one of its names: the link's or the file's.
  pkg=$( (dpkg -S "$path" || dpkg -S "$(readlink -f "$path")") 2>/dev/null | awk -F: 'NR == 1 { print $1 }')
  [ -n "$pkg" ] || fail "no package holds $path"
  grep -qxF "$pkg" <<<"$depends_names" || fail "$lib ($pkg) is not among the dependencies: $depends"
done

# The installed tool at work, from a folder of a user's files.
mkdir -p "$work/src/Año" "$work/src/docs"
printf 'MZ not run' >"$work/src/SETUP.EXE"
seq 1 20000 >"$work/src/docs/números.txt"
printf '' >"$work/src/Año/vacío"
(
  cd "$work"
  export PATH=/usr/bin:/bin
  [ "$(command -v sfxpack)" = /usr/bin/sfxpack ] || fail "sfxpack is not /usr/bin/sfxpack"
  sfxpack build src -o setup.exe --product "Prueba $version" --run "SETUP.EXE" --quiet
  sfxpack verify setup.exe >/dev/null
  sfxpack extract setup.exe -C out --quiet
  diff -r src out
) || fail "the installed sfxpack could not build, verify and extract a package"

dpkg_retry -r sfxpack || fail "dpkg -r failed"
installed=""
dpkg-query -W -f='${Status}' sfxpack 2>/dev/null | grep -q 'install ok installed' && fail "still installed"
for f in "${expect[@]}"; do [ ! -e "$f" ] || fail "$f is left after dpkg -r"; done
echo "deb test: $(basename "$deb") installed, used and removed"
