#!/usr/bin/env bash
# The smoother's benchmark: runs tovrel-smooth on the photo of every pair in ../shared/data/pairs
# (or the folder given) and compares its result with the pair's smooth.png, made by a float64 port
# of the published method with the same weights; then on crops of large_real_life whose sides are
# awkward for Fourier transforms (1999x1001, 2003x1009: primes), which have no reference.
# Per size: seconds (wall and processor), processor seconds per megapixel, the same for a crop of
# the photo to an efficient size of about the same area (each side cut to the nearest length with
# no prime factor above 5) and the ratio of the two per megapixel, peak resident memory in bytes
# per pixel (the whole process, shared libraries included), and the largest difference from the
# reference in levels.
# Targets: no difference at all on every pair; one thread (processor time at most wall time);
# from 0.25 MP up, at most 3 processor seconds per megapixel and at most 1.5 times the efficient
# size's; from 1 MP up, where the process's own baseline is small, at most 100 bytes per pixel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --python time
bash scripts/build.sh tovrel-smooth
pairs="${1:-../shared/data/pairs}"
[ -d "$pairs" ] || { echo "smooth_bench: no pairs folder '$pairs'" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Crops: ori.png of the folder named $1 cut to $2 x $3 pixels (top left), written to $4.
crop() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
import cv2
image = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)
width, height = int(sys.argv[2]), int(sys.argv[3])
assert image.shape[1] >= width and image.shape[0] >= height, "crop larger than the photo"
cv2.imwrite(sys.argv[4], image[:height, :width])
PY
}

# The largest length up to $1 with no prime factor above 5.
efficient() {
  local n=$1 m
  while :; do
    m=$n
    for p in 2 3 5; do while [ $((m % p)) -eq 0 ]; do m=$((m / p)); done; done
    [ "$m" -eq 1 ] && { echo "$n"; return; }
    n=$((n - 1))
  done
}

# Runs tovrel-smooth on $1 writing $2; prints wall, processor seconds and peak KiB.
run() {
  /usr/bin/time -f '%e %U %S %M' -o "$tmp/time" ./build/src/cli/tovrel-smooth "$1" "$2"
  read -r wall user system kib < "$tmp/time"
  echo "$wall $(awk "BEGIN { print $user + $system }") $kib"
}

# The image's width and height.
size_of() {
  /usr/bin/python3 -c 'import sys, cv2; i = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)
print(i.shape[1], i.shape[0])' "$1"
}

inputs=()
for folder in "$pairs"/*/; do
  [ -f "$folder/ori.png" ] && [ -f "$folder/smooth.png" ] && inputs+=("$folder")
done
if [ -f "$pairs/large_real_life/ori.png" ]; then
  for extra in 1999x1001 2003x1009; do
    mkdir -p "$tmp/crop_$extra"
    crop "$pairs/large_real_life/ori.png" "${extra%x*}" "${extra#*x}" "$tmp/crop_$extra/ori.png"
    inputs+=("$tmp/crop_$extra/")
  done
fi

printf '%-26s %9s %7s %7s %6s %9s %6s %5s %4s %6s %4s\n' size/pair size wall_s cpu_s s/MP \
  efficient s/MP ratio B/px MB max
failed=0
for folder in "${inputs[@]}"; do
  name=$(basename "$folder")
  read -r width height < <(size_of "$folder/ori.png")
  read -r wall cpu kib < <(run "$folder/ori.png" "$tmp/$name.png")
  ew=$(efficient "$width")
  eh=$(efficient "$height")
  if [ "$ew" = "$width" ] && [ "$eh" = "$height" ]; then
    ecpu=$cpu
  else
    crop "$folder/ori.png" "$ew" "$eh" "$tmp/efficient.png"
    read -r _ ecpu _ < <(run "$tmp/efficient.png" "$tmp/efficient_out.png")
  fi
  reference="$folder/smooth.png"
  [ -f "$reference" ] || reference=-
  line=$(/usr/bin/python3 - "$reference" "$tmp/$name.png" "$width" "$height" "$wall" "$cpu" \
    "$kib" "$ew" "$eh" "$ecpu" <<'PY'
import sys
import cv2
import numpy as np
reference_path, ours_path = sys.argv[1:3]
width, height = int(sys.argv[3]), int(sys.argv[4])
wall, cpu, kib = map(float, sys.argv[5:8])
ew, eh = int(sys.argv[8]), int(sys.argv[9])
ecpu = float(sys.argv[10])
ours = cv2.imread(ours_path, cv2.IMREAD_UNCHANGED).astype(np.int16)
largest = "-"
identical = True
if reference_path != "-":
    reference = cv2.imread(reference_path, cv2.IMREAD_UNCHANGED).astype(np.int16)
    largest = int(np.abs(reference - ours).max())
    identical = largest == 0
megapixels = width * height / 1e6
per_mp = cpu / megapixels
efficient_per_mp = ecpu / (ew * eh / 1e6)
ratio = per_mp / efficient_per_mp
per_px = kib * 1024 / (width * height)
one_thread = cpu <= wall * 1.02 + 0.02
fast = megapixels < 0.25 or (per_mp <= 3.0 and ratio <= 1.5)
lean = megapixels < 1 or per_px <= 100
print(f"{f'{width}x{height}':>9} {wall:7.2f} {cpu:7.2f} {per_mp:6.2f} {f'{ew}x{eh}':>9} "
      f"{efficient_per_mp:6.2f} {ratio:5.2f} {per_px:4.0f} {kib / 1024:6.0f} {largest:>4}"
      + ("" if identical and one_thread and fast and lean else "  MISSED"))
PY
)
  printf '%-26s %s\n' "$name" "$line"
  case "$line" in *MISSED*) failed=1 ;; esac
done
[ "$failed" = 0 ] && echo "smooth_bench: every target met" || echo "smooth_bench: a target was missed"
exit "$failed"
