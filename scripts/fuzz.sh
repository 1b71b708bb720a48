#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for the given number of
# seconds (default 60), starting from a copy of its seed corpus in fuzz/corpus/ so that the
# repository's corpus does not grow. Exits non-zero on any finding and prints the crash file.
# Reproduce a finding with: build-fuzz/fuzz/<target> <crash file>
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case "$seconds" in
  '' | *[!0-9]*)
    echo "usage: $0 [seconds per fuzzer]" >&2
    exit 2
    ;;
esac

bash scripts/setup.sh clang-14 libclang-rt-14-dev llvm-14

jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVREL_BUILD_FUZZERS=ON -DTOVREL_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target optimizer_fuzz routine_fuzz

work=$(mktemp -d "${TMPDIR:-/tmp}/tovrel-fuzz.XXXXXX")
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:print_stacktrace=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

failed=0
for target in optimizer_fuzz routine_fuzz; do
  name=${target%_fuzz}
  mkdir -p "$work/$name/corpus" "$work/$name/findings"
  cp fuzz/corpus/"$name"/* "$work/$name/corpus/"
  echo "== $target for ${seconds}s (corpus and log in $work/$name)"
  status=0
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=1024 -timeout=20 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$work/$name/findings/" \
    "$work/$name/corpus" >"$work/$name/log" 2>&1 || status=$?
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units)' "$work/$name/log" || true
  findings=$(find "$work/$name/findings" -type f)
  if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
    failed=1
    echo "FINDING in $target (exit status $status):" >&2
    grep -E 'fuzz finding:|ERROR:|runtime error:|^SUMMARY:' "$work/$name/log" >&2 || true
    echo "-- the end of its log:" >&2
    tail -n 40 "$work/$name/log" >&2
    for file in $findings; do
      echo "crash file: $file  (reproduce: build-fuzz/fuzz/$target $file)" >&2
    done
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "fuzzing found problems; inputs kept in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "no findings"
