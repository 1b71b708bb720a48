#!/usr/bin/env bash
# Builds the tool and tovrel-smooth without sanitizers in build-valgrind/ (optimised, with debug
# information) and runs each once under valgrind memcheck on the tiny test pair. Any memory error, or a definite
# leak, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh valgrind

jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2
cmake -S . -B build-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVREL_BUILD_TESTS=OFF \
  -DTOVREL_SANITIZE=OFF >/dev/null
cmake --build build-valgrind -j"$jobs" --target tovrel tovrel-smooth

out=$(mktemp -d "${TMPDIR:-/tmp}/tovrel-valgrind.XXXXXX")
trap 'rm -rf "$out"' EXIT
memcheck=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full
          --errors-for-leak-kinds=definite --show-leak-kinds=definite --track-origins=yes
          --num-callers=30)
"${memcheck[@]}" build-valgrind/src/cli/tovrel tests/data/tiny/ori.png tests/data/tiny/smooth.png \
  "$out/adjusted.png" "$out/levels.png"
"${memcheck[@]}" build-valgrind/src/cli/tovrel-smooth tests/data/tiny/ori.png "$out/smoothed.png"
test -s "$out/adjusted.png" && test -s "$out/levels.png" && test -s "$out/smoothed.png"
echo "valgrind: no memory errors and no definite leaks"
