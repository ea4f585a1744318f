#!/usr/bin/env bash
# Sets up, builds and starts Tessmir.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja
cmake --build build
exec ./build/app/tessmir "$@"
