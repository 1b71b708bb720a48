#!/usr/bin/env bash
# Installs what is missing, builds everything (the Python module too, for Debian's python3) and
# runs every test: the C++ suites and, through CTest, the Python module's and tovrel-batch's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --python
bash scripts/build.sh -DTOVREL_BUILD_PYTHON=ON -DPython_EXECUTABLE=/usr/bin/python3
ctest --test-dir build --output-on-failure -j"$(nproc)"
