#!/usr/bin/env bash
# The smoother's benchmark: runs tovrel-smooth on the photo of every pair in ../shared/data/pairs
# (or the folder given) and compares its result with the pair's smooth.png, made by a float64 port
# of the published method with the same weights. Per pair: seconds (wall and CPU, on one thread),
# CPU seconds per megapixel, peak resident memory in bytes per pixel (the whole process, shared
# libraries included), and the share of samples within 1 level, mean and largest difference.
# Targets: 99% within 1 level and a mean of at most 0.25 on every pair; 3 s per megapixel and
# 100 bytes per pixel, the last two judged from 1 MP up, where the process's own baseline is small.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --python time
bash scripts/build.sh tovrel-smooth
pairs="${1:-../shared/data/pairs}"
[ -d "$pairs" ] || { echo "smooth_bench: no pairs folder '$pairs'" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf '%-26s %10s %7s %7s %7s %6s %6s %8s %6s %4s\n' pair size wall_s cpu_s s/MP B/px \
  MB within1 mean max
failed=0
for folder in "$pairs"/*/; do
  name=$(basename "$folder")
  [ -f "$folder/ori.png" ] && [ -f "$folder/smooth.png" ] || continue
  /usr/bin/time -f '%e %U %S %M' -o "$tmp/time" \
    ./build/src/cli/tovrel-smooth "$folder/ori.png" "$tmp/$name.png"
  read -r wall user system kib < "$tmp/time"
  line=$(/usr/bin/python3 - "$folder/smooth.png" "$tmp/$name.png" "$wall" "$user" "$system" "$kib" <<'PY'
import sys
import cv2
import numpy as np
reference = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED).astype(np.int16)
ours = cv2.imread(sys.argv[2], cv2.IMREAD_UNCHANGED).astype(np.int16)
wall, user, system, kib = map(float, sys.argv[3:])
difference = np.abs(reference - ours)
pixels = reference.shape[0] * reference.shape[1]
megapixels = pixels / 1e6
cpu = user + system
within = (difference <= 1).mean()
mean = difference.mean()
per_mp = cpu / megapixels
per_px = kib * 1024 / pixels
faithful = within >= 0.99 and mean <= 0.25
fast = megapixels < 1 or (per_mp <= 3.0 and per_px <= 100)
size = f"{reference.shape[1]}x{reference.shape[0]}"
print(f"{size:>10} {wall:7.2f} {cpu:7.2f} {per_mp:7.2f} {per_px:6.0f} {kib / 1024:6.0f} "
      f"{within * 100:7.3f}% {mean:6.3f} {difference.max():4d}"
      + ("" if faithful and fast else "  MISSED"))
PY
)
  printf '%-26s %s\n' "$name" "$line"
  case "$line" in *MISSED*) failed=1 ;; esac
done
[ "$failed" = 0 ] && echo "smooth_bench: every target met" || echo "smooth_bench: a target was missed"
exit "$failed"
