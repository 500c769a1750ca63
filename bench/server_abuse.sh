#!/usr/bin/env bash
# The headless control server under abuse (bench/server_abuse.cpp): 40 silent clients from
# 127.0.0.2 that reconnect at once while a normal client on 127.0.0.3 makes requests, then a
# burst of 1000 connect-and-close clients. Targets: the normal client's 95th percentile within
# 100 ms, and no burst connect of a second or more.
#
#   bench/server_abuse.sh [build-dir]        (default build/bench-release)
#   REQUESTS=200 SILENT=40 BURST=1000 PORT=24720 SERVER_ARGS="--max-per-address 4" bench/server_abuse.sh
#
# SERVER_ARGS are added to `ostrel --server` (leave it empty for a build without those options).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench-release}
port=${PORT:-24720}
if [[ ! -x $build/src/app/ostrel || ! -x $build/bench/server_abuse ]]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF \
        -DOSTREL_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" --target ostrel server_abuse
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Pelmora"
# COM1 of the server's own settings profile is the pseudo-terminal; its log goes to a file.
server_cmd="printf '[ports]\\nCOM1=%s\\n[General]\\n' {PTY} > '$work/Pelmora/Korvane.conf' && \
XDG_CONFIG_HOME='$work' OSTREL_SERVER_PORT=$port exec '$build/src/app/ostrel' --server --device COM1 \
${SERVER_ARGS:-} 2>'$work/server.log'"
"$build/bench/server_abuse" --port "$port" --silent "${SILENT:-40}" --requests "${REQUESTS:-200}" \
    --burst "${BURST:-1000}" -- "$server_cmd"
