#!/usr/bin/env python3
"""Load on the router-protocol listener of the real server, the virtual matrix behind it at
128 x 128: 200 connected clients, 128-route salvoes keeping the serial line busy, and the time a
PING takes to be answered meanwhile.

Usage: videohub_load.py OSTREL VMATRIX [PINGS]
"""

import os
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "web"))
from rig import Rig  # noqa: E402


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_until(s, marker, buffer=b""):
    while marker not in buffer:
        data = s.recv(65536)
        if not data:
            raise RuntimeError("closed")
        buffer += data
    at = buffer.index(marker) + len(marker)
    return buffer[:at], buffer[at:]


def main():
    ostrel, vmatrix = sys.argv[1], sys.argv[2]
    pings = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    rig = Rig(ostrel, vmatrix, model="AV-128x128", extra=["--videohub", "0"])
    try:
        port = int(rig.wait_for_log(r"router-protocol clients served on [^ ]+:(\d+)").group(1))
        idle = []
        for _ in range(198):
            s = connect(port)
            read_until(s, b"END PRELUDE:\n\n")
            idle.append(s)
        salvo, pinger = connect(port), connect(port)
        read_until(salvo, b"END PRELUDE:\n\n")
        _, rest = read_until(pinger, b"END PRELUDE:\n\n")
        block = "VIDEO OUTPUT ROUTING:\n" + "".join(
            "%d %d\n" % (o, (o + k) % 128) for k in range(1) for o in range(128)) + "\n"
        times = []
        for i in range(pings):
            if i % 10 == 0:  # a 128-route salvo every tenth ping keeps the line busy
                salvo.sendall(block.encode())
            start = time.perf_counter()
            pinger.sendall(b"PING:\n\n")
            # Status blocks may come first; the ACK is the answer to this ping.
            while True:
                chunk, rest = read_until(pinger, b"\n\n", rest)
                if chunk == b"ACK\n\n":
                    break
            times.append((time.perf_counter() - start) * 1000)
        times.sort()
        p50 = statistics.median(times)
        p99 = times[int(len(times) * 0.99) - 1]
        sent = rig.relay.take()
        print("clients: 200  pings: %d  p50: %.2f ms  p99: %.2f ms  max: %.2f ms" %
              (len(times), p50, p99, times[-1]))
        print("binary switches on the line: %d (one per 128-line block)" % sent.count(b"<#"))
        for s in idle + [salvo, pinger]:
            s.close()
    finally:
        rig.close()


if __name__ == "__main__":
    main()
