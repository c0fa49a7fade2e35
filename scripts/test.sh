#!/usr/bin/env bash
# Builds everything and runs the tests: once in the development build, once under AddressSanitizer
# and UndefinedBehaviorSanitizer; then the tests of whole runs and of the text code once more with
# the portable code that stands in for SSE2, which must give the same results.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
jobs=$(nproc)
for preset in dev asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
echo "== nosse2 build"
cmake --preset nosse2 >/dev/null
nosse2_tests=(tst_textcodec tst_line tst_linebytes tst_roads tst_interpreter tst_golden tst_faithful tst_language)
cmake --build --preset nosse2 -j "$jobs" --target korvane-cli korvane-jetreader "${nosse2_tests[@]}"
ctest --preset nosse2 -j "$jobs" -R "^($(IFS='|'; echo "${nosse2_tests[*]}"))\$"
