#!/usr/bin/env bash
# Configures Tovrel in build/ (Release) and builds the given targets, or everything.
# Arguments that start with -D are settings for CMake's configure step; build/ keeps them.
set -euo pipefail
cd "$(dirname "$0")/.."
settings=()
targets=()
for argument in "$@"; do
  case "$argument" in
    -D*) settings+=("$argument") ;;
    *) targets+=("$argument") ;;
  esac
done
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${settings[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build build -j"$(nproc)" --target "${targets[@]}"
else
  cmake --build build -j"$(nproc)"
fi
