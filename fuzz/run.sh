#!/usr/bin/env bash
# Runs one fuzz target for a given time: fuzz/run.sh TARGET SECONDS [extra libFuzzer options].
# Builds the fuzz preset first. New inputs go to BUILD/corpus/TARGET, findings to
# BUILD/corpus/TARGET-findings (BUILD is build/fuzz, or KORVANE_FUZZ_BUILD); the committed seeds
# under fuzz/seeds/ and the shared Jet files (the build's KORVANE_SHARED_DATA, or KORVANE_JET_DIR)
# start the corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD # every path below is absolute: a whole run changes the current folder
target=${1:?usage: fuzz/run.sh TARGET SECONDS}
seconds=${2:?usage: fuzz/run.sh TARGET SECONDS}
shift 2
build=${KORVANE_FUZZ_BUILD:-$root/build/fuzz}
if [[ -z ${KORVANE_FUZZ_NO_BUILD:-} ]]; then
  cmake --preset fuzz -B "$build" >/dev/null
  cmake --build "$build" --target "$target"
fi
name=${target#fuzz_}
corpus=$build/corpus/$name
findings=$build/corpus/$name-findings
mkdir -p "$corpus" "$findings"
seeds=()
[[ -d fuzz/seeds/$name ]] && seeds+=("$root/fuzz/seeds/$name")
options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1
         -artifact_prefix="$findings/")
case $name in
  jet|jetread)
    # The shared Jet files are the seeds; they stay where they are (read, never copied here).
    shared=$(sed -n 's/^KORVANE_SHARED_DATA:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
    jetdir=$(realpath -m "${KORVANE_JET_DIR:-${shared:-$root/../shared/data}/jet}")
    [[ -d $jetdir ]] && seeds+=("$jetdir")
    options+=(-max_len=600000 -timeout=30)
    # In process, libmdb's own crashes and endless loops end the run; -fork goes on past them
    # (each is kept under findings, to be told from a fault of ours).
    [[ $name == jetread ]] && options+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -close_fd_mask=3) ;;
  run) options+=(-max_len=4096 -dict="$root/fuzz/script.dict") ;;
  *) options+=(-max_len=4096 -dict="$root/fuzz/script.dict") ;;
esac
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LC_ALL=C.UTF-8
exec "$build/fuzz/$target" "${options[@]}" "$@" "$corpus" "${seeds[@]}"
