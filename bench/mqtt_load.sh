#!/usr/bin/env bash
# Many headless servers on one MQTT broker: one mosquitto on loopback, SERVERS virtual matrices
# and as many `ostrel --server --mqtt` on them; COMMANDS switch commands go through the broker,
# spread over the servers, at RATE per second. Prints the time from a command's publication to
# its bytes at the matrix (median, p99), to its state reaching a subscriber, and whether any
# matrix lost, doubled or reordered a command (the exit status is 1 then).
#
#   bench/mqtt_load.sh [build-dir]         (default build/bench-release, configured as Release)
#   SERVERS=20 COMMANDS=10000 RATE=500 bench/mqtt_load.sh
#
# Needs mosquitto (Debian package mosquitto) and libmosquitto-dev to build the driver.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench-release}
command -v mosquitto >/dev/null || PATH=$PATH:/usr/sbin
command -v mosquitto >/dev/null || { echo "mosquitto is not installed (apt-get install mosquitto)" >&2; exit 2; }
if [[ ! -x $build/src/app/ostrel || ! -x $build/tools/virtual_matrix/ostrel-vmatrix || ! -x $build/bench/mqtt_load ]]; then
    if [[ ! -f $build/CMakeCache.txt ]]; then
        cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF \
            -DOSTREL_BUILD_BENCH=ON >/dev/null
    fi
    nice cmake --build "$build" --parallel 2 --target ostrel ostrel-vmatrix mqtt_load
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/mqtt_load" --ostrel "$build/src/app/ostrel" \
    --vmatrix "$build/tools/virtual_matrix/ostrel-vmatrix" --work "$work" \
    --servers "${SERVERS:-20}" --commands "${COMMANDS:-10000}" --rate "${RATE:-500}"
