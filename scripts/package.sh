#!/usr/bin/env bash
# Builds the release preset with Debian's hardening flags and makes the .deb in build/release/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package
# Fortify, stack protector, full RELRO and BIND_NOW, as a Debian package build has them; -g is
# left in for the build tree, the package's programs are stripped.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1"; }
cmake --preset release >/dev/null \
  -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)"
cmake --build --preset release
rm -f build/release/korvane_*.deb
(cd build/release && cpack -G DEB > cpack.log) || { cat build/release/cpack.log; exit 1; }
deb=$(ls build/release/korvane_*.deb)
echo "Wrote $deb"
