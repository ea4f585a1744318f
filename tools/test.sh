#!/usr/bin/env bash
# Sets up, builds and runs every test; CTest's summary closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh --tests
# The dev preset: build/, the folder of this script and tools/start.sh alone.
cmake --preset dev
cmake --build build
cd build
ctest --output-on-failure --timeout 300 -j "$(nproc)"
