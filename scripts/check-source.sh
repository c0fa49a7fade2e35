#!/usr/bin/env bash
# Checks of the source that the build does not make: every C and C++ file is as clang-format
# leaves it (the project's .clang-format), and no include leaves its folder by a relative path
# (a layer's headers are reached through the layer's name, so that the boundaries stay visible),
# and no units of src/ include each other, directly or through others (include-cycles.awk).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
status=0
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "FAIL: the files above are not formatted: run clang-format -i on them" >&2
  status=1
fi
if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"\.\./' "${files[@]}"; then
  echo "FAIL: the includes above leave their folder by a relative path; include the layer's header by its name" >&2
  status=1
fi
mapfile -t units < <(git ls-files 'src/*.c' 'src/*.cpp' 'src/*.h')
if ! { printf '%s\n' "${units[@]}" ''; grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${units[@]}"; } \
  | awk -f scripts/include-cycles.awk; then
  echo "FAIL: the units above include each other; move a declaration or declare a class ahead" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "source checks: ${#files[@]} files formatted, no relative includes out of a folder, no include cycles"
exit "$status"
