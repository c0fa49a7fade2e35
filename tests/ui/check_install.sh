#!/usr/bin/env bash
# Checks the installed tree: `check_install.sh tree BUILD_DIR DESKTOP_ID SOURCE_DIR` installs into
# a temporary DESTDIR and checks every file of the desktop conventions; `check_install.sh deb ...`
# builds the .deb and checks its contents and its filled-in dependencies.
set -euo pipefail
mode=$1 build=$2 id=$3 source=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$mode" = tree ]; then
  DESTDIR="$work/root" cmake --install "$build" --prefix /usr > "$work/install.log"
  root=$work/root/usr
  for program in korvane korvane-cli; do
    [ -x "$root/bin/$program" ] || fail "bin/$program is not installed"
  done
  desktop=$root/share/applications/$id.desktop
  [ -f "$desktop" ] || fail "no desktop entry $id.desktop"
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $id.desktop"
  grep -qx "Exec=korvane" "$desktop" || fail "the desktop entry does not start korvane"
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
  for page in korvane korvane-cli; do
    man=$root/share/man/man1/$page.1.gz
    [ -f "$man" ] || fail "no man page $page.1.gz"
    gzip -t "$man" || fail "man page $page.1.gz is no gzip file"
    if command -v man > /dev/null; then
      warnings=$(MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null || true)
      [ -z "$warnings" ] || fail "man page $page: $warnings"
    fi
  done
  cmp -s "$root/share/korvane/KORVANE.hlp" "$source/data/help/KORVANE.hlp" || fail "the help is not installed"
  echo "install tree: all files present and valid"
elif [ "$mode" = deb ]; then
  (cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack failed"; }
  deb=$(ls "$work"/out/*.deb)
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  case "$depends" in *libqt6widgets6*) ;; *) fail "the package's dependencies are not filled in" ;; esac
  contents=$(dpkg-deb -c "$deb")
  for path in ./usr/bin/korvane ./usr/bin/korvane-cli "./usr/share/applications/$id.desktop" \
      "./usr/share/metainfo/$id.metainfo.xml" ./usr/share/korvane/KORVANE.hlp ./usr/share/man/man1/korvane.1.gz; do
    grep -q " $path\$" <<< "$contents" || fail "the package lacks $path"
  done
  echo "package: $(basename "$deb")"
else
  fail "unknown mode $mode"
fi
