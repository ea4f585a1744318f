#!/usr/bin/env bash
# Builds and runs every benchmark and prints each figure against its floor.
#   bash bench/run.sh           the full run: 40 pairs of start-ups, 10 of
#                               web pages, Google Benchmark's repetitions,
#                               about seven minutes
#   bash bench/run.sh --quick   one pair and short runs: only shows that
#                               everything builds and runs (CI)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# A build folder of its own (build-bench/), so that the tests' build is left alone.
cmake --preset bench >/dev/null
cmake --build build-bench

pairs=10
startup_pairs=40
# Repetitions of the program and of its floor are interleaved at random, so
# that drift on a shared machine falls on both alike.
install_flags=(--benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
    --benchmark_report_aggregates_only=true)
if [ "${1:-}" = --quick ]; then
    pairs=1
    startup_pairs=1
    install_flags=(--benchmark_min_time=0.01)
fi

# Everything the programs write goes into a folder of this run's own, which
# goes with it: some are ended by a signal or by FirstPaint, and leave what a
# killed run leaves.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime" "$scratch/tmp"
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime TMPDIR=$scratch/tmp
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME

echo "$(date -u +%F) on $(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"

# The five cores least busy over half a second: the X server gets one, the
# programs whose start-up is timed the next, so that neither waits for the
# other's core and both sides of a pair run where the other did. The
# importer checks its pack on four threads while it starts: it and the
# Tessmir runs it is compared with get four cores, the second to the fifth.
least_busy_cores() {
    local before after
    before=$(grep '^cpu[0-9]' /proc/stat)
    sleep 0.5
    after=$(grep '^cpu[0-9]' /proc/stat)
    paste <(echo "$before") <(echo "$after") | awk '{
        n = NF / 2; busy = 0; total = 0
        for (i = 2; i <= n; i++) { d = $(i + n) - $i; total += d; if (i != 5 && i != 6) busy += d }
        print busy / (total ? total : 1), substr($1, 4) }' | sort -n | head -5 | awk '{ print $2 }' | xargs
}
read -r server_core program_core core3 core4 core5 < <(least_busy_cores)
# (On a machine of fewer cores, those there are.)
importer_cores=$(echo $program_core ${core3:-} ${core4:-} ${core5:-} | tr ' ' ',')
echo "X server on core $server_core, timed programs on core $program_core, the importer on $importer_cores"
bench=build-bench/bench
# The engine runs as its caller; as root, its sandbox cannot be on.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
export XDG_CURRENT_DESKTOP=X-Generic
# A desktop has a session bus. Without one, every start that looks for a
# screen reader would launch a bus through the X server (dbus-launch), tens
# of milliseconds on both sides of each pair that no user waits for.
QT_QPA_PLATFORM=xcb dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" bash -c "
    set -e
    # This X server is the one xvfb-run started beside this shell.
    taskset -apc $server_core \$(pgrep -P \$PPID -x Xvfb) >/dev/null
    taskset -c $program_core $bench/tessmir-bench-startup $startup_pairs build-bench/app/tessmir $bench/tessmir-bench-reference $bench/libtessmir_bench_firstpaint.so \
        $importer_cores build-bench/librarywindow/tessmir-import resources/packs/A.eip resources/packs/F.cfc
    $bench/tessmir-bench-librarywindow $pairs build-bench/app/tessmir build-bench/librarywindow/tessmir-import \
        $bench/libtessmir_bench_firstpaint.so resources/packs/*.eip resources/packs/*.cfc
    $bench/tessmir-bench-picker $pairs build-bench/app/tessmir build-bench/librarywindow/tessmir-import \
        $bench/libtessmir_bench_firstpaint.so $bench/libtessmir_bench_pickerpaint.so resources/packs/*.eip resources/packs/*.cfc
    $bench/tessmir-bench-firstpage $pairs $bench/tessmir-bench-page-tessmir $bench/tessmir-bench-page-bare
    $bench/tessmir-bench-pagememory
" 2> >(grep -v '^\[\|initialized from a plugin\|Failed to set fd limit' >&2)
# Pinned to two cores of its own: the click and its floor each start an
# opener, which runs beside the program on the second core.
QT_QPA_PLATFORM=offscreen taskset -c 2,3 $bench/tessmir-bench-install "${install_flags[@]}" 2>/dev/null
# The importer checks faces on four threads: it and its floor get the same
# four cores, the machine's last.
last=$(($(nproc) - 1))
taskset -c $((last - 3))-$last $bench/tessmir-bench-import $((pairs * 2 + 5)) 2>/dev/null
$bench/tessmir-bench-jpeg "${install_flags[@]}" 2>/dev/null
QT_QPA_PLATFORM=offscreen $bench/tessmir-bench-library "${install_flags[@]}" 2>/dev/null
QT_QPA_PLATFORM=offscreen $bench/tessmir-bench-chatsmenu "${install_flags[@]}" 2>/dev/null
