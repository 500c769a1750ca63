#!/usr/bin/env bash
# The control server (`ostrel --server`) against ser2net on the same stream: one TCP connection
# per request, CLIENTS concurrent clients, REQUESTS distinct framed requests, each to a fresh
# pseudo-terminal standing in for the matrix. Prints both throughputs, their ratio, and the
# median and 99th-percentile time from connect to the request's bytes on the terminal.
#
#   bench/server_vs_ser2net.sh [build-dir]       (default build/bench-release)
#   REQUESTS=20000 CLIENTS=10 ROUNDS=2 PORT=24710 SIZE=64 bench/server_vs_ser2net.sh
#
# SIZE fixes the length of every request in bytes (at least 7); unset, they are 15 to 47 bytes.
# INTERVAL_US paces each client to one request per interval at most (INTERVAL_US=5000 with ten
# clients offers 2000 requests/s to every server), so latencies are compared at the same load;
# unset, every client sends its next request as soon as the previous one is on the terminal,
# and the faster server gets the more concurrent load.
#
# PORT and PORT+1 should lie outside the ephemeral range (32768-60999 on Linux): the load's own
# client sockets could hold them otherwise. Needs ser2net (Debian package ser2net, 4.x). The build directory is configured as a Release
# build and the two targets are built when missing.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench-release}
requests=${REQUESTS:-20000}
clients=${CLIENTS:-10}
rounds=${ROUNDS:-2}
port=${PORT:-24710}
size_option=()
[[ -n ${SIZE:-} ]] && size_option=(--size "$SIZE")
[[ -n ${INTERVAL_US:-} ]] && size_option+=(--interval-us "$INTERVAL_US")

command -v ser2net >/dev/null || { echo "ser2net is not installed (apt-get install ser2net)" >&2; exit 2; }
if [[ ! -x $build/src/app/ostrel || ! -x $build/bench/server_load ]]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF \
        -DOSTREL_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" --target ostrel server_load
fi
ostrel=$build/src/app/ostrel
load=$build/bench/server_load

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ostrel/Pelmora"

# The headless server reads COM1 from its settings store; the load client substitutes {PTY}.
# Its one stderr line per request goes to a file, as a service's would go to the journal. All
# clients come from one address, so it may hold as many connections as there are clients (as
# ser2net's max-connections below); a build without the option ignores it.
ostrel_cmd="printf '[ports]\\nCOM1=%s\\n' {PTY} > '$work/ostrel/Pelmora/Korvane.conf' && \
XDG_CONFIG_HOME='$work/ostrel' OSTREL_SERVER_PORT=$port exec '$ostrel' --server \
--max-per-address $clients 2>'$work/ostrel.log'"
# ser2net 4.x: raw TCP on 127.0.0.1 to the same kind of device, up to 10 connections at once.
ser2net_cmd="printf 'connection: &bench\\n  accepter: tcp,127.0.0.1,$((port + 1))\\n  \
connector: serialdev,%s,9600n81,local\\n  options:\\n    max-connections: 10\\n' {PTY} \
> '$work/ser2net.yaml' && exec ser2net -n -d -c '$work/ser2net.yaml' >'$work/ser2net.log' 2>&1"

run() { # name port command [load options] -> key=value lines prefixed with the name
    local out status=0
    out=$("$load" --port "$2" --clients "$clients" --requests "$requests" "${size_option[@]}" \
        "${@:4}" -- "$3") || status=$?
    [[ $status -eq 0 ]] || echo "  ($1: not every request arrived intact, see below)" >&2
    sed "s/^/$1_/" <<<"$out"
}

echo "requests per round: $requests, concurrent clients: $clients, rounds: $rounds, size: ${SIZE:-15..47}"
for ((r = 1; r <= rounds; ++r)); do
    run ostrel "$port" "$ostrel_cmd" >"$work/round$r"
    run ser2net "$((port + 1))" "$ser2net_cmd" >>"$work/round$r"
    # The same stream with each client holding its connection until the bytes are on the line:
    # ser2net's best case, since it drops what is in flight when a client closes early.
    run ser2net_hold "$((port + 1))" "$ser2net_cmd" --hold >>"$work/round$r"
    awk -F= -v round="$r" '
        function ratio(a, b) { return b > 0 ? a / b : 0 }
        { v[$1] = $2 }
        END {
            printf "round %d\n", round
            split("ostrel ser2net ser2net_hold", names, " ")
            for (i = 1; i <= 3; ++i) {
                n = names[i]
                printf "  %-12s %8.1f req/s  median %6.3f ms  p99 %7.3f ms  max %8.3f ms  intact %d/%d  lost %d  damaged %d\n",
                    n, v[n "_throughput"], v[n "_median_ms"], v[n "_p99_ms"], v[n "_max_ms"],
                    v[n "_intact"], v[n "_requests"], v[n "_lost"], v[n "_damaged"]
            }
            printf "  ratio ostrel / ser2net: %.2f   ostrel / ser2net holding: %.2f\n",
                ratio(v["ostrel_throughput"], v["ser2net_throughput"]),
                ratio(v["ostrel_throughput"], v["ser2net_hold_throughput"])
        }' "$work/round$r"
done
