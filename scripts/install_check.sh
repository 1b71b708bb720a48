#!/usr/bin/env bash
# Installs a build of Tovrel into a temporary prefix and uses it from outside the tree: a separate
# CMake project (tests/install/consumer) finds the package and links Tovrel::core, and the
# installed tool runs on the sample pair. When the build has the Python module, its package is
# installed under a temporary root too and used from outside the tree: it must give the installed
# tool's result. Everything temporary is removed afterwards.
#
# Usage: scripts/install_check.sh [BUILD_DIR]    (default: build/, as made by scripts/build.sh)
# Exits 0 and prints "install check passed" last, or exits 1 with "install check FAILED: ...".
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
tmp=""

fail() {
  echo "install check FAILED: $*" >&2
  exit 1
}

cleanup() {
  if [ -n "$tmp" ]; then rm -rf "$tmp"; fi
}
trap cleanup EXIT

# Runs a step quietly; on failure shows its output and stops.
step() {
  local what=$1
  shift
  echo "-- $what"
  if ! "$@" >"$tmp/step.log" 2>&1; then
    cat "$tmp/step.log" >&2
    fail "$what"
  fi
}

build=${1:-$repo/build}
[ -f "$build/CMakeCache.txt" ] ||
  fail "'$build' is not a configured build directory (run: bash scripts/build.sh)"
build=$(cd "$build" && pwd)

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tovrel-install-check.XXXXXX")
prefix="$tmp/prefix"

# The consumer uses the same compiler, and the same sanitizers when the libraries carry them.
consumer_args=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
               -DCMAKE_BUILD_TYPE=Release)
compiler=$(cache_value CMAKE_CXX_COMPILER)
if [ -n "$compiler" ]; then consumer_args+=(-DCMAKE_CXX_COMPILER="$compiler"); fi
case "$(cache_value TOVREL_SANITIZE)" in
  ON | on | TRUE | true | 1)
    consumer_args+=(-DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer"
                    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined")
    ;;
esac

step "installing $build into a temporary prefix" cmake --install "$build" --prefix "$prefix"

for file in bin/tovrel bin/tovrel-smooth include/tovrel/tovrel.h share/man/man1/tovrel.1 \
  share/man/man1/tovrel-smooth.1; do
  [ -f "$prefix/$file" ] || fail "the install lacks $file"
done
config=$(find "$prefix" -path '*/cmake/Tovrel/TovrelConfig.cmake' | head -n 1)
[ -n "$config" ] || fail "the install lacks the CMake package (TovrelConfig.cmake)"
# Nothing else: the public header, the two libraries, the package files, the two programs and
# their manuals.
extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | grep -Ev \
  '^(bin/tovrel(-smooth)?|include/tovrel/tovrel\.h|share/man/man1/tovrel(-smooth)?\.1|lib[^/]*/libtovrel_(core|graphcut)\.a|lib[^/]*/cmake/Tovrel/Tovrel[A-Za-z-]*\.cmake)$' || true)
[ -z "$extra" ] || fail "the install holds more than it should: $extra"
# The tool carries only the max-flow that runs, none of the reference or experimental ones.
if command -v nm >/dev/null 2>&1; then
  lab=$(nm -C "$prefix/bin/tovrel" | grep -E 'tovrel::(ReferenceMaxflow|SearchTreeMaxflow|TunedHandover)\b' || true)
  [ -z "$lab" ] || fail "the installed tool carries reference or experimental solvers: $lab"
fi

if command -v man >/dev/null 2>&1; then
  echo "-- rendering the installed manual page"
  for page in tovrel tovrel-smooth; do
    warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "the manual page $page.1 renders with warnings: $warnings"
  done
fi

# The C++ example of docs/library.md is the consumer's example.cpp, which is built and run below.
readme_example=$(awk '/^```cpp$/ { inside = 1; next } inside && /^```$/ { exit } inside' \
  "$repo/docs/library.md")
[ "$readme_example" = "$(cat "$repo/tests/install/consumer/example.cpp")" ] ||
  fail "the C++ example of docs/library.md is not tests/install/consumer/example.cpp word for word"

step "configuring the consumer project against the install" \
  cmake -S "$repo/tests/install/consumer" -B "$tmp/consumer" "${consumer_args[@]}"
