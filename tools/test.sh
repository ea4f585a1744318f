#!/usr/bin/env bash
# Sets up, builds and runs every test; CTest's summary closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh --tests
cmake -S . -B build -G Ninja -DTESSMIR_BUILD_TESTS=ON
cmake --build build
cd build
ctest --output-on-failure --timeout 300 -j "$(nproc)"
