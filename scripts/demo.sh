#!/usr/bin/env bash
# Installs what is missing, builds the tool and runs it on the bundled sample pair.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh tovrel
mkdir -p out
./build/src/cli/tovrel samples/coffee/ori.png samples/coffee/smooth.png \
  out/coffee_adjusted.png out/coffee_levels.png
echo "Wrote out/coffee_adjusted.png (the adjusted image) and out/coffee_levels.png (the level map)"
