#!/usr/bin/env bash
# Builds the benchmark in build/ and runs it; arguments go to tovrel_bench (--only, --repeat,
# --check, --data). Needs the photographs of ../shared/data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTOVREL_BUILD_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)" --target tovrel_bench move_bench
./build/bench/tovrel_bench "$@"
