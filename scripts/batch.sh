#!/usr/bin/env bash
# Runs tovrel on every pair in a folder, several at a time.
#
# Usage: scripts/batch.sh IN_DIR OUT_DIR [JOBS]
#
# A pair is an original NAME.EXT and its smoothed version NAME.smooth.EXT side by side in IN_DIR
# (not in subfolders); the original may have another extension (NAME.jpg beside
# NAME.smooth.png) when it is the only NAME.* image. The adjusted image goes to OUT_DIR/NAME.png.
# Pairs that would write the same file (NAME.png and NAME.smooth.png beside NAME.jpg and
# NAME.smooth.jpg) are refused by name, and so are a smoothed file without an original and
# originals without a smoothed version. JOBS runs at once (default: the number of processors).
# Names may hold spaces and other odd characters. The tool is $TOVREL if set, else `tovrel` from
# PATH, else this tree's build/src/cli/tovrel. Exits 1 when any pair failed or was refused, with
# the tool's own messages or a line naming the files; a TERM or INT signal stops the runs too.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 IN_DIR OUT_DIR [JOBS]" >&2
  exit 2
fi
in_dir=${1%/}
out_dir=${2%/}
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

refused=0
refuse() {
  echo "batch: $*" >&2
  refused=$((refused + 1))
}

# The images the tool reads, for telling originals from other files.
is_image() {
  case "${1##*.}" in
    [Bb][Mm][Pp] | [Dd][Ii][Bb] | [Jj][Pp][Ee][Gg] | [Jj][Pp][Gg] | [Jj][Pp][Ee] | [Jj][Pp]2 | \
      [Pp][Nn][Gg] | [Ww][Ee][Bb][Pp] | [Pp][Bb][Mm] | [Pp][Gg][Mm] | [Pp][Pp][Mm] | \
      [Pp][Xx][Mm] | [Pp][Nn][Mm] | [Pp][Ff][Mm] | [Ss][Rr] | [Rr][Aa][Ss] | [Tt][Ii][Ff][Ff] | \
      [Tt][Ii][Ff] | [Ee][Xx][Rr] | [Hh][Dd][Rr] | [Pp][Ii][Cc]) return 0 ;;
  esac
  return 1
}

# Sort the folder's files into smoothed files and originals, these by their NAME.
declare -A original_count original_first original_list is_original used
smoothed=()
while IFS= read -r -d '' path; do
  file=${path##*/}
  name=${file%.smooth.*}
  if [ "$name" != "$file" ] && [ -n "$name" ] && [ -n "${file##*.smooth.}" ]; then
    smoothed+=("$file")
  elif is_image "$file"; then
    stem=${file%.*}
    original_count[$stem]=$((${original_count[$stem]:-0} + 1))
    original_first[$stem]=${original_first[$stem]:-$file}
    original_list[$stem]="${original_list[$stem]:+${original_list[$stem]}, }'$in_dir/$file'"
    is_original[$file]=1
  fi
done < <(find "$in_dir" -mindepth 1 -maxdepth 1 -type f -printf '%f\0' | sort -z)

# Each smoothed file with its original: the same extension first, else the only NAME.* image.
declare -A pair_original pair_count
names=()
for file in "${smoothed[@]}"; do
  name=${file%.smooth.*}
  same=$name.${file##*.smooth.}
  if [ -n "${is_original[$same]:-}" ]; then
    original=$same
  elif [ "${original_count[$name]:-0}" -eq 1 ]; then
    original=${original_first[$name]}
  elif [ "${original_count[$name]:-0}" -eq 0 ]; then
    refuse "no original beside '$in_dir/$file' (looked for $name.*)"
    continue
  else
    refuse "several originals for '$in_dir/$file': ${original_list[$name]}; keep one"
    for other in "${!is_original[@]}"; do
      [ "${other%.*}" != "$name" ] || used[$other]=1
    done
    continue
  fi
  used[$original]=1
  pair_count[$name]=$((${pair_count[$name]:-0} + 1))
  pair_original[$file]=$original
  names+=("$file")
done

# Pairs of the same NAME would write the same file: none of them runs. The rest go to the runs
# as OriImg, SmoothImg and OutImg, each name ended by a NUL.
list=$(mktemp)
trap 'rm -f "$list"' EXIT
for file in "${names[@]}"; do
  name=${file%.smooth.*}
  if [ "${pair_count[$name]}" -gt 1 ]; then
    refuse "'$in_dir/$file' and $((pair_count[$name] - 1)) other pair(s) named '$name' would all" \
      "write '$out_dir/$name.png'; rename all but one"
    continue
  fi
  printf '%s\0' "$in_dir/${pair_original[$file]}" "$in_dir/$file" "$out_dir/$name.png" >>"$list"
done
for file in "${!is_original[@]}"; do
  [ -n "${used[$file]:-}" ] || refuse "unpaired original '$in_dir/$file': no smoothed version beside it"
done

# The runs get a process group of their own, so that stopping this script stops them all.
status=0
runs=
stop() {
  if [ -n "$runs" ]; then
    kill "-$1" -- "-$runs" 2>/dev/null || true
    wait "$runs" || true
  fi
  exit "$2"
}
trap 'stop TERM 143' TERM
trap 'stop INT 130' INT
set -m
xargs -0 -r -n3 -P"$jobs" -a "$list" "$tool" &
runs=$!
set +m
wait "$runs" || status=$?
trap - TERM INT

if [ "$status" -ne 0 ] || [ "$refused" -ne 0 ]; then
  echo "batch: some pairs failed or were refused (see the messages above)" >&2
  exit 1
fi
