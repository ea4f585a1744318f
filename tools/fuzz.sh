#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (default 60 s) on a copy of its seeds in tests/fuzz/. A crash, a slow input
# (over 2 s for one input), a leak or a sanitizer report fails the run.
#   bash tools/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash tools/setup.sh
cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target tessmir-fuzz-jpeg tessmir-fuzz-lookup tessmir-fuzz-pack tessmir-fuzz-index

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in jpeg lookup pack index; do
    mkdir "$work/$target"
    cp tests/fuzz/$target/* "$work/$target/"
    if ! QT_QPA_PLATFORM=offscreen build-fuzz/fuzz/tessmir-fuzz-$target -max_total_time="$seconds" -timeout=2 \
            -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" "$work/$target" \
            >"$work/$target.log" 2>&1; then
        tail -40 "$work/$target.log"
        echo "fuzzing $target failed; the input is in $(ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* 2>/dev/null)"
        exit 1
    fi
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$target.log" | grep -o '[0-9]*$')
    echo "fuzzed $target: $runs executions in $seconds s, no crash, hang or leak"
done
