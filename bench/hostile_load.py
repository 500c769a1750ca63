#!/usr/bin/env python3
"""Hostile clients against `ostrel --server` with the browser panel and the router-protocol
listener:

  silent    silent clients (ADDRS addresses x 4 each, reopened as soon as they are closed) hold
            the control server's workers while a normal client on 127.0.0.50 makes requests:
            the normal client's latency p50/p95 and how many requests failed.
  bodies    four connections send 128 MB bodies without a token to the browser panel: the
            server's peak resident memory.
  fds       the server held to 1024 open files (prlimit), ~1060 silent browser connections from
            40 addresses: descriptors open, whether the control server still writes requests to
            the line, and whether the sign-in page answers.
  quiet     a normal browser's switches with nobody else about (the baseline below).
  channels  the live channel opened and closed properly 100 times from one address, then the
            sign-in page from that address: how many channels opened, whether it answered.
  churn     300 router-protocol clients, one after another, read the prelude and leave; then one
            more: whether it was served.
  pipeline  32 connections pipelining GET /login for 10 s without reading a byte, while a normal
            browser switches: RSS growth, the switch's p50/p95, descriptors.
  blocks    100 router-protocol clients each send 1,000 lines of 4 KB without ending the block:
            RSS growth while they hold them and after they close.
  cookie    256 sign-ins, then requests carrying a 740-pair Cookie header: ms per request.
  bearer    50 wrong bearer tokens from one address: how many were answered 429.

  bench/hostile_load.py OSTREL_BINARY [--scenes silent,bodies,fds,...] [--addrs 2,3,10]
                        [--requests 20]

Plain Python; the matrix is a pseudo-terminal. Figures go to standard output as a table.
"""
import argparse, os, pty, re, select, socket, statistics, subprocess, sys, tempfile, threading, time


