#!/usr/bin/env bash
# Makes the README's pictures from the bundled sample: a crop of the original, the smoothed and
# the adjusted image side by side, and the label map; then the path from the photo alone, smoothed
# by tovrel-smooth and adjusted, side by side. Needs ImageMagick's convert.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh imagemagick
bash scripts/build.sh tovrel tovrel-smooth
mkdir -p out docs/figures
./build/src/cli/tovrel samples/coffee/ori.png samples/coffee/smooth.png \
  out/coffee_adjusted.png out/coffee_levels.png
crop=200x130+190+60
convert samples/coffee/ori.png samples/coffee/smooth.png out/coffee_adjusted.png \
  -crop "$crop" +repage -scale 200% -bordercolor white -border 4 +append \
  docs/figures/coffee_crop.png
convert out/coffee_levels.png -scale 50% docs/figures/coffee_levels.png
./build/src/cli/tovrel-smooth samples/coffee/ori.png out/coffee_smoothed.png
./build/src/cli/tovrel samples/coffee/ori.png out/coffee_smoothed.png out/coffee_from_photo.png
convert samples/coffee/ori.png out/coffee_smoothed.png out/coffee_from_photo.png \
  -crop 160x120+300+200 +repage -scale 150% -bordercolor white -border 4 +append \
  docs/figures/coffee_photo_path.png
