#!/usr/bin/env bash
# The check for a change to the tests: the whole suite, run again and again
# (10 times unless told) in a fresh clone of this checkout's HEAD, as CI
# runs it, while every core is busy and the machine has the programs a
# user's desktop has (web browsers, a file manager, a chat program), which
# no test may reach unless it starts them on purpose. Stops at the first run
# that fails.
#   bash tools/test-under-load.sh [RUNS]
set -euo pipefail
runs=${1:-10}
cd "$(dirname "$0")/.."
bash tools/setup.sh --tests
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
wanted=(firefox-esr chromium pcmanfm pidgin stress-ng)
missing=()
for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

clone=$(mktemp -d)
# Some tests run the programs as users of their own, who must reach the build.
chmod 755 "$clone"
stress=
finish() {
    [ -z "$stress" ] || { kill "$stress" 2>/dev/null || true; wait "$stress" 2>/dev/null || true; }
    rm -rf "$clone"
}
trap finish EXIT
git clone -q . "$clone/tessmir"
stress-ng --cpu "$(nproc)" --quiet &
stress=$!
for ((run = 1; run <= runs; run++)); do
    echo "== loaded run $run of $runs"
    if ! bash "$clone/tessmir/tools/test.sh"; then
        echo "loaded run $run of $runs failed"
        exit 1
    fi
done
echo "all $runs loaded runs passed"
