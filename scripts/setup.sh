#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tovrel needs, when any is missing.
# As root it runs apt-get itself; otherwise it prints the command to run.
# Usage: scripts/setup.sh [--python] [PACKAGE...]: --python adds what the Python module, its tests
# and tovrel-batch need, and GNU parallel, whose recipe in docs/batches.md the tests run.
set -euo pipefail

packages=(g++ cmake make pkg-config libopencv-dev libgtest-dev googletest)
for argument in "$@"; do
  if [ "$argument" = --python ]; then
    packages+=(python3-dev pybind11-dev python3-numpy python3-opencv python3-pytest python3-dask
               python3-distributed parallel)
  else
    packages+=("$argument")
  fi
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
