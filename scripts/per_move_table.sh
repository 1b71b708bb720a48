#!/usr/bin/env bash
# Per move of each named case (a pair of ../shared/data/pairs, whole photo): this build's time on
# one thread, the baseline's, the classic's from ../shared/data/classic/CASE.tsv and the method
# the move solver ran, with per-cycle and whole totals (scripts/per_move_table.py); then a row
# per case of where the time goes (also in OUT/summary.md).
#
#   bash scripts/per_move_table.sh CASE...
#
# This build and the baseline run at the same time, each pinned to a core of its own; their raw
# outputs stay in OUT. Settings (environment):
#   BASE_BUILD  the baseline's build with its benchmarks (../base/build)
#   BUILD       this build (build)
#   MAIN_CORE, BASE_CORE  the cores (0, and 1 where there is a second)
#   REPEAT      labellings per run, each move's best time kept (1)
#   OUT         where the raw outputs go (build/per_move)
#   TARGETS     speed-ups over the baseline to work out ("1.5 2")
set -euo pipefail
cd "$(dirname "$0")/.."
BASE_BUILD=${BASE_BUILD:-../base/build}
BUILD=${BUILD:-build}
MAIN_CORE=${MAIN_CORE:-0}
BASE_CORE=${BASE_CORE:-$(( $(nproc) > 1 ? 1 : 0 ))}
REPEAT=${REPEAT:-1}
OUT=${OUT:-build/per_move}
TARGETS=${TARGETS:-1.5 2}
CLASSIC=../shared/data/classic

[ $# -gt 0 ] || { sed -n '2,16p' "$0"; exit 2; }
mkdir -p "$OUT"
for case in "$@"; do
  [ -f "$CLASSIC/$case.tsv" ] || { echo "no $CLASSIC/$case.tsv" >&2; exit 1; }
  ours="$OUT/$case.ours.tsv"
  base="$OUT/$case.base.md"
  echo "## $case: taskset -c $MAIN_CORE $BUILD/bench/move_bench moves $case 0 $REPEAT;" \
    "taskset -c $BASE_CORE $BASE_BUILD/bench/move_bench record $case 0 $OUT 0 $REPEAT"
  taskset -c "$MAIN_CORE" "$BUILD/bench/move_bench" moves "$case" 0 "$REPEAT" >"$ours" &
  main_pid=$!
  taskset -c "$BASE_CORE" "$BASE_BUILD/bench/move_bench" record "$case" 0 "$OUT" 0 "$REPEAT" \
    >"$base"
  wait "$main_pid"
  # shellcheck disable=SC2086  # TARGETS is a list
  python3 scripts/per_move_table.py "$ours" "$base" "$CLASSIC/$case.tsv" $TARGETS \
    | tee "$OUT/$case.md"
  echo
done
# shellcheck disable=SC2086
{
  python3 scripts/per_move_table.py --row ${TARGETS%% *}
  for case in "$@"; do
    python3 scripts/per_move_table.py --row "$OUT/$case.ours.tsv" "$OUT/$case.base.md" \
      "$CLASSIC/$case.tsv" $TARGETS
  done
} | tee "$OUT/summary.md"
