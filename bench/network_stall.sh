#!/usr/bin/env bash
# The longest event-loop stall while the network link's server does not answer
# (bench/network_stall.cpp), in a Release build it configures itself. Target: no gap between two
# ticks of a 1 ms timer longer than 20 ms.
#
#   bench/network_stall.sh [build-dir]        (default build/bench-release)
#   COMMANDS=5 bench/network_stall.sh
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench-release}
if [[ ! -x $build/bench/network_stall ]]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF \
        -DOSTREL_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" --target network_stall
fi
QT_LOGGING_RULES="ostrel.link.network.info=false" "$build/bench/network_stall" --commands "${COMMANDS:-3}"
