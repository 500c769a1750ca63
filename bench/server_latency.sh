#!/usr/bin/env bash
# Latency of the control server (`ostrel --server`) against ser2net at the same offered load,
# measured from outside by bench/server_latency (open loop, one request per connection, each held
# until its bytes are on the pseudo-terminal standing in for the matrix).
#
#   bench/server_latency.sh [build-dir]          (default build/bench-release)
#   ROUNDS=5 SECONDS_PER_RUN=10 LOADS="10 50 90" SIZES="7 64" bench/server_latency.sh
#
# First ser2net's capacity is measured (its best case, closed loop at MAX_CONNS connections;
# CAPACITY=N skips that), then each round offers LOADS percent of it to every server in turn, the
# order turning from round to round, so that a machine busy with other work in one stretch of
# time weighs on every server alike. The servers:
#   ostrel        the control server, its log lines to a file as a service's go to the journal
#   ser2net_held  ser2net with its device held open by one more idle connection (its best case)
#   ser2net       ser2net as usually run: it closes the device when its last client leaves
# Prints, per request size and load, the median over rounds of each server's percentiles (from
# connect() to the bytes on the terminal; "sched" from the scheduled time), the lost requests of
# all rounds, the server's processor time per request and how busy the rest of the machine was,
# then the ratios ostrel / ser2net with their minimum, median and maximum over rounds.
#
# ARRIVALS=uniform spaces the requests evenly instead of Poisson arrivals. OSTREL=path measures
# another build of the program; BASELINE=path adds one more to every round as "baseline" (a build
# saved before a change, say), compared with ser2net the same way. KEEP=dir keeps the raw
# results. PORT and PORT+1 should lie outside the ephemeral range (32768-60999 on Linux). Needs
# ser2net (Debian package ser2net, 4.x) and python3. The build directory is configured as a
# Release build and the two targets are built when missing.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench-release}
rounds=${ROUNDS:-5}
seconds=${SECONDS_PER_RUN:-10}
warmup=${WARMUP:-1}
loads=${LOADS:-10 50 90}
sizes=${SIZES:-7 64}
arrivals=${ARRIVALS:-poisson}
max_conns=${MAX_CONNS:-10}
port=${PORT:-24710}

command -v ser2net >/dev/null || { echo "ser2net is not installed (apt-get install ser2net)" >&2; exit 2; }
if [[ -z ${OSTREL:-} && ! -x $build/src/app/ostrel || ! -x $build/bench/server_latency ]]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF \
        -DOSTREL_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" --target ostrel server_latency
fi
ostrel=${OSTREL:-$build/src/app/ostrel}
baseline=${BASELINE:-}
load=$build/bench/server_latency

work=$(mktemp -d)
results=${KEEP:-$work/results}
mkdir -p "$results" "$work/ostrel/Pelmora"
trap 'rm -rf "$work"' EXIT

# The headless server reads COM1 from its settings store; the load program substitutes {PTY}.
# All clients come from one address, so it may hold as many connections as the load opens.
ostrel_cmd() { # program
    echo "printf '[ports]\\nCOM1=%s\\n' {PTY} > '$work/ostrel/Pelmora/Korvane.conf' && \
XDG_CONFIG_HOME='$work/ostrel' OSTREL_SERVER_PORT=$port exec '$1' --server \
--max-per-address $max_conns 2>'$work/ostrel.log'"
}
# ser2net 4.x: raw TCP on 127.0.0.1 to the same kind of device. Held open, it takes one more
# connection than the load opens: the idle one that keeps the device open.
ser2net_cmd() { # max-connections
    echo "printf 'connection: &bench\\n  accepter: tcp,127.0.0.1,$((port + 1))\\n  \
connector: serialdev,%s,9600n81,local\\n  options:\\n    max-connections: $1\\n' {PTY} \
> '$work/ser2net.yaml' && exec ser2net -n -d -c '$work/ser2net.yaml' >'$work/ser2net.log' 2>&1"
}

run() { # server size rate seconds -> key=value lines
    local options=(--rate "$3" --seconds "$4" --warmup "$warmup" --arrivals "$arrivals"
        --max-conns "$max_conns" --size "$2")
    case $1 in
    ostrel) "$load" --port "$port" "${options[@]}" -- "$(ostrel_cmd "$ostrel")" ;;
    baseline) "$load" --port "$port" "${options[@]}" -- "$(ostrel_cmd "$baseline")" ;;
    ser2net_held) "$load" --port "$((port + 1))" "${options[@]}" --keep-open -- \
        "$(ser2net_cmd $((max_conns + 1)))" ;;
    ser2net) "$load" --port "$((port + 1))" "${options[@]}" -- "$(ser2net_cmd "$max_conns")" ;;
    esac || true # lost requests are results too
}

