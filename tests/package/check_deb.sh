#!/usr/bin/env bash
# Checks the packages that scripts/package.sh made, as a Debian maintainer and user meet them:
# - lintian --pedantic on the .changes (the .dsc, every .deb): no error, no warning, no hardening
#   or unneeded-section tag even among the informational ones;
# - the hardening of every program and of the PostgreSQL and MariaDB modules (PIE, full RELRO,
#   BIND_NOW, stack protector, fortified functions);
# - what each package holds, and its dependencies: korvane-cli's whole dependency closure holds no
#   Qt GUI library, also when it is installed into a minimal Debian system (simulated by apt-get
#   on the status of that system);
# - as root: korvane-cli installed alone runs the installed example and, for a connection URI,
#   names the package of the PostgreSQL or MariaDB support; with korvane, korvane-postgresql and
#   korvane-mariadb beside it the modules load and the window program starts; all four are
#   removed cleanly.
# Usage: tests/package/check_deb.sh DIR    (DIR holds the .changes, .dsc and .debs)
# The install step needs root; outside CI it is skipped with a message when not root, in CI
# (CI=true) that is a failure.
set -euo pipefail
dir=$(realpath "$1")
work=$(mktemp -d)
packages=(korvane-cli korvane korvane-postgresql korvane-mariadb)
installed=""
any_installed() { dpkg-query -W -f='${db:Status-Status}\n' "${packages[@]}" 2>/dev/null | grep -qv '^not-installed$'; }
remove_all() {
  apt-get purge -y -qq -o DPkg::Lock::Timeout=300 "${packages[@]}" > "$work/remove.log" 2>&1
}
cleanup() {
  # Whatever happened, a package this script installed does not stay.
  if [ -n "$installed" ] && any_installed; then
    remove_all || { cat "$work/remove.log" >&2; dpkg --purge "${packages[@]}" || true; }
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(dpkg-parsechangelog -l "$(dirname "$0")/../../debian/changelog" -S Version)
changes=$dir/korvane_${version}_$(dpkg --print-architecture).changes
[ -f "$changes" ] || fail "no $changes"
deb() { echo "$dir/${1}_${version}_$(dpkg --print-architecture).deb"; }
for p in "${packages[@]}"; do [ -f "$(deb "$p")" ] || fail "no package $(deb "$p")"; done

echo "== lintian"
status=0
lintian --pedantic --display-info --fail-on error,warning "$changes" > "$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings (status $status)"
if grep -E '^[EW]: |^I: [^ ]+: (hardening-|binary-has-unneeded-section)' "$work/lintian.log" > /dev/null; then
  fail "lintian reports hardening or unneeded-section tags"
fi

echo "== hardening"
programs=0
for p in "${packages[@]}"; do
  dpkg-deb -x "$(deb "$p")" "$work/root-$p"
  while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
    programs=$((programs + 1))
    name="$p:${file#"$work/root-$p"}"
    headers=$(readelf -lhd "$file")
    symbols=$(readelf --dyn-syms -W "$file")
    grep -q 'Type: *DYN' <<< "$headers" || fail "$name is not position independent"
    grep -q 'GNU_RELRO' <<< "$headers" || fail "$name has no RELRO"
    grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<< "$headers" || fail "$name is not linked with BIND_NOW"
    grep -q ' __stack_chk_fail' <<< "$symbols" || fail "$name has no stack protector"
    grep -qE ' __[a-z_]+_chk(@|$)' <<< "$symbols" || fail "$name uses no fortified functions"
    echo "$name: PIE, full RELRO, BIND_NOW, stack protector, fortify"
  done < <(find "$work/root-$p" -type f -print0)
done
[ "$programs" -eq 5 ] || fail "the packages hold $programs programs and modules, not 5"

echo "== contents"
contains() { # PACKAGE PATH...: the package holds each path (a file, or a folder for a trailing /)
  local p=$1; shift
  for path in "$@"; do [ -e "$work/root-$p$path" ] || fail "$p lacks $path"; done
}
lacks() { # PACKAGE PATTERN: no path of the package matches the extended regular expression
  ! (cd "$work/root-$1" && find . -type f) | grep -E "$2" || fail "$1 holds files matching $2"
}
id=invalid.example.korvane
contains korvane-cli /usr/bin/korvane-cli /usr/libexec/korvane/korvane-jetreader \
  /usr/share/man/man1/korvane-cli.1.gz /usr/share/doc/korvane-cli/copyright \
  /usr/share/doc/korvane-cli/changelog.gz /usr/share/doc/korvane-cli/README.md.gz \
  /usr/share/doc/korvane-cli/examples/shop/index.htms /usr/share/doc/korvane-cli/examples/shop/shop.sql \
  /usr/share/doc/korvane-cli/examples/shop/index.html /usr/share/man/man5/korvane-script.5.gz \
  /usr/share/vim/vimfiles/ftdetect/korvane.vim /usr/share/vim/vimfiles/syntax/korvane.vim \
  /usr/share/org.kde.syntax-highlighting/syntax/korvane.xml /usr/share/korvane/vscode/ \
  /usr/share/bash-completion/completions/korvane-cli /usr/share/zsh/vendor-completions/_korvane-cli
lacks korvane-cli '/usr/bin/korvane$|korvane-pg\.so|korvane-mariadb\.so|/applications/|/icons/|/metainfo/|/mime/|KORVANE\.hlp'
contains korvane /usr/bin/korvane "/usr/share/applications/$id.desktop" "/usr/share/metainfo/$id.metainfo.xml" \
  "/usr/share/mime/packages/$id.xml" "/usr/share/icons/hicolor/scalable/apps/$id.svg" \
  "/usr/share/icons/hicolor/48x48/apps/$id.png" /usr/share/korvane/KORVANE.hlp \
  /usr/share/man/man1/korvane.1.gz /usr/share/doc/korvane/copyright
lacks korvane 'korvane-cli|jetreader|korvane-pg\.so|korvane-mariadb\.so'
[ "$(find "$work/root-korvane-postgresql" -path '*/usr/lib/*/korvane/korvane-pg.so' -type f | wc -l)" -eq 1 ] \
  || fail "korvane-postgresql does not hold /usr/lib/<multiarch>/korvane/korvane-pg.so"
lacks korvane-postgresql '/usr/bin/|/usr/libexec/|korvane-mariadb\.so'
[ "$(find "$work/root-korvane-mariadb" -path '*/usr/lib/*/korvane/korvane-mariadb.so' -type f | wc -l)" -eq 1 ] \
  || fail "korvane-mariadb does not hold /usr/lib/<multiarch>/korvane/korvane-mariadb.so"
lacks korvane-mariadb '/usr/bin/|/usr/libexec/|korvane-pg\.so'
contains korvane-cli /usr/share/doc/korvane-cli/docs/window.png /usr/share/doc/korvane-cli/docs/example-page.png
# The README as installed: the user's parts, without those about the source tree.
readme=$(zcat "$work/root-korvane-cli/usr/share/doc/korvane-cli/README.md.gz")
grep -q '^## What it is' <<< "$readme" || fail "korvane-cli's README lacks its body"
! grep -qE 'Quick start|scripts/(package|test)\.sh' <<< "$readme" || fail "korvane-cli's README holds the parts about the source tree"
for p in "${packages[@]}"; do
  zcat "$work/root-$p/usr/share/doc/$p/changelog.gz" | head -1 | grep -qF "korvane ($version) " \
    || fail "$p's changelog does not begin with version $version"
done

echo "== dependencies"
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
for p in "${packages[@]}"; do
  [ "$(field "$p" Version)" = "$version" ] || fail "$p's version is not $version"
  echo "$p: Depends: $(field "$p" Depends)"
done
grep -qE '(^|, )korvane-cli \(= [^)]+\)' <<< "$(field korvane Depends)" || fail "korvane does not depend on its korvane-cli"
for p in korvane-postgresql korvane-mariadb; do
  grep -qE '(^|, )korvane-cli \(= [^)]+\)' <<< "$(field "$p" Depends)" || fail "$p does not depend on its korvane-cli"
done
grep -q 'libqt6widgets6' <<< "$(field korvane Depends)" || fail "korvane's library dependencies are not filled in"
grep -q 'libpq5' <<< "$(field korvane-postgresql Depends)" || fail "korvane-postgresql does not depend on libpq5"
grep -q 'libmariadb3' <<< "$(field korvane-mariadb Depends)" || fail "korvane-mariadb does not depend on libmariadb3"
! grep -qE 'libpq|libqt6gui|libqt6widgets' <<< "$(field korvane-mariadb Depends)" || fail "korvane-mariadb depends on libpq or a GUI library"
! grep -qE 'libmariadb|libqt6gui|libqt6widgets' <<< "$(field korvane-postgresql Depends)" || fail "korvane-postgresql depends on libmariadb or a GUI library"
[ "$(field korvane-cli Suggests)" = "korvane-mariadb, korvane-postgresql" ] || fail "korvane-cli does not suggest korvane-mariadb and korvane-postgresql"
! grep -qE 'libqt6gui|libqt6widgets|libpq|libmariadb' <<< "$(field korvane-cli Depends)" || fail "korvane-cli depends on a GUI library, libpq or libmariadb"
# The closure of korvane-cli's dependencies, whatever is installed on this machine.
names=$(field korvane-cli Depends | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:any//; s/ //g' | grep .)
# shellcheck disable=SC2086
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances $names > "$work/closure" || fail "apt-cache depends fails"
closure=$(grep -E '^[a-z0-9]' "$work/closure" | sort -u)
echo "korvane-cli: $(wc -l <<< "$closure") packages in its dependency closure"
! grep -qE '^(libqt6gui6|libqt6widgets6)$' <<< "$closure" || fail "korvane-cli's dependency closure holds a Qt GUI library"
# A minimal Debian system, as debootstrap --variant=minbase makes it: the packages of priority
# required and apt, with what they depend on (apt resolves that on an empty system). What
# installing each package into it pulls is simulated by apt-get on that system's status, with
# the packages of this machine's apt lists; with recommends, as apt-get installs by default, and
# without.
apt-cache dumpavail | awk '/^Package:/ {p = $2} /^Priority: required$/ {print p}' | sort -u > "$work/required"
echo apt >> "$work/required"
: > "$work/empty"
simulate() { # STATUS RECOMMENDS PACKAGE...: the packages that apt-get would install
  local status=$1 recommends=$2
  shift 2
  apt-get -s -q -o Dir::State::status="$status" -o Debug::NoLocking=1 \
    -o APT::Install-Recommends="$recommends" install "$@" 2> "$work/simulate.err" \
    | awk '/^Inst / {print $2}' | sort -u
}
# shellcheck disable=SC2046
simulate "$work/empty" false $(cat "$work/required") > "$work/minimal"
[ -s "$work/minimal" ] || { cat "$work/simulate.err"; fail "apt-get cannot simulate a minimal system"; }
# shellcheck disable=SC2046
apt-cache show --no-all-versions $(cat "$work/minimal") \
  | awk '/^Package:/ {print; print "Status: install ok installed"; next} {print}' > "$work/status"
echo "minimal system: $(wc -l < "$work/minimal") packages"
for recommends in true false; do
  pulled=$(simulate "$work/status" $recommends "$(deb korvane-cli)")
  grep -qx korvane-cli <<< "$pulled" || { cat "$work/simulate.err"; fail "apt-get cannot simulate installing korvane-cli"; }
  echo "korvane-cli (recommends $recommends): installing it pulls $(wc -l <<< "$pulled") packages into a minimal system"
  ! grep -qE '^(libqt6gui6|libqt6widgets6)$' <<< "$pulled" || fail "installing korvane-cli pulls a Qt GUI library"
  for p in korvane korvane-postgresql korvane-mariadb; do
    pulled=$(simulate "$work/status" $recommends "$(deb korvane-cli)" "$(deb "$p")")
    grep -qx "$p" <<< "$pulled" || { cat "$work/simulate.err"; fail "apt-get cannot simulate installing $p"; }
    echo "$p (recommends $recommends): installing it with korvane-cli pulls $(wc -l <<< "$pulled") packages into a minimal system"
  done
done

echo "== install, run, remove"
if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" != true ] || fail "the install test needs root in CI"
  echo "SKIP: installing the packages needs root"
  exit 0
fi
if any_installed; then
  [ "${CI:-}" != true ] || fail "a korvane package is installed already; the install test would replace and remove it"
  echo "SKIP: a korvane package is installed on this machine already; the install test would remove it"
  exit 0
fi
install() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$@" > "$work/install.log" 2>&1 \
    || { cat "$work/install.log"; fail "apt-get cannot install $*"; }
}
is_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
installed=yes
install "$(deb korvane-cli)"
is_installed korvane-cli || fail "korvane-cli is not installed"
for p in korvane korvane-postgresql korvane-mariadb; do ! is_installed "$p" || fail "installing korvane-cli installs $p"; done

example=/usr/share/doc/korvane-cli/examples/shop
mkdir "$work/run"
cp "$example/index.htms" "$work/run/"
sqlite3 "$work/run/shop.db" < "$example/shop.sql"
(cd "$work/run" && /usr/bin/korvane-cli index.htms index.html) || fail "the installed korvane-cli fails on the example"
cmp "$work/run/index.html" "$example/index.html" || fail "the installed korvane-cli makes a different page"
# Without korvane-postgresql, a connection URI is refused with the package to install.
printf '<!--\302\247opendb postgresql://ann:secret@/shop?host=%s as shop-->\r\n' "$work/nothing" > "$work/run/pg.htms"
(cd "$work/run" && /usr/bin/korvane-cli pg.htms pg.html 2> pg.log) && fail "the installed korvane-cli opens a server without its module"
grep -q 'install the package korvane-postgresql' "$work/run/pg.log" \
  || { cat "$work/run/pg.log"; fail "without the module, korvane-cli does not name korvane-postgresql"; }
# And a mysql:// or mariadb:// URI without korvane-mariadb, with the package to install.
for scheme in mysql mariadb; do
  printf '<!--\302\247opendb %s://ann:secret@localhost/shop?socket=%s as shop-->\r\n' "$scheme" "$work/nothing" > "$work/run/my-$scheme.htms"
  (cd "$work/run" && /usr/bin/korvane-cli "my-$scheme.htms" my.html 2> my.log) && fail "the installed korvane-cli opens a $scheme:// server without its module"
  grep -q 'install the package korvane-mariadb' "$work/run/my.log" \
    || { cat "$work/run/my.log"; fail "without the module, korvane-cli does not name korvane-mariadb for $scheme://"; }
done
echo "korvane-cli alone: runs the example, names korvane-postgresql and korvane-mariadb for connection URIs"

install "$(deb korvane)" "$(deb korvane-postgresql)" "$(deb korvane-mariadb)"
for p in "${packages[@]}"; do is_installed "$p" || fail "$p is not installed"; done
# A server that is not there: libpq's own reason shows that the module and libpq are loaded.
(cd "$work/run" && /usr/bin/korvane-cli pg.htms pg.html 2> pg.log) && fail "the installed korvane-cli opens a server that is not there"
grep -q 'connection to server on socket.*No such file or directory' "$work/run/pg.log" \
  || { cat "$work/run/pg.log"; fail "the installed korvane-cli does not load its PostgreSQL module"; }
! grep -q secret "$work/run/pg.log" || fail "the installed korvane-cli shows the password"
# The same for MariaDB: libmariadb's reason for a socket that is not there.
for scheme in mysql mariadb; do
  (cd "$work/run" && /usr/bin/korvane-cli "my-$scheme.htms" my.html 2> my.log) && fail "the installed korvane-cli opens a $scheme:// server that is not there"
  grep -q "Can't connect to local server through socket" "$work/run/my.log" \
    || { cat "$work/run/my.log"; fail "the installed korvane-cli does not load its MariaDB module for $scheme://"; }
  ! grep -q secret "$work/run/my.log" || fail "the installed korvane-cli shows the password"
done
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/korvane --version > "$work/version.txt" \
  || fail "the installed korvane --version fails without a display"
grep -qx "korvane $version" "$work/version.txt" || fail "korvane --version says $(cat "$work/version.txt")"
QT_QPA_PLATFORM=offscreen timeout 60 /usr/bin/korvane -platform offscreen --help > /dev/null 2> "$work/window.err" || fail "the installed korvane does not start"
if [ -f /usr/share/mime/globs2 ]; then
  grep -q ':text/x-korvane-script:\*\.htms' /usr/share/mime/globs2 || fail "the MIME database does not know .htms"
fi
echo "all four: the modules load, the window program starts"

remove_all || { cat "$work/remove.log"; fail "apt-get cannot remove the packages"; }
installed=""
! any_installed || fail "a package is still installed"
for path in /usr/bin/korvane /usr/bin/korvane-cli /usr/libexec/korvane /usr/share/korvane \
    /usr/share/doc/korvane /usr/share/doc/korvane-cli /usr/share/doc/korvane-postgresql /usr/share/doc/korvane-mariadb \
    "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/korvane"; do
  [ ! -e "$path" ] || fail "$path is left after removal"
done
if [ -f /usr/share/mime/globs2 ]; then
  ! grep -q 'text/x-korvane-script' /usr/share/mime/globs2 || fail "the MIME database keeps .htms after removal"
fi
echo "packages: ${packages[*]} $version install, run and are removed cleanly"
