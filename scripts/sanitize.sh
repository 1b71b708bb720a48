#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs
# the whole test suite there. Any sanitizer report fails the run.
# Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVREL_SANITIZE=ON \
  -DTOVREL_BUILD_TESTS=ON "$@" >/dev/null
cmake --build build-asan -j"$jobs"

# Every sanitizer error exits with status 86, which no test expects of the tool. AddressSanitizer
# and LeakSanitizer reports also go to files, so that one in a run of the tool that a test
# started still fails this script even if the test let it pass. Leak checking covers OpenCV's
# allocations too (it is not instrumented, but its mallocs are intercepted); none of them leak,
# so nothing is suppressed.
reports="$PWD/build-asan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:exitcode=86:log_path=$reports/asan:print_stacktrace=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:exitcode=86:print_stacktrace=1"
status=0
ctest --test-dir build-asan --output-on-failure -j"$jobs" || status=$?

if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "== sanitizer report $report" >&2
    cat "$report" >&2
  done
  exit 1
fi
exit "$status"
