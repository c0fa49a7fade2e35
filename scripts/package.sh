#!/usr/bin/env bash
# Builds the Debian source package and the binary packages (korvane-cli, korvane,
# korvane-postgresql, korvane-mariadb and their debug symbols) with dpkg-buildpackage from
# debian/, and leaves
# them in build/deb/ (or in the folder given). The build runs on a copy of the work tree's files
# (those git tracks or would track, as they are now) under that folder, so the work tree stays
# clean and nothing is written beside it.
# Usage: scripts/package.sh [OUT_DIR]    (KORVANE_JOBS: parallel jobs, default all processors)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package
out=$(realpath -m "${1:-build/deb}")
version=$(dpkg-parsechangelog -S Version)
work=$out/work
rm -rf "$work"
mkdir -p "$work/korvane-$version"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
  if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
done | tar --null -T - -cf - | tar -xf - -C "$work/korvane-$version"
# The source tarball keeps the files' modes: the same ones whatever the umask of the checkout.
chmod -R u+rwX,go+rX,go-w "$work/korvane-$version"
export DEB_BUILD_OPTIONS="parallel=${KORVANE_JOBS:-$(nproc)}${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}"
(cd "$work/korvane-$version" && dpkg-buildpackage -us -uc > "$work/build.log" 2>&1) \
  || { tail -n 60 "$work/build.log"; echo "package.sh: dpkg-buildpackage failed (log: $work/build.log)" >&2; exit 1; }
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.dsc "$out"/*.tar.* "$out"/*.changes "$out"/*.buildinfo
for file in "$work"/*; do
  [ -f "$file" ] && [ "$file" != "$work/build.log" ] && cp -p "$file" "$out/"
done
mv "$work/build.log" "$out/build.log"
rm -rf "$work"
ls "$out"/*.deb | sed 's/^/Wrote /'
