#!/usr/bin/env python3
"""Hostile clients against `ostrel --server` with the browser panel, three scenes:

  silent   silent clients (ADDRS addresses x 4 each, reopened as soon as they are closed) hold
           the control server's workers while a normal client on 127.0.0.50 makes requests:
           the normal client's latency p50/p95 and how many requests failed.
  bodies   four connections send 128 MB bodies without a token to the browser panel: the
           server's peak resident memory.
  fds      the server held to 1024 open files (prlimit), ~1060 silent browser connections from
           40 addresses: descriptors open, whether the control server still writes requests to
           the line, and whether the sign-in page answers.

  bench/hostile_load.py OSTREL_BINARY [--scenes silent,bodies,fds] [--addrs 2,3,10]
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
    def __init__(self, binary):
        self.work = tempfile.mkdtemp()
        self.master, slave = pty.openpty()
        self.device = os.ttyname(slave)
        self.log = open(os.path.join(self.work, "log"), "w+")
        env = dict(os.environ, XDG_CONFIG_HOME=self.work, OSTREL_SERVER_PORT="0",
                   ASAN_OPTIONS="detect_leaks=0")
        env.pop("QT_LOGGING_RULES", None)
        self.proc = subprocess.Popen([binary, "--server", "--device", self.device, "--http", "0",
                                      "--bind", "127.0.0.1"], env=env, stderr=self.log,
                                     stdout=subprocess.DEVNULL)
        self.line = bytearray()
        threading.Thread(target=self._drain, daemon=True).start()
        deadline = time.time() + 30
        while time.time() < deadline:
            text = self.text()
            port = re.search(r"TCP port (\d+)", text)
            web = re.search(r"browser panel on http://127.0.0.1:(\d+)/", text)
            token = re.search(r"token \(shown once\): (\S+)", text)
            if port and web and token:
                self.port, self.web, self.token = int(port[1]), int(web[1]), token[1]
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--scenes", default="silent,bodies,fds")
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


if __name__ == "__main__":
    main()
