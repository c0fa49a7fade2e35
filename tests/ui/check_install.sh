#!/usr/bin/env bash
# Checks the installed tree: `check_install.sh tree BUILD_DIR DESKTOP_ID SOURCE_DIR VERSION SHARED_DATA` installs into
# a temporary DESTDIR and checks every file of the desktop conventions. (The packages made from
# that tree by debian/ are checked by tests/package/check_deb.sh.)
set -euo pipefail
mode=$1 build=$2 id=$3 source=$4 version=$5 shared=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$mode" = tree ]; then
  DESTDIR="$work/root" cmake --install "$build" --prefix /usr > "$work/install.log"
  root=$work/root/usr
  for program in korvane korvane-cli; do
    [ -x "$root/bin/$program" ] || fail "bin/$program is not installed"
  done
  reader=$root/libexec/korvane/korvane-jetreader
  [ -x "$reader" ] || fail "the Jet reader program is not installed in libexec/korvane"
  # The installed programs find it from where they are installed, not from the build tree.
  jet=$shared/jet/testV1997.mdb
  if [ -f "$jet" ]; then
    mkdir -p "$work/site"
    printf '<!--\302\247opendb %s-->\r\n<!--\302\247foreachrec SELECT A FROM Table1 ORDER BY A-->\r\n$A$\r\n<!--\302\247nextrec-->\r\n' "$jet" > "$work/site/jet.htms"
    (cd "$work/site" && "$root/bin/korvane-cli" jet.htms jet.html) || fail "the installed korvane-cli cannot read a Jet file"
    [ "$(tr -d '\r' < "$work/site/jet.html")" = "$(printf 'a\nabcdefg')" ] || fail "the installed korvane-cli reads a Jet file wrongly"
  fi
  # The PostgreSQL module, in the private folder under the library folder; the installed
  # korvane-cli loads it (and libpq through it) from there: libpq's own reason shows that.
  module=$(find "$root"/lib -path '*/korvane/korvane-pg.so' -type f)
  [ -n "$module" ] || fail "the PostgreSQL module is not installed in lib/korvane"
  mkdir -p "$work/site"
  printf '<!--\302\247opendb postgresql://ann:secret@/shop?host=%s as shop-->\r\n' "$work/nothing" > "$work/site/pg.htms"
  (cd "$work/site" && "$root/bin/korvane-cli" pg.htms pg.html 2> pg.log) && fail "the installed korvane-cli opens a server that is not there"
  grep -q "Error opening databaseshop" "$work/site/pg.log" && grep -q 'connection to server on socket.*No such file or directory' "$work/site/pg.log" \
    || { cat "$work/site/pg.log"; fail "the installed korvane-cli does not load its PostgreSQL module"; }
  ! grep -q secret "$work/site/pg.log" || fail "the installed korvane-cli shows the password"
  desktop=$root/share/applications/$id.desktop
  [ -f "$desktop" ] || fail "no desktop entry $id.desktop"
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $id.desktop"
  grep -qx "Exec=korvane %f" "$desktop" || fail "the desktop entry does not start korvane with the file"
  grep -qx "MimeType=text/x-korvane-script;" "$desktop" || fail "the desktop entry does not open scripts"
  # The MIME type: built into a database of its own, it must match .htms and be a kind of text.
  mime=$root/share/mime/packages/$id.xml
  [ -f "$mime" ] || fail "no MIME type $id.xml"
  mkdir -p "$work/mime/packages"
  cp "$mime" "$work/mime/packages/"
  XDG_DATA_HOME=$work XDG_DATA_DIRS=$work update-mime-database "$work/mime" > "$work/mime.log" 2>&1 || { cat "$work/mime.log"; fail "update-mime-database rejects $id.xml"; }
  [ ! -s "$work/mime.log" ] || { cat "$work/mime.log"; fail "update-mime-database warns about $id.xml"; }
  grep -q ":text/x-korvane-script:\*\.htms" "$work/mime/globs2" || fail "the MIME type does not match *.htms"
  grep -qx "text/x-korvane-script text/plain" "$work/mime/subclasses" || fail "the MIME type is no kind of text/plain"
  grep -qx "Icon=$id" "$desktop" || fail "the desktop entry does not name the icon $id"
  # The window program tells the desktop which entry it belongs to.
  grep -qa "$id" "$root/bin/korvane" || fail "korvane does not set the desktop file name $id"
  [ -f "$root/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"
  for size in 16 32 48 64 128 256; do
    png=$root/share/icons/hicolor/${size}x${size}/apps/$id.png
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    width=$(od -An -tu1 -j16 -N4 "$png" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
    [ "$width" = "$size" ] || fail "the ${size}x${size} icon is $width pixels wide"
  done
  metainfo=$root/share/metainfo/$id.metainfo.xml
  [ -f "$metainfo" ] || fail "no metainfo"
  appstreamcli validate --no-net "$metainfo" > "$work/appstream.log" || { cat "$work/appstream.log"; fail "appstreamcli rejects the metainfo"; }
  for page in korvane.1 korvane-cli.1 korvane-script.5; do
    man=$root/share/man/man${page##*.}/$page.gz
    [ -f "$man" ] || fail "no man page $page.gz"
    gzip -t "$man" || fail "man page $page.gz is no gzip file"
    zcat "$man" | head -1 | grep -qF "\"korvane $version\"" || fail "man page $page does not name version $version"
    if command -v man > /dev/null; then
      warnings=$(MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null || true)
      [ -z "$warnings" ] || fail "man page $page: $warnings"
      lexgrog "$man" > /dev/null || fail "man page $page: lexgrog finds no NAME line"
      twice=$(zcat "$man" | grep '^\.SH' | sort | uniq -d)
      [ -z "$twice" ] || fail "man page $page has a section twice: $twice"
    fi
  done
  cmp -s "$root/share/korvane/KORVANE.hlp" "$build/doc/KORVANE.hlp" || fail "the help is not installed"
  doc=$root/share/doc/korvane-cli
  [ -f "$root/share/bash-completion/completions/korvane-cli" ] || fail "no bash completion"
  [ -f "$root/share/zsh/vendor-completions/_korvane-cli" ] || fail "no zsh completion"
  for file in vim/vimfiles/ftdetect/korvane.vim vim/vimfiles/syntax/korvane.vim \
      org.kde.syntax-highlighting/syntax/korvane.xml korvane/vscode/language-configuration.json \
      korvane/vscode/syntaxes/korvane.tmLanguage.json; do
    [ -f "$root/share/$file" ] || fail "share/$file is not installed"
  done
  grep -qF "\"version\": \"$version\"" "$root/share/korvane/vscode/package.json" || fail "the VS Code extension is not version $version"
  # The README names only what the package installs: no folder of the source tree, and every
  # picture it shows is there.
  [ -f "$doc/README.md" ] || fail "the README is not installed"
  ! grep -nE '(^|[ `(])(scripts|tests|bench|fuzz|src)/' "$doc/README.md" || fail "the installed README names files of the source tree"
  ! grep -n '<!-- *\(if\|endif\)' "$doc/README.md" || fail "the installed README holds the marks of the source"
  for picture in $(grep -oE '\]\([^)]+\.png\)' "$doc/README.md" | sed 's/^](//; s/)$//'); do
    [ -f "$doc/$picture" ] || fail "the README shows $picture, which is not installed"
  done
  # The version and the date of the release are those of debian/changelog's first entry.
  changelog_date=$(date -u -d "$(dpkg-parsechangelog -l "$source/debian/changelog" -S Date)" +%F)
  [ "$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)" = "$version" ] || fail "the build's version $version is not debian/changelog's"
  grep -qF "<release version=\"$version\" date=\"$changelog_date\">" "$metainfo" || fail "the metainfo's release is not $version of $changelog_date"
  echo "install tree: all files present and valid"
else
  fail "unknown mode $mode"
fi
