#!/usr/bin/env bash
# Runs the source package's autopkgtest (debian/tests) on the built packages, on this machine
# (autopkgtest's null runner: the packages and the tests' dependencies are installed here), and
# removes the korvane packages afterwards. The Jet test reads the shared Jet files
# (KORVANE_SHARED_DATA, default ../shared/data beside the work tree).
# Usage: tests/package/check_autopkgtest.sh DIR    (DIR holds the .dsc and the .debs)
# Needs root; outside CI it is skipped with a message when not root, in CI (CI=true) that is a
# failure.
set -euo pipefail
dir=$(realpath "$1")
source=$(realpath "$(dirname "$0")/../..")
packages=(korvane-cli korvane korvane-postgresql korvane-mariadb)
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" != true ] || fail "the autopkgtest needs root in CI"
  echo "SKIP: the autopkgtest installs the packages, which needs root"
  exit 0
fi
if dpkg-query -W -f='${db:Status-Status}\n' "${packages[@]}" 2>/dev/null | grep -qv '^not-installed$'; then
  [ "${CI:-}" != true ] || fail "a korvane package is installed already; the autopkgtest would replace and remove it"
  echo "SKIP: a korvane package is installed on this machine already; the autopkgtest would remove it"
  exit 0
fi
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
shared=$(realpath -m "${KORVANE_SHARED_DATA:-$source/../shared/data}")
work=$(mktemp -d)
cleanup() {
  apt-get purge -y -qq -o DPkg::Lock::Timeout=300 "${packages[@]}" > "$work/remove.log" 2>&1 \
    || { cat "$work/remove.log" >&2; dpkg --purge "${packages[@]}" || true; }
  rm -rf "$work"
}
trap cleanup EXIT
debs=()
for p in "${packages[@]}"; do debs+=("$dir/${p}_${version}_$arch.deb"); done
status=0
autopkgtest --output-dir "$work/out" --env="KORVANE_SHARED_DATA=$shared" --env="CI=${CI:-}" \
  "$dir/korvane_$version.dsc" "${debs[@]}" -- null > "$work/autopkgtest.log" 2>&1 || status=$?
cat "$work/out/summary" 2>/dev/null || true
if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
  # 2: some test was skipped (the Jet test, without the shared files outside CI).
  cat "$work/autopkgtest.log"
  fail "autopkgtest fails (status $status)"
fi
echo "autopkgtest: passed"
