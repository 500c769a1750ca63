#!/usr/bin/env bash
# The control server's own path, request by request: from the end of the wait in which a thread
# saw the connection ("listener readable") to the end of the write of the request's bytes to the
# line, read from the system calls of the server's threads (perf record on the raw_syscalls
# tracepoints, which adds about a microsecond to every call it sees).
#
#   bench/server_path.sh [build-dir]       (default build/bench-release)
#   RATE=200 SECONDS_PER_RUN=5 SIZE=7 OSTREL=path bench/server_path.sh
#
# bench/server_latency offers RATE evenly spaced requests a second (a quiet server: one request
# at a time), so each connection is followed from its accept4() to the recvfrom() of its
# descriptor, on whichever thread, and on to that thread's next write() to the terminal. Prints
# the median, 90th percentile and mean of the path and of its parts (waking and accepting,
# handing the connection to the thread that receives it, what the server does with the request
# before it goes out, the write itself) for requests that were there when their connection was
# accepted; the path of the others, timed from the end of the wait for their bytes; and the rest
# of the thread's work on a request after the write (the log line, the answer) until it shuts
# the connection down. Needs perf (Debian package linux-perf) and python3.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench-release}
rate=${RATE:-200}
seconds=${SECONDS_PER_RUN:-5}
size=${SIZE:-7}
port=${PORT:-24712}

command -v perf >/dev/null || { echo "perf is not installed (apt-get install linux-perf)" >&2; exit 2; }
if [[ -z ${OSTREL:-} && ! -x $build/src/app/ostrel || ! -x $build/bench/server_latency ]]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF \
        -DOSTREL_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" --target ostrel server_latency
fi
ostrel=${OSTREL:-$build/src/app/ostrel}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ostrel/Pelmora"

# The terminal's path is kept, so that the server's descriptor of it can be told from the others.
cmd="printf '[ports]\\nCOM1=%s\\n' {PTY} > '$work/ostrel/Pelmora/Korvane.conf' && \
XDG_CONFIG_HOME='$work/ostrel' OSTREL_SERVER_PORT=$port exec perf record -q \
-e raw_syscalls:sys_enter,raw_syscalls:sys_exit -o '$work/trace.data' -- '$ostrel' --server \
--max-per-address 10 2>'$work/ostrel.log'"
"$build/bench/server_latency" --port "$port" --rate "$rate" --seconds "$seconds" --warmup 1 \
    --arrivals uniform --size "$size" -- "$cmd" >"$work/load" || true
sed -n 's/^\(delivered\|lost\|connect_p50_us\|others_busy_pct\)=/  load: \1=/p' "$work/load"
perf script -i "$work/trace.data" --ns -F tid,time,event,trace 2>/dev/null >"$work/trace.txt"

python3 - "$work/trace.txt" "$size" <<'EOF'
import re, statistics, sys
from collections import Counter

# x86-64 system call numbers
WAITS = {7, 232, 271, 281, 441}  # poll, epoll_wait, ppoll, epoll_pwait, epoll_pwait2
ACCEPT4, RECVFROM, WRITE, SHUTDOWN = 288, 45, 1, 48
size = int(sys.argv[2])

line_re = re.compile(r"^\s*(\d+)\s+(\d+\.\d+):\s+raw_syscalls:sys_(enter|exit):\s+NR (\d+) (.*)$")
open_calls, calls = {}, []
for line in open(sys.argv[1]):
    m = line_re.match(line)
    if not m:
        continue
    tid, t, kind, nr, rest = int(m[1]), float(m[2]) * 1e6, m[3], int(m[4]), m[5]
    if kind == "enter":
        args = [int(a, 16) for a in rest.strip("()").split(", ")]
        open_calls[tid] = (nr, t, args)
    elif tid in open_calls and open_calls[tid][0] == nr:
        _, start, args = open_calls.pop(tid)
        ret = int(rest.split("=")[1])
        calls.append((start, t, tid, nr, args, ret))
calls.sort()
if not calls:
    sys.exit("no system calls traced")
# The terminal: the descriptor the requests' bytes are written to.
pty = Counter(c[4][0] for c in calls if c[3] == WRITE and c[4][2] == size).most_common(1)[0][0]

start_of = calls[0][0] + 1e6  # the first second is the server starting and warming up
last_wait = {}   # thread -> end of its last wait
accepted = {}    # descriptor -> [listener readable, accepted, request was not there yet]
received = {}    # thread -> (readable, accepted, receive start, receive end, was not there)
written = {}     # thread -> end of the write, until the thread shuts the connection down
paths, late_paths, woke, handoff, before_write, write, after = [], [], [], [], [], [], []
for start, end, tid, nr, args, ret in calls:
    if nr in WAITS:
        last_wait[tid] = end
    elif nr == ACCEPT4 and ret >= 0:
        if start >= start_of and tid in last_wait:
            accepted[ret] = [last_wait[tid], end, False]
    elif nr == RECVFROM and args[0] in accepted:
        if ret < 0:  # nothing there yet: the request is read after a further wait
            accepted[args[0]][2] = True
            continue
        readable, at, absent = accepted.pop(args[0])
        # A request that came after its connection was accepted is readable when the wait
        # for it ended.
        received[tid] = (last_wait[tid] if absent else readable, at, start, end, absent)
    elif nr == WRITE and args[0] == pty and tid in received:
        readable, at, recv_start, recv_end, absent = received.pop(tid)
        written[tid] = end
        if absent:
            late_paths.append(end - readable)
            continue
        paths.append(end - readable)
        woke.append(at - readable)
        handoff.append(recv_start - at)
        before_write.append(start - recv_end)
        write.append(end - start)
    elif nr == SHUTDOWN and tid in written:
        after.append(start - written.pop(tid))

def show(name, values):
    if not values:
        return
    values = sorted(values)
    p90 = values[min(len(values) - 1, int(0.9 * len(values)))]
    print(f"  {name:36} median {statistics.median(values):7.1f} us  p90 {p90:7.1f} us  "
          f"mean {statistics.mean(values):7.1f} us")

print(f"{len(paths) + len(late_paths)} requests followed")
show("readable -> written (request there)", paths)
show("  readable -> accepted", woke)
show("  accepted -> receive starts", handoff)
show("  received -> write starts", before_write)
show("  write", write)
if late_paths:
    show(f"request readable -> written ({len(late_paths)} later)", late_paths)
show("written -> shutdown of the connection", after)
EOF
