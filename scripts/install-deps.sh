#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; does nothing when they
# are all present already, so it is safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev
  libsqlite3-dev sqlite3
  mdbtools-dev
)
# --test: what the tests need besides (with two common fonts besides DejaVu, on which the window
# tests fit the captions); --bench: the benchmark's peers (Debian's own python3 has the jinja2
# module); --shots: the screen, window manager and GTK theme of tools/screenshots.sh.
case "${1:-}" in
  --test) packages+=(desktop-file-utils appstream dpkg-dev file man-db fonts-liberation2 fonts-cantarell) ;;
  --bench) packages+=(python3 python3-jinja2 gettext-base time) ;;
  --shots) packages+=(xvfb xauth openbox qt6-gtk-platformtheme) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