def rss_kb(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def fd_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


class Server:
    def __init__(self, binary, extra=()):
        self.work = tempfile.mkdtemp()
        self.master, slave = pty.openpty()
        self.device = os.ttyname(slave)
        self.log = open(os.path.join(self.work, "log"), "w+")
        env = dict(os.environ, XDG_CONFIG_HOME=self.work, OSTREL_SERVER_PORT="0",
                   ASAN_OPTIONS="detect_leaks=0")
        env.pop("QT_LOGGING_RULES", None)
        self.proc = subprocess.Popen([binary, "--server", "--device", self.device, "--http", "0",
                                      "--bind", "127.0.0.1", "--videohub", "0"] + list(extra),
                                     env=env, stderr=self.log, stdout=subprocess.DEVNULL)
        self.line = bytearray()
        threading.Thread(target=self._drain, daemon=True).start()
        deadline = time.time() + 30
        while time.time() < deadline:
            text = self.text()
            port = re.search(r"TCP port (\d+)", text)
            web = re.search(r"browser panel on http://127.0.0.1:(\d+)/", text)
            token = re.search(r"token \(shown once\): (\S+)", text)
            hub = re.search(r"router-protocol clients served on 127.0.0.1:(\d+)", text)
            if port and web and token and hub:
                self.port, self.web, self.token = int(port[1]), int(web[1]), token[1]
                self.hub = int(hub[1])
                return
            time.sleep(0.1)
        raise SystemExit("the server did not start:\n" + self.text())

    def _drain(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            self.line += data

    def text(self):
        self.log.flush()
        with open(self.log.name, errors="replace") as f:
            return f.read()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def connect(port, source, timeout=5.0):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    return s


def control_request(port, payload, source="127.0.0.50", timeout=20.0):
    """Seconds to the server's close after sending, or None when it failed."""
    start = time.monotonic()
    try:
        s = connect(port, source, timeout)
        s.sendall(payload)
        while s.recv(4096):
            pass
        s.close()
    except OSError:
        return None
    return time.monotonic() - start


def scene_silent(binary, addresses, requests=20):
    server = Server(binary)
    stop = threading.Event()

    def silent():
        clients = {}
        for a in range(addresses):
            for i in range(4):
                src = f"127.0.1.{a + 1}"
                try:
                    clients[connect(server.port, src)] = src
                except OSError:
                    pass
        while not stop.is_set():
            ready, _, _ = select.select(list(clients), [], [], 0.05)
            for s in ready:
                src = clients.pop(s)
                s.close()
                try:
                    clients[connect(server.port, src)] = src
                except OSError:
                    pass
        for s in clients:
            s.close()

    t = threading.Thread(target=silent, daemon=True)
    t.start()
    time.sleep(1.0)
    times, failed = [], 0
    for _ in range(requests):
        took = control_request(server.port, b"*!")
        if took is None or took >= 15:
            failed += 1
        else:
            times.append(took)
    stop.set()
    t.join()
    rss = rss_kb(server.proc.pid, "VmHWM")
    server.stop()
    p50 = round(statistics.median(times) * 1000) if times else "-"
    p95 = round(sorted(times)[max(0, int(len(times) * 0.95) - 1)] * 1000) if times else "-"
    return {"scene": f"silent {addresses}x4", "p50_ms": p50, "p95_ms": p95,
            "failed": failed, "peak_rss_mb": rss // 1024}


def scene_bodies(binary, size=128 << 20):
    server = Server(binary)
    before = rss_kb(server.proc.pid)
    chunk = b"x" * (1 << 20)
    refused_early = 0

    def send():
        nonlocal refused_early
        try:
            s = connect(server.web, "127.0.0.1", 30)
            s.sendall(b"POST /api/switch HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                      b"application/json\r\nContent-Length: %d\r\n\r\n" % size)
            sent = 0
            while sent < size:
                s.sendall(chunk)
                sent += len(chunk)
        except OSError:
            refused_early += 1

    threads = [threading.Thread(target=send) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    time.sleep(0.5)
    peak = rss_kb(server.proc.pid, "VmHWM")
    server.stop()
    return {"scene": "bodies 4x128MB", "rss_before_mb": before // 1024,
            "peak_rss_mb": peak // 1024, "cut_off_early": refused_early}


def scene_fds(binary, count=1060):
    server = Server(binary)
    subprocess.run(["prlimit", "--pid", str(server.proc.pid), "--nofile=1024:1024"], check=True)
    time.sleep(0.3)
    held = []
    for i in range(count):
        try:
            held.append(connect(server.web, f"127.0.3.{i // 27 + 1}", 3))
        except OSError:
            pass
    time.sleep(1.0)
    fds = fd_count(server.proc.pid)
    mark = len(server.line)
    took = control_request(server.port, b"*1!")
    time.sleep(0.5)
    reached = b"*1!" in server.line[mark:]
    try:
        s = connect(server.web, "127.0.0.60", 5)
        s.sendall(b"GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        head = s.recv(64)
        sign_in = head.split(b"\r\n")[0].decode() or "closed"
    except OSError as e:
        sign_in = type(e).__name__
    for s in held:
        s.close()
    server.stop()
    return {"scene": f"fds {count} slow", "fds_open": fds,
            "control_ok": bool(took is not None and reached), "sign_in": sign_in}


def http(port, request, source="127.0.0.1", timeout=10.0):
    """The status of one request's answer on its own connection, or None."""
    try:
        s = connect(port, source, timeout)
        s.sendall(request)
        data = b""
        while b"\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        s.close()
        return int(data.split(b" ")[1]) if data.startswith(b"HTTP/1.1 ") else None
    except (OSError, ValueError, IndexError):
        return None


def percentiles(times):
    if not times:
        return "-", "-"
    ordered = sorted(times)
    p95 = ordered[min(len(ordered) - 1, max(0, -(-len(ordered) * 95 // 100) - 1))]
    return round(statistics.median(ordered) * 1000, 1), round(p95 * 1000, 1)


def switch_times(server, stop, source="127.0.0.70"):
    """A normal browser's switches, one after another, until `stop`: seconds each."""
    times = []
    body = b'{"output":1,"input":2}'
    request = (b"POST /api/switch HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
               server.token.encode() + b"\r\nContent-Type: application/json\r\nConnection: close"
               b"\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    while not stop.is_set():
        start = time.monotonic()
        status = http(server.web, request, source, 20)
        if status == 200:
            times.append(time.monotonic() - start)
        time.sleep(0.05)
    return times


def websocket_round(server, source):
    """Opens the live channel, reads its first message, closes it properly. True when it opened."""
    try:
        s = connect(server.web, source, 5)
        s.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: http://127.0.0.1:%d"
                  b"\r\nAuthorization: Bearer %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13"
                  b"\r\n\r\n" % (server.web, server.web, server.token.encode()))
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                return False
            data += chunk
        if not data.startswith(b"HTTP/1.1 101"):
            return False
        # A masked close frame, status 1000, then wait for the server's close.
        mask = b"\x01\x02\x03\x04"
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(b"\x03\xe8"))
        s.sendall(b"\x88\x82" + mask + payload)
        while s.recv(4096):
            pass
        s.close()
        return True
    except OSError:
        return False


def scene_channels(binary, rounds=100):
    server = Server(binary)
    opened = sum(websocket_round(server, "127.0.0.80") for _ in range(rounds))
    status = http(server.web, b"GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "127.0.0.80", 5)
    fds = fd_count(server.proc.pid)
    server.stop()
    return {"scene": f"channels {rounds}", "opened": opened, "sign_in_after": status,
            "fds_open": fds}


def prelude(port, source="127.0.0.1", timeout=5.0):
    try:
        s = connect(port, source, timeout)
        data = b""
        while b"END PRELUDE:\n\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                return False
            data += chunk
        s.close()
        return True
    except OSError:
        return False


def scene_churn(binary, count=300):
    server = Server(binary)
    served = sum(prelude(server.hub) for _ in range(count))
    last = prelude(server.hub, "127.0.0.81")
    server.stop()
    return {"scene": f"churn {count}", "served": served, "one_more_served": last}


def scene_quiet(binary, seconds=5):
    """The normal browser's switches with nobody else about: the baseline of the scenes below."""
    server = Server(binary)
    stop = threading.Event()
    normal = []
    normal_thread = threading.Thread(target=lambda: normal.extend(switch_times(server, stop)))
    normal_thread.start()
    time.sleep(seconds)
    stop.set()
    normal_thread.join()
    fds = fd_count(server.proc.pid)
    server.stop()
    p50, p95 = percentiles(normal)
    return {"scene": "quiet", "switch_p50_ms": p50, "switch_p95_ms": p95, "switches": len(normal),
            "fds_open": fds}


def scene_pipeline(binary, connections=32, seconds=10):
    server = Server(binary)
    before = rss_kb(server.proc.pid)
    stop = threading.Event()
    request = b"GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 256

    def flood(i):
        try:
            s = connect(server.web, f"127.0.4.{i + 1}", 2)
            s.setblocking(False)
            while not stop.is_set():
                try:
                    s.send(request)
                except BlockingIOError:
                    time.sleep(0.01)
        except OSError:
            pass

    threads = [threading.Thread(target=flood, args=(i,), daemon=True) for i in range(connections)]
    for t in threads:
        t.start()
    normal = []
    normal_thread = threading.Thread(target=lambda: normal.extend(switch_times(server, stop)))
    normal_thread.start()
    peak = before
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        peak = max(peak, rss_kb(server.proc.pid))
        time.sleep(0.2)
    fds = fd_count(server.proc.pid)
    stop.set()
    normal_thread.join()
    server.stop()
    p50, p95 = percentiles(normal)
    return {"scene": f"pipeline {connections}x{seconds}s", "rss_growth_mb": (peak - before) // 1024,
            "switch_p50_ms": p50, "switch_p95_ms": p95, "switches": len(normal), "fds_open": fds}


def scene_blocks(binary, clients=100, lines=1000):
    server = Server(binary)
    before = rss_kb(server.proc.pid)
    line = b"0 " + b"x" * 4000 + b"\n"
    held = []
    for i in range(clients):
        try:
            s = connect(server.hub, f"127.0.5.{i // 25 + 1}", 5)  # within 32 per address
            s.sendall(b"INPUT LABELS:\n")
            held.append(s)
        except OSError:
            pass
    stop = threading.Event()
    normal = []
    normal_thread = threading.Thread(target=lambda: normal.extend(switch_times(server, stop)))
    normal_thread.start()
    for _ in range(lines):
        for s in held:
            try:
                s.sendall(line)
            except OSError:
                pass
    time.sleep(1.0)
    holding = rss_kb(server.proc.pid)
    for s in held:
        s.close()
    time.sleep(1.0)
    after = rss_kb(server.proc.pid)
    stop.set()
    normal_thread.join()
    fds = fd_count(server.proc.pid)
    server.stop()
    p50, p95 = percentiles(normal)
    return {"scene": f"blocks {clients}x{lines}", "rss_growth_holding_mb": (holding - before) // 1024,
            "rss_growth_after_mb": (after - before) // 1024, "switch_p50_ms": p50,
            "switch_p95_ms": p95, "fds_open_after": fds}


def scene_cookie(binary, sessions=256, pairs=740, requests=50):
    server = Server(binary)
    body = b"token=" + server.token.encode()
    for _ in range(sessions):
        http(server.web, b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n"
             b"\r\n" % len(body) + body, "127.0.0.90")
    cookie = b"; ".join(b"ostrel_session=%d" % i for i in range(pairs))  # ~15 KB
    request = (b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: " +
               cookie + b"\r\n\r\n")
    start = time.monotonic()
    statuses = [http(server.web, request, "127.0.0.91") for _ in range(requests)]
    took = (time.monotonic() - start) / requests
    server.stop()
    return {"scene": f"cookie {pairs} pairs, {sessions} sessions", "ms_per_request":
            round(took * 1000, 1), "statuses": sorted(set(statuses), key=str)}


def scene_bearer(binary, guesses=50):
    server = Server(binary)
    statuses = [http(server.web, b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                     b"close\r\nAuthorization: Bearer wrong%d\r\n\r\n" % i, "127.0.0.92")
                for i in range(guesses)]
    logged = server.text().count("wrong bearer token")
    server.stop()
    return {"scene": f"bearer {guesses} guesses", "answered_429": statuses.count(429),
            "log_lines": logged}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--scenes", default="silent,bodies,fds,quiet,channels,churn,pipeline,blocks,cookie,bearer")
    parser.add_argument("--addrs", default="2,3,10")
    parser.add_argument("--requests", type=int, default=20)
    args = parser.parse_args()
    scenes = args.scenes.split(",")
    if "silent" in scenes:
        for a in args.addrs.split(","):
            print(scene_silent(args.binary, int(a), args.requests), flush=True)
    if "bodies" in scenes:
        print(scene_bodies(args.binary), flush=True)
    if "fds" in scenes:
        print(scene_fds(args.binary), flush=True)
    for name, scene in (("quiet", scene_quiet), ("channels", scene_channels), ("churn", scene_churn),
                        ("pipeline", scene_pipeline), ("blocks", scene_blocks),
                        ("cookie", scene_cookie), ("bearer", scene_bearer)):
        if name in scenes:
            print(scene(args.binary), flush=True)


if __name__ == "__main__":
    main()