found=$(sed -n 's/^Tovrel_DIR:PATH=//p' "$tmp/consumer/CMakeCache.txt")
[ "$found" = "$(dirname "$config")" ] ||
  fail "the consumer found Tovrel in '$found' instead of the temporary install"
step "building the consumer" cmake --build "$tmp/consumer"

step "running the installed tovrel-smooth on samples/coffee" \
  "$prefix/bin/tovrel-smooth" "$repo/samples/coffee/ori.png" "$tmp/smoothed.png"
[ -s "$tmp/smoothed.png" ] || fail "the installed tovrel-smooth wrote no image"

ori="$repo/samples/coffee/ori.png"
smooth="$repo/samples/coffee/smooth.png"
step "running the installed tool on samples/coffee" \
  "$prefix/bin/tovrel" "$ori" "$smooth" "$tmp/adjusted.png" "$tmp/levels.png"
if [ ! -s "$tmp/adjusted.png" ] || [ ! -s "$tmp/levels.png" ]; then
  fail "the installed tool wrote no images"
fi

step "running the consumer on a synthetic pair" "$tmp/consumer/tovrel_consumer"
mkdir "$tmp/example"
cp "$ori" "$tmp/example/ori.png"
cp "$smooth" "$tmp/example/smooth.png"
step "running the documented example" env -C "$tmp/example" "$tmp/consumer/tovrel_consumer" --example
cmp -s "$tmp/example/adjusted.png" "$tmp/adjusted.png" ||
  fail "the documented example did not give the tool's result"
step "running the consumer on samples/coffee, against the tool's result" \
  "$tmp/consumer/tovrel_consumer" "$ori" "$smooth" "$tmp/adjusted.png"

if [ "$(cache_value TOVREL_BUILD_PYTHON)" = ON ]; then
  # A plain install leaves the Python package out: it goes to the interpreter's own folders.
  if grep -q '/_tovrel\.' "$build/install_manifest.txt"; then
    fail "a plain install also installed the Python package"
  fi
  python=$(cache_value Python_EXECUTABLE)
  # The default prefix puts the package where the interpreter keeps locally installed packages.
  root="$tmp/root"
  site=$root$("$python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
  step "installing the Python package under a temporary root" \
    env DESTDIR="$root" cmake --install "$build" --component python --prefix /usr/local
  [ -x "$root/usr/local/bin/tovrel-batch" ] || fail "the Python install lacks bin/tovrel-batch"
  [ -f "$site/tovrel/__init__.py" ] || fail "the Python package is not in $site"
  step "importing the installed package outside the tree, against the tool's result" \
    env -C "$tmp" PYTHONPATH="$site" "$python" -c '
import sys, cv2, numpy, tovrel
assert tovrel.__file__.startswith(sys.argv[1]), tovrel.__file__
ori, smooth, adjusted = (cv2.imread(path, cv2.IMREAD_UNCHANGED) for path in sys.argv[2:])
assert numpy.array_equal(tovrel.select_blur_levels(ori, smooth)[0], adjusted)' \
    "$site" "$ori" "$smooth" "$tmp/adjusted.png"
  step "running the installed tovrel-batch" \
    env PYTHONPATH="$site" "$root/usr/local/bin/tovrel-batch" --help
  page="$root/usr/local/share/man/man1/tovrel-batch.1"
  [ -f "$page" ] || fail "the Python install lacks the manual page tovrel-batch.1"
  if command -v man >/dev/null 2>&1; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "tovrel-batch.1 renders with warnings: $warnings"
  fi

  # Any other prefix gets everything under it, the package in its lib/pythonX.Y/site-packages.
  user="$tmp/user"
  step "installing the Python package into another prefix" \
    cmake --install "$build" --component python --prefix "$user"
  outside=$(grep -v "^$user/" "$build/install_manifest_python.txt" || true)
  [ -z "$outside" ] || fail "an install into $user also wrote: $outside"
  user_site=$("$python" -c 'import sys, sysconfig
print(sysconfig.get_path("platlib", "posix_prefix", vars={"base": sys.argv[1], "platbase": sys.argv[1]}))' "$user")
  step "running tovrel-batch from the other prefix" \
    env PYTHONPATH="$user_site" "$user/bin/tovrel-batch" --help
fi
echo "install check passed"
