#!/usr/bin/env bash
# The browser panel's figures in a Release build: tap to bytes on the terminal, a status reply
# to 50 WebSocket listeners, and the page load to a drawn grid in headless Chromium (16x16 and
# 128x128). Needs chromium, chromium-driver and python3-selenium (scripts/deps.sh).
#
#   bench/web_bench.sh [build-dir]      (default build/bench-release)
#   TAPS=2000 CLIENTS=50 ROUNDS=100 LOADS=20 bench/web_bench.sh
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench-release}
if [[ ! -x $build/src/app/ostrel ]]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF \
        -DOSTREL_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" --target ostrel
fi
exec /usr/bin/python3 "$here/bench/web_load.py" "$build/src/app/ostrel" --taps "${TAPS:-1000}" \
    --clients "${CLIENTS:-50}" --rounds "${ROUNDS:-50}" --loads "${LOADS:-10}"
