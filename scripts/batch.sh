#!/usr/bin/env bash
# Runs tovrel on every pair in a folder, several at a time.
#
# Usage: scripts/batch.sh IN_DIR OUT_DIR [JOBS]
#
# A pair is NAME.EXT (the original) and NAME.smooth.EXT (its smoothed version) side by side in
# IN_DIR (not in subfolders); the adjusted image goes to OUT_DIR/NAME.png. JOBS runs at once
# (default: the number of processors). Names may hold spaces and other odd characters. The tool
# is $TOVREL if set, else `tovrel` from PATH, else this tree's build/src/cli/tovrel.
# Exits 1 when any pair failed; the tool's own messages say which and why.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 IN_DIR OUT_DIR [JOBS]" >&2
  exit 2
fi
in_dir=$1
out_dir=$2
jobs=${3:-$(nproc)}
case "$jobs" in
  '' | *[!0-9]* | 0) echo "batch: JOBS must be a positive whole number, not '$jobs'" >&2; exit 2 ;;
esac
[ -d "$in_dir" ] || { echo "batch: '$in_dir' is not a folder" >&2; exit 2; }

tool=${TOVREL:-}
if [ -z "$tool" ]; then
  tool=$(command -v tovrel || true)
fi
if [ -z "$tool" ]; then
  tool="$(cd "$(dirname "$0")/.." && pwd)/build/src/cli/tovrel"
fi
[ -x "$tool" ] || { echo "batch: no tovrel found (tried \$TOVREL, PATH, $tool)" >&2; exit 2; }
mkdir -p "$out_dir"

status=0
# The inner script is quoted for the inner shell, which gets the tool, OUT_DIR and one file.
# shellcheck disable=SC2016
find "$in_dir" -mindepth 1 -maxdepth 1 -type f -name '*.smooth.*' -print0 |
  xargs -0 -r -P"$jobs" -n1 sh -c '
    tool=$1 out_dir=$2 smooth=$3
    file=${smooth##*/}
    name=${file%.smooth.*}
    ori=${smooth%/*}/$name.${file##*.smooth.}
    if [ ! -f "$ori" ]; then
      echo "batch: no original beside '\''$smooth'\'' (looked for '\''$ori'\'')" >&2
      exit 1
    fi
    exec "$tool" "$ori" "$smooth" "$out_dir/$name.png"
  ' sh "$tool" "$out_dir" || status=$?

if [ "$status" -ne 0 ]; then
  echo "batch: some pairs failed (see the messages above)" >&2
  exit 1
fi
