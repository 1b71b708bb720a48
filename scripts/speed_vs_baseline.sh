#!/usr/bin/env bash
# Times whole runs of the tool, the baseline build's and ours, in turns on the same pairs, and
# prints a Markdown table with the speed-up and the estimated speed-up over the classic solver.
#
#   scripts/speed_vs_baseline.sh BASE_BUILD_DIR [CASE...]
#
# BASE_BUILD_DIR is the build folder of the baseline (3e9754d), holding src/cli/tovrel. CASEs
# are folders of ../shared/data/pairs (default: every large_real_*). Settings by environment:
#   RUNS=N        runs per command and round (hyperfine -r N; default 3), after one warm-up;
#   ROUNDS=N      hyperfine calls per case (default 1), the commands' order reversed every other
#                 one; the times are the medians over every run of every round;
#   THREADS=LIST  TOVREL_THREADS for our runs, e.g. "1 2" (default 1), one row each.
# Classic times from another machine are no divisor here (../shared/data/classic/README.md says
# why): the estimate is R x (baseline / ours), R = classic / 3e9754d from that README's table.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ]; then
  echo "usage: $0 BASE_BUILD_DIR [CASE...]" >&2
  exit 2
fi
base=$(realpath "$1")/src/cli/tovrel
shift
data=$(realpath ../shared/data)
runs=${RUNS:-3}
rounds=${ROUNDS:-1}
read -r -a threads <<<"${THREADS:-1}"
[ -x "$base" ] || { echo "no baseline tool at $base" >&2; exit 2; }

if ! command -v hyperfine >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "hyperfine is missing: sudo apt-get update && sudo apt-get install -y hyperfine" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends hyperfine
fi
bash scripts/build.sh tovrel >/dev/null
ours=$(realpath build/src/cli/tovrel)

cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
  for dir in "$data"/pairs/large_real_*/; do cases+=("$(basename "$dir")"); done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Processor: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores;" \
  "wall-clock medians of $((runs * rounds)) runs per command (hyperfine -N -w 1 -r $runs," \
  "$rounds round(s))"
echo
echo "| case | size | threads | baseline s | ours s | speed-up | over the classic, estimated |"
echo "|---|---|---|---|---|---|---|"
for name in "${cases[@]}"; do
  pair=$data/pairs/$name
  [ -f "$pair/ori.png" ] || { echo "| $name | no such pair |"; continue; }
  # Each command writes files of its own; the JSON of each round goes to the parser below.
  commands=("env -u TOVREL_THREADS $base $pair/ori.png $pair/smooth.png $work/b.png $work/bl.png")
  for t in "${threads[@]}"; do
    commands+=("env TOVREL_THREADS=$t $ours $pair/ori.png $pair/smooth.png $work/o$t.png $work/ol$t.png")
  done
  for ((round = 0; round < rounds; ++round)); do
    ordered=("${commands[@]}")
    if ((round % 2 == 1)); then
      ordered=()
      for ((i = ${#commands[@]} - 1; i >= 0; --i)); do ordered+=("${commands[i]}"); done
    fi
    hyperfine -N -w 1 -r "$runs" --style none --export-json "$work/$round.json" "${ordered[@]}" \
      >/dev/null
  done
  python3 - "$name" "$data/classic/README.md" "$pair/ori.png" "$work" "$rounds" \
    "${threads[@]}" <<'EOF'
import json, statistics, struct, sys

name, readme, png, work, rounds, threads = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], \
    int(sys.argv[5]), sys.argv[6:]

# R = classic / 3e9754d from the README's table of whole runs, by its header's columns.
r = None
columns = None
for line in open(readme):
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    if "classic s" in cells and "3e9754d s" in cells:
        columns = cells
    elif columns and len(cells) == len(columns) and cells[0] == name:
        r = float(cells[columns.index("classic s")]) / float(cells[columns.index("3e9754d s")])
        break

times = {}
for round in range(rounds):
    for result in json.load(open(f"{work}/{round}.json"))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
median = {command: statistics.median(t) for command, t in times.items()}
base = next(m for command, m in median.items() if command.startswith("env -u"))

with open(png, "rb") as f:
    width, height = struct.unpack(">II", f.read(24)[16:24])
for t in threads:
    ours = next(m for command, m in median.items() if command.startswith(f"env TOVREL_THREADS={t} "))
    classic = f"{r * base / ours:.1f}x (R {r:.2f})" if r else "- (no R)"
    print(f"| {name} | {width}×{height} | {t} | {base:.2f} | {ours:.2f} | {base / ours:.2f}x | {classic} |")
EOF
done
