#!/usr/bin/env bash
# The benchmark in one go: installs what it needs, builds the release preset, makes the data
# (once; under build/bench/data) and runs every workload with korvane-cli, its peers and its
# floor program, then prints the table; then W1 on PostgreSQL (bench/pg.py), on MariaDB
# (bench/mariadb.py) and on a CSV file (bench/csv.py). Extra arguments go
# to bench.py and pg.py (e.g. --runs 9). Safe to run again.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh --bench

cmake --preset release >/dev/null
cmake --build --preset release
/usr/bin/python3 bench/generate.py build/bench/data
/usr/bin/python3 bench/generate_large.py build/bench/data
status=0
/usr/bin/python3 bench/bench.py --build build/release --data build/bench/data "$@" || status=$?
# W1 once more, on a PostgreSQL server that the run starts for itself, beside psql.
/usr/bin/python3 bench/pg.py --build build/release --data build/bench/data "$@" || status=$?
# W1 once more, on a MariaDB server that the run starts for itself, beside the mariadb client.
/usr/bin/python3 bench/mariadb.py --build build/release --data build/bench/data "$@" || status=$?
# W1 on a CSV file, beside sqlite3 importing the same file.
/usr/bin/python3 bench/csv.py --build build/release --data build/bench/data "$@" || status=$?
# The Jet workloads beside a floor program that reads the same rows with libmdb in one process.
shared=$(sed -n 's/^KORVANE_SHARED_DATA:PATH=//p' build/release/CMakeCache.txt)
/usr/bin/python3 bench/jet_bench.py --build build/release --jet "${shared:-../shared/data}/jet" --out build/bench/jet "$@" || status=$?
# --warn on a script of many ifs left open, beside the same run without it.
/usr/bin/python3 bench/open_ifs.py --build build/release "$@" || status=$?
# A page per category through output lines, beside one run of korvane-cli a page.
/usr/bin/python3 bench/pages.py --build build/release "$@" || status=$?
exit $status
