#!/usr/bin/env bash
# Sets up, builds and starts Tessmir.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# The dev preset: build/, shared with tools/test.sh and built alike.
cmake --preset dev
cmake --build build
exec ./build/app/tessmir "$@"
