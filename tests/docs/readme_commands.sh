#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Runs every shell block of README.md as a reader would paste it, in a fresh
# folder that holds what the README says it holds: the files to package in
# dist/ (with a SETUP.EXE), a password in pw.txt, an icon in app.ico and a
# test certificate.
# Blocks that build the project itself (./run, cmake --install) are left to
# the project's own commands.
#   readme_commands.sh SOURCE_DIR HOST_BUILD WIN32_BUILD
set -euo pipefail
src=$1 host=$2 win32=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dist"
cp -r "$src/examples/files/." "$work/dist/"
cp "$win32/setup_demo.exe" "$work/dist/SETUP.EXE"
printf 'Secreto\n' > "$work/pw.txt"
cp "$src/examples/icon/demo.ico" "$work/app.ico"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 2 -subj "/CN=sfxpack README test" >/dev/null 2>&1
export PATH="$host:$PATH"

# The fenced ```sh blocks, one file each.
python3 - "$src/README.md" "$work/blocks" <<'PY'
import os, re, sys
text = open(sys.argv[1], encoding="utf-8").read()
os.makedirs(sys.argv[2])
for i, block in enumerate(re.findall(r"^```sh\n(.*?)^```", text, re.S | re.M)):
    open(os.path.join(sys.argv[2], "%02d.sh" % i), "w").write(block)
PY

ran=0 failed=0
for block in "$work"/blocks/*.sh; do
  if grep -qE '(^|\s)\./run |cmake --install' "$block"; then continue; fi
  if (cd "$work" && bash -euo pipefail "$block") >"$block.out" 2>&1; then
    ran=$((ran + 1))
  else
    failed=$((failed + 1))
    echo "README block failed:"; sed 's/^/    /' "$block"; echo "output:"; sed 's/^/    /' "$block.out"
  fi
done
[ "$ran" -gt 0 ] || { echo "no README block was run"; exit 1; }
# What the blocks promise.
test -f "$work/out/LEAME.TXT"
cmp "$work/out/DATOS/CLIENTES.CSV" "$work/dist/DATOS/CLIENTES.CSV"
cmp "$work/subset/DATOS/CLIENTES.CSV" "$work/dist/DATOS/CLIENTES.CSV"
test ! -e "$work/subset/LEAME.TXT"
cmp "$work/leame-copy.txt" "$work/dist/LEAME.TXT"
grep -q asInvoker <(sfxpack info "$work/user-setup.exe")
grep -q "icon:         16x16 32-bit, 32x32 32-bit, 48x48 32-bit, 256x256 PNG" <(sfxpack info "$work/demo-1.2.exe")
grep -q "stub: built-in" <(sfxpack verify "$work/demo-1.3.exe")
echo "$ran README blocks ran, $failed failed"
[ "$failed" -eq 0 ]
