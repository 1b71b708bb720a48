#!/usr/bin/env bash
# Makes the README's pictures from the bundled sample: a crop of the original, the smoothed and
# the adjusted image side by side, and the label map; then the path from the photo alone, smoothed
# by tovrel-smooth and adjusted, side by side; and a crop adjusted at three values of sigma and
# of wtreg, labelled. Needs ImageMagick and a font for the labels, which it installs when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh imagemagick fonts-dejavu-core
bash scripts/build.sh tovrel tovrel-smooth
# ImageMagick's own programs by their Debian names, ahead of any other `convert` on the PATH.
convert=$(command -v convert-im6.q16 || command -v convert)
montage=$(command -v montage-im6.q16 || command -v montage)
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
mkdir -p out docs/figures
# PNGs without time stamps, so that a rerun leaves unchanged pictures byte for byte the same.
stable=(-define png:exclude-chunks=date,time)
./build/src/cli/tovrel samples/coffee/ori.png samples/coffee/smooth.png \
  out/coffee_adjusted.png out/coffee_levels.png
crop=200x130+190+60
"$convert" samples/coffee/ori.png samples/coffee/smooth.png out/coffee_adjusted.png \
  -crop "$crop" +repage -scale 200% -bordercolor white -border 4 +append \
  "${stable[@]}" docs/figures/coffee_crop.png
"$convert" out/coffee_levels.png -scale 50% "${stable[@]}" docs/figures/coffee_levels.png
./build/src/cli/tovrel-smooth samples/coffee/ori.png out/coffee_smoothed.png
./build/src/cli/tovrel samples/coffee/ori.png out/coffee_smoothed.png out/coffee_from_photo.png
"$convert" samples/coffee/ori.png out/coffee_smoothed.png out/coffee_from_photo.png \
  -crop 160x120+300+200 +repage -scale 150% -bordercolor white -border 4 +append \
  "${stable[@]}" docs/figures/coffee_photo_path.png

# Choosing sigma and wtreg: the cup's inner wall and the coffee's edge, sigma by row, wtreg by
# column, each labelled.
grid=()
for sigma in 1.5 3 5; do
  for wtreg in 1 4 16; do
    adjusted="out/coffee_sigma${sigma}_wtreg${wtreg}.png"
    ./build/src/cli/tovrel samples/coffee/ori.png samples/coffee/smooth.png "$adjusted" \
      out/coffee_levels_sigma${sigma}_wtreg${wtreg}.png "$sigma" "$wtreg"
    grid+=(-label "sigma $sigma, wtreg $wtreg" "$adjusted")
  done
done
"$montage" -font "$font" -pointsize 15 "${grid[@]}" -crop 140x100+215+22 +repage -scale 200% \
  -tile 3x3 -geometry +3+3 "${stable[@]}" docs/figures/choosing_sigma_wtreg.png
