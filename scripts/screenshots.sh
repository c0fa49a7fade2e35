#!/usr/bin/env bash
# Renders the main window (before, during and after a run, with a message box up, with the third
# box of a run and its way out, and the closing box of the messages not shown), the About box and
# the help under Xvfb, at scale 1 and at QT_SCALE_FACTOR=2, with GNOME's default font (Cantarell
# 11) and a 14 pt desktop font, into a folder outside the repository.
# Each pass runs on a screen of its own under the Openbox window manager, so that the windows get
# frames and the focus moves as on a desktop; the dark passes show the same on GTK's dark
# Adwaita theme (through Qt's GTK platform theme).
# Usage: scripts/screenshots.sh [OUTPUT_FOLDER]   (default /tmp/korvane-shots)
#        scripts/screenshots.sh --docs   (the README's pictures: docs/window.png, docs/example-page.png)
# Needs: xvfb, xauth, openbox, qt6-gtk-platformtheme, fonts-cantarell (installed by
# scripts/install-deps.sh --shots), and the project's build dependencies.
# KORVANE_SHOTS_JOBS limits the parallel jobs of the build (default: one for each processor).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-/tmp/korvane-shots}
build=${KORVANE_SHOTS_BUILD:-/tmp/korvane-shots-build}

# The README's pictures: the window after a run of the bundled example, and the page it made;
# shrunk losslessly by optipng when it is installed.
if [ "${1:-}" = --docs ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$build" --target korvane_docs_shots > /dev/null
  # A short folder name, since the window shows it.
  work=/tmp/korvane-shop
  rm -rf "$work"
  mkdir "$work"
  trap 'rm -rf "$work"' EXIT
  cp "$repo/examples/shop/index.htms" "$work/"
  sqlite3 "$work/shop.db" < "$repo/examples/shop/shop.sql"
  mkdir -p "$repo/docs"
  xvfb-run -a -s "-screen 0 1000x800x24 -dpi 96" \
    env QT_QPA_PLATFORM=xcb "$build/tests/ui/korvane_docs_shots" "$repo/docs" "$work" "$repo/examples/shop/index.html"
  # The window's run names the script by its whole path; the rest of its page is the bundled one.
  diff <(grep -v '^<p>Made by' "$work/index.html") <(grep -v '^<p>Made by' "$repo/examples/shop/index.html") \
    || { echo "screenshots.sh: the window's run made another page" >&2; exit 1; }
  if command -v optipng > /dev/null; then
    optipng -quiet -o5 -strip all "$repo/docs/window.png" "$repo/docs/example-page.png"
  fi
  exit 0
fi
case "$(realpath -m "$out")/" in
  "$repo"/*) echo "screenshots.sh: choose a folder outside the repository" >&2; exit 2 ;;
esac
bash "$repo/scripts/install-deps.sh" --shots

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target korvane_screenshot_tour -j "${KORVANE_SHOTS_JOBS:-$(nproc)}" > /dev/null
tour=$build/tests/ui/korvane_screenshot_tour

# shots FOLDER SCALE [VARIABLE=VALUE...]: one run of the tour into $out/FOLDER.
shots() {
  local folder=$out/$1 scale=$2
  shift 2
  rm -rf "$folder"
  mkdir -p "$folder"
  # A 96-DPI screen, so one pixel is 15 twips at scale 1.
  xvfb-run -a -s "-screen 0 1600x1000x24 -dpi 96" \
    env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" "$@" \
    bash -c 'openbox & wm=$!; sleep 1; "$0" "$1"; status=$?; kill $wm; exit $status' "$tour" "$folder"
  rm -rf "$folder/work"
}

for points in 11 14; do
  for scale in 1 2; do
    shots "light-cantarell$points-scale-$scale" "$scale" KORVANE_SHOTS_FONT="Cantarell,$points"
    shots "dark-cantarell$points-scale-$scale" "$scale" KORVANE_SHOTS_FONT="Cantarell,$points" \
      QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark
  done
done
echo "screenshots in $out"
