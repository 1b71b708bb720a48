#!/usr/bin/env bash
# Runs the EXAMPLES of a manual page: each .EX ... .EE block of that section, as shell text, in a
# fresh folder that holds the bundled sample under the names the examples use. Fails when a
# block fails, changes no file there, or when the section has no block at all.
#
#   man_examples.sh PAGE SAMPLE_DIR PROGRAM=PATH...
#
# PROGRAM=PATH makes the built PATH the command PROGRAM for the examples, as an installed
# program would be. The folder holds ori.png and smooth.png (the sample pair), photo.jpg (the
# sample's photo: the tools read images by their content, whatever the name), and in/ with the
# pair as coffee.png and coffee.smooth.png.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 PAGE SAMPLE_DIR PROGRAM=PATH..." >&2; exit 2; }
page=$1 sample=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/run" "$work/run/in"
for program in "$@"; do
  name=${program%%=*} target=$(realpath "${program#*=}")
  if [ -x "$target" ]; then
    ln -s "$target" "$work/bin/$name"
  else  # a script not marked executable, as the build's launchers: run through its #! line
    interpreter=$(sed -n '1s/^#!//p' "$target")
    [ -n "$interpreter" ] || { echo "$target is neither a program nor a script" >&2; exit 2; }
    printf '#!/bin/sh\nexec %s %q "$@"\n' "$interpreter" "$target" >"$work/bin/$name"
    chmod +x "$work/bin/$name"
  fi
done
cp "$sample/ori.png" "$sample/smooth.png" "$work/run/"
cp "$sample/ori.png" "$work/run/photo.jpg"
cp "$sample/ori.png" "$work/run/in/coffee.png"
cp "$sample/smooth.png" "$work/run/in/coffee.smooth.png"

# The blocks of the EXAMPLES section, one file each, with roff's escapes turned back into text.
awk -v dir="$work" '
  /^\.SH/ { examples = ($0 ~ /^\.SH +"?EXAMPLES"?$/); next }
  examples && /^\.EX/ { block = sprintf("%s/example_%02d.sh", dir, ++count); next }
  examples && /^\.EE/ { block = ""; next }
  block != "" { print > block }
' "$page"
sed -i -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' -e 's/\\&//g' -e 's/\\e/\\/g' \
  "$work"/example_*.sh 2>/dev/null || true
blocks=("$work"/example_*.sh)
[ -e "${blocks[0]}" ] || { echo "FAIL: $page has no example between .EX and .EE" >&2; exit 1; }

files() { find "$work/run" -type f -printf '%P %T@ %s\n' | sort; }
failed=0
for block in "${blocks[@]}"; do
  before=$(files)
  echo "== $(basename "$page"), $(basename "$block" .sh):"
  sed 's/^/   /' "$block"
  if ! (cd "$work/run" && PATH="$work/bin:$PATH" bash -euo pipefail "$block"); then
    echo "FAIL: this example exits with an error" >&2
    failed=1
  elif [ "$(files)" = "$before" ]; then
    echo "FAIL: this example changes no file" >&2
    failed=1
  fi
done
exit "$failed"
