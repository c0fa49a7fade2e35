#!/usr/bin/env bash
# scripts/install-deps.sh for a user who is not root and has no sudo, with packages missing: it
# names them and what to run as root, and stops with status 1 (not "sudo: command not found").
# The system's tools are stood in for on PATH: dpkg-query finds nothing installed, id says 1000.
# Usage: check_install_deps.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/bin"
for tool in bash grep; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
printf '#!/bin/sh\nexit 1\n' > "$work/bin/dpkg-query"
printf '#!/bin/sh\necho 1000\n' > "$work/bin/id"
printf '#!/bin/sh\necho "apt-get must not run" >&2\nexit 99\n' > "$work/bin/apt-get"
chmod +x "$work/bin/"*

status=0
PATH=$work/bin "$work/bin/bash" "$source/scripts/install-deps.sh" > "$work/out" 2>&1 || status=$?
cat "$work/out"
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
! grep -q "command not found" "$work/out" || fail "a command was not found"
grep -q "missing: .*cmake" "$work/out" || fail "the missing packages are not named"
grep -q "apt-get install .*qt6-base-dev" "$work/out" || fail "the command to run as root is not shown"
echo "install-deps.sh without root and sudo: a clear message, status 1"
