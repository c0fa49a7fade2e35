#!/usr/bin/env bash
# Builds korvane-cli and runs the bundled shop example: the page appears in build/example/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target korvane-cli
out=build/example
mkdir -p "$out"
cp examples/shop/index.htms "$out/"
rm -f "$out/shop.db"
sqlite3 "$out/shop.db" < examples/shop/shop.sql
(cd "$out" && ../release/src/cli/korvane-cli index.htms index.html)
echo "Wrote $out/index.html from $out/index.htms and $out/shop.db"
