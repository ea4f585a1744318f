#!/bin/bash
# Renders docs/screenshots/*.png at 1x and *@2x.png at 2x, each in an X
# server of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# A build folder of its own (build-screenshots/), so that the tests' build is left alone.
cmake --preset screenshots >/dev/null
cmake --build build-screenshots --target tessmir-screenshots
mkdir -p docs/screenshots
shoot() {
    local screen=$1 suffix=$2 scale=$3
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale XDG_CURRENT_DESKTOP=X-Generic \
        xvfb-run -a -s "-screen 0 ${screen}x24" build-screenshots/tools/screenshots/tessmir-screenshots docs/screenshots "$suffix"
}
shoot 1024x768 "" 1
shoot 2048x1536 "@2x" 2
