#!/usr/bin/env bash
# Installs the npm modules of the TextMate test (vscode-textmate, vscode-oniguruma, tm-grammars)
# into DEST/node_modules with `npm ci`, from the package.json and package-lock.json beside this
# script; does nothing when DEST holds them for that lock already. Without npm or the registry the
# test is skipped (exit 77), except in CI.
#   setup.sh DEST
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest=$1
skip() { echo "$1: the TextMate test is skipped"; [ "${CI:-}" = true ] && exit 1; exit 77; }
command -v npm > /dev/null || skip "npm is not installed"
mkdir -p "$dest"
if cmp -s "$here/package-lock.json" "$dest/package-lock.json" && [ -d "$dest/node_modules/vscode-textmate" ]; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$dest/"
(cd "$dest" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error) || {
  rm -f "$dest/package-lock.json"
  skip "npm ci failed"
}
