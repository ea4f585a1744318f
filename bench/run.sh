#!/usr/bin/env bash
# Builds and runs every benchmark and prints each figure against its floor.
#   bash bench/run.sh           the full run: 10 pairs, Google Benchmark's
#                               repetitions, about five minutes
#   bash bench/run.sh --quick   one pair and short runs: only shows that
#                               everything builds and runs (CI)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DTESSMIR_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build

pairs=10
# Repetitions of the program and of its floor are interleaved at random, so
# that drift on a shared machine falls on both alike.
install_flags=(--benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
    --benchmark_report_aggregates_only=true)
if [ "${1:-}" = --quick ]; then
    pairs=1
    install_flags=(--benchmark_min_time=0.01)
fi

echo "$(date -u +%F) on $(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
bench=build/bench
# The engine runs as its caller; as root, its sandbox cannot be on.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
export XDG_CURRENT_DESKTOP=X-Generic
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" bash -c "
    set -e
    $bench/tessmir-bench-startup $pairs build/app/tessmir $bench/tessmir-bench-reference $bench/libtessmir_bench_firstpaint.so \
        build/importer/tessmir-import resources/packs/A.eip resources/packs/F.cfc
    $bench/tessmir-bench-library $pairs build/app/tessmir build/importer/tessmir-import \
        $bench/libtessmir_bench_firstpaint.so resources/packs/*.eip resources/packs/*.cfc
    $bench/tessmir-bench-firstpage $pairs $bench/tessmir-bench-page-tessmir $bench/tessmir-bench-page-bare
    $bench/tessmir-bench-pagememory
" 2> >(grep -v '^\[\|XDG_RUNTIME_DIR\|initialized from a plugin' >&2)
QT_QPA_PLATFORM=offscreen $bench/tessmir-bench-install "${install_flags[@]}" 2>/dev/null
QT_QPA_PLATFORM=offscreen $bench/tessmir-bench-import "${install_flags[@]}" 2>/dev/null
