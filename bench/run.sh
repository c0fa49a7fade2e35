#!/usr/bin/env bash
# The benchmark in one go: installs what it needs, builds the release preset, makes the data
# (once; under build/bench/data) and runs every workload with korvane-cli and its peers, then
# prints the table. Extra arguments go to bench.py (e.g. --runs 9). Safe to run again.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
# The peers, from Debian's packages; Debian's own python3, which has the jinja2 module.
packages=(sqlite3 python3 python3-jinja2 gettext-base time)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset release >/dev/null
cmake --build --preset release
/usr/bin/python3 bench/generate.py build/bench/data
exec /usr/bin/python3 bench/bench.py --build build/release --data build/bench/data "$@"
