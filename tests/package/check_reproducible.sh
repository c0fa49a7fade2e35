#!/usr/bin/env bash
# Builds the packages a second time, in another folder, later, in another time zone, locale and
# umask and without ccache, and compares them byte for byte with those of the first build (the
# .debs of the programs and of their debug symbols, the .dsc and the source tarball). Both builds
# take SOURCE_DATE_EPOCH from debian/changelog (dpkg-buildpackage sets it). Where they differ,
# diffoscope shows how, when it is installed.
# Usage: tests/package/check_reproducible.sh DIR    (DIR holds the first build's files)
set -euo pipefail
first=$(realpath "$1")
source=$(realpath "$(dirname "$0")/../..")
second=$(mktemp -d "${TMPDIR:-/tmp}/korvane-second-build.XXXXXX")
trap 'rm -rf "$second"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# At least a second later than the first build's files, so that no time stamp can agree by chance.
sleep 1
(umask 0002 && env -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER \
  TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 LANG=fr_FR.UTF-8 bash "$source/scripts/package.sh" "$second/out") > "$second/package.log" \
  || { cat "$second/package.log"; fail "the second build fails"; }
compared=0
differ=()
for file in "$first"/*.deb "$first"/*.dsc "$first"/*.tar.*; do
  name=$(basename "$file")
  [ -f "$second/out/$name" ] || fail "the second build has no $name"
  compared=$((compared + 1))
  if cmp -s "$file" "$second/out/$name"; then
    echo "$name: identical ($(stat -c %s "$file") bytes, sha256 $(sha256sum < "$file" | cut -c1-16))"
  else
    differ+=("$name")
    echo "$name: DIFFERS"
    if command -v diffoscope > /dev/null; then
      diffoscope --text - "$file" "$second/out/$name" | head -n 200 || true
    fi
  fi
done
[ "$compared" -ge 10 ] || fail "only $compared files compared"
[ ${#differ[@]} -eq 0 ] || fail "the second build differs: ${differ[*]}"
echo "reproducible: $compared files identical in a second build in another folder"
