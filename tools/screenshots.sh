#!/usr/bin/env bash
# Renders the main window (before, during and after a run, and with a message box up) and the
# About box under Xvfb, at scale 1 and at QT_SCALE_FACTOR=2, into a folder outside the repository.
# Usage: tools/screenshots.sh [OUTPUT_FOLDER]   (default /tmp/korvane-shots)
# Needs: xvfb, xauth, and the project's build dependencies.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-/tmp/korvane-shots}
build=${KORVANE_SHOTS_BUILD:-/tmp/korvane-shots-build}
case "$(realpath -m "$out")/" in
  "$repo"/*) echo "screenshots.sh: choose a folder outside the repository" >&2; exit 2 ;;
esac

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target korvane_screenshot_tour > /dev/null
tour=$build/tests/ui/korvane_screenshot_tour

for scale in 1 2; do
  folder=$out/scale-$scale
  rm -rf "$folder"
  mkdir -p "$folder"
  # A 96-DPI screen, so one pixel is 15 twips at scale 1.
  xvfb-run -a -s "-screen 0 1600x1000x24 -dpi 96" \
    env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$tour" "$folder"
  rm -rf "$folder/work"
done
echo "screenshots in $out"
