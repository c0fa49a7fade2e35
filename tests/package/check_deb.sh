#!/usr/bin/env bash
# Checks a built .deb as a Debian user would meet it: lintian (no error, no warning, no hardening
# or unneeded-section tag even among the informational ones), the hardening of every program in
# it (PIE, full RELRO, BIND_NOW, stack protector, fortified functions; the PostgreSQL module too),
# and, as root, installing it with apt-get, running the installed korvane-cli on the installed
# example and on a server URI (which loads the PostgreSQL module) and removing it.
# Usage: tests/package/check_deb.sh DEB
# The install step needs root; outside CI it is skipped with a message when not root, in CI
# (CI=true) that is a failure.
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d)
installed=""
cleanup() {
  # Whatever happened, a package this script installed does not stay.
  if [ -n "$installed" ] && dpkg-query -W korvane > /dev/null 2>&1; then
    apt-get remove --purge -y -qq -o DPkg::Lock::Timeout=300 korvane > "$work/remove.log" 2>&1 \
      || { cat "$work/remove.log" >&2; dpkg --purge korvane || true; }
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== lintian"
status=0
lintian --display-info --fail-on error,warning "$deb" > "$work/lintian.log" 2>&1 || status=$?
cat "$work/lintian.log"
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings (status $status)"
if grep -E '^[EW]: |^I: [^ ]+: (hardening-|binary-has-unneeded-section)' "$work/lintian.log" > /dev/null; then
  fail "lintian reports hardening or unneeded-section tags"
fi

echo "== hardening"
dpkg-deb -x "$deb" "$work/root"
programs=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
  programs=$((programs + 1))
  name=${file#"$work/root"}
  headers=$(readelf -lhd "$file")
  symbols=$(readelf --dyn-syms -W "$file")
  grep -q 'Type: *DYN' <<< "$headers" || fail "$name is not position independent"
  grep -q 'GNU_RELRO' <<< "$headers" || fail "$name has no RELRO"
  grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<< "$headers" || fail "$name is not linked with BIND_NOW"
  grep -q ' __stack_chk_fail' <<< "$symbols" || fail "$name has no stack protector"
  grep -qE ' __[a-z_]+_chk(@|$)' <<< "$symbols" || fail "$name uses no fortified functions"
  echo "$name: PIE, full RELRO, BIND_NOW, stack protector, fortify"
done < <(find "$work/root" -type f -print0)
[ "$programs" -ge 2 ] || fail "the package holds $programs programs"
modules=$(find "$work/root/usr/lib" -path '*/korvane/korvane-pg.so' -type f | wc -l)
[ "$modules" -eq 1 ] || fail "the package holds $modules PostgreSQL modules"

echo "== install, run, remove"
if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" != true ] || fail "the install test needs root in CI"
  echo "SKIP: installing the package needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' korvane 2>/dev/null | grep -q "install ok installed"; then
  [ "${CI:-}" != true ] || fail "korvane is installed already; the install test would replace and remove it"
  echo "SKIP: korvane is installed on this machine already; the install test would remove it"
  exit 0
fi
installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$deb" > "$work/install.log" 2>&1 \
  || { cat "$work/install.log"; fail "apt-get cannot install the package"; }
dpkg-query -W -f='${Status}' korvane | grep -q "install ok installed" || fail "the package is not installed"

example=/usr/share/doc/korvane/examples/shop
mkdir "$work/run"
cp "$example/index.htms" "$work/run/"
sqlite3 "$work/run/shop.db" < "$example/shop.sql"
(cd "$work/run" && /usr/bin/korvane-cli index.htms index.html) || fail "the installed korvane-cli fails on the example"
cmp "$work/run/index.html" "$example/index.html" || fail "the installed korvane-cli makes a different page"
# A server that is not there: libpq's own reason shows that the module and libpq are loaded.
printf '<!--\302\247opendb postgresql://ann:secret@/shop?host=%s as shop-->\r\n' "$work/nothing" > "$work/run/pg.htms"
(cd "$work/run" && /usr/bin/korvane-cli pg.htms pg.html 2> pg.log) && fail "the installed korvane-cli opens a server that is not there"
grep -q 'connection to server on socket.*No such file or directory' "$work/run/pg.log" \
  || { cat "$work/run/pg.log"; fail "the installed korvane-cli does not load its PostgreSQL module"; }
! grep -q secret "$work/run/pg.log" || fail "the installed korvane-cli shows the password"
QT_QPA_PLATFORM=offscreen /usr/bin/korvane --version > "$work/version.txt" || fail "the installed korvane does not start"
grep -qx "korvane $(dpkg-deb -f "$deb" Version)" "$work/version.txt" || fail "korvane --version says $(cat "$work/version.txt")"
if [ -f /usr/share/mime/globs2 ]; then
  grep -q ':text/x-korvane-script:\*\.htms' /usr/share/mime/globs2 || fail "the MIME database does not know .htms"
fi

apt-get remove --purge -y -qq -o DPkg::Lock::Timeout=300 korvane > "$work/remove.log" 2>&1 \
  || { cat "$work/remove.log"; fail "apt-get cannot remove the package"; }
installed=""
! dpkg-query -W -f='${Status}' korvane 2>/dev/null | grep -q "installed" || fail "the package is still installed"
for path in /usr/bin/korvane /usr/bin/korvane-cli /usr/share/doc/korvane /usr/share/korvane; do
  [ ! -e "$path" ] || fail "$path is left after removal"
done
if [ -f /usr/share/mime/globs2 ]; then
  ! grep -q 'text/x-korvane-script' /usr/share/mime/globs2 || fail "the MIME database keeps .htms after removal"
fi
echo "package: $(basename "$deb") installs, runs the example and is removed cleanly"