servers=(ostrel ser2net_held ser2net)
[[ -n $baseline ]] && servers+=(baseline)
for size in $sizes; do
    capacity=${CAPACITY:-}
    if [[ -z $capacity ]]; then
        run ser2net_held "$size" 0 3 >"$results/capacity-$size"
        capacity=$(sed -n 's/^achieved_rate=//p' "$results/capacity-$size")
    fi
    echo "size $size: ser2net's capacity (held open, $max_conns connections): $capacity requests/s" >&2
    for ((r = 1; r <= rounds; ++r)); do
        for load_pct in $loads; do
            rate=$(awk -v c="$capacity" -v p="$load_pct" 'BEGIN { printf "%.0f", c * p / 100 }')
            for ((k = 0; k < ${#servers[@]}; ++k)); do
                server=${servers[$(((k + r) % ${#servers[@]}))]}
                out="$results/$size-$load_pct-$server-$r"
                { echo "rate=$rate"; echo "capacity=$capacity"; run "$server" "$size" "$rate" "$seconds"; } >"$out"
                echo "  size $size, $load_pct % ($rate/s), round $r: $server p50 $(sed -n 's/^connect_p50_us=//p' "$out") us" >&2
            done
        done
    done
done

python3 - "$results" "$sizes" "$loads" "$rounds" "${servers[*]}" <<'EOF'
import statistics, sys
from pathlib import Path
results, sizes, loads, rounds = Path(sys.argv[1]), sys.argv[2].split(), sys.argv[3].split(), int(sys.argv[4])
servers = sys.argv[5].split()
mine = [s for s in ("ostrel", "baseline") if s in servers]

def read(size, load, server, r):
    path = results / f"{size}-{load}-{server}-{r}"
    if not path.exists():
        return None
    return {k: float(v) for k, v in (line.split("=", 1) for line in path.read_text().split())}

med = statistics.median
for size in sizes:
    for load in loads:
        runs = {s: {r: x for r in range(1, rounds + 1) if (x := read(size, load, s, r))}
                for s in servers}
        if not runs["ostrel"]:
            continue
        rate = next(iter(runs["ostrel"].values()))["rate"]
        print(f"\n{size}-byte requests, {load} % of ser2net's capacity ({rate:.0f} requests/s), "
              f"median of {rounds} rounds, in us")
        print(f"  {'':13}{'p10':>8}{'p50':>8}{'p90':>8}{'p99':>9}{'max':>9}{'mean':>8}"
              f"{'sched p50':>11}{'sched p99':>11}{'lost':>6}{'cpu/req':>9}{'others%':>9}")
        for s in servers:
            rs = list(runs[s].values())
            if not rs:
                continue
            m = lambda key: med(x[key] for x in rs)
            print(f"  {s:13}" + "".join(f"{m('connect_' + q + '_us'):{w}.0f}" for q, w in
                  [("p10", 8), ("p50", 8), ("p90", 8), ("p99", 9), ("max", 9), ("mean", 8)])
                  + f"{m('sched_p50_us'):11.0f}{m('sched_p99_us'):11.0f}"
                  + f"{sum(x['lost'] for x in rs):6.0f}{m('server_cpu_us_per_request'):9.1f}"
                  + f"{m('others_busy_pct'):9.0f}")
        for own in mine:
            for other in ("ser2net_held", "ser2net"):
                pairs = [(runs[own][r], runs[other][r]) for r in runs[own] if r in runs[other]]
                parts = []
                for key in ["connect_p50_us", "connect_p99_us", "sched_p50_us", "sched_p99_us"]:
                    ratios = sorted(a[key] / b[key] for a, b in pairs if b[key] > 0)
                    if ratios:
                        parts.append(f"{key.replace('connect_', '').replace('_us', '')} "
                                     f"{med(ratios):.2f} ({ratios[0]:.2f}-{ratios[-1]:.2f})")
                if parts:
                    print(f"  {own} / {other}: " + ", ".join(parts))
EOF
