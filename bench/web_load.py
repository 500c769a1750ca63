"""Load figures of the browser panel, against `ostrel --server --http` on a pseudo-terminal that
this script plays the matrix on:

  tap    time from sending POST /api/switch to the command's last byte on the terminal
  push   time from the matrix's status reply on the terminal to its arrival at every one of
         CLIENTS WebSocket listeners (includes the serial port's 100 ms end-of-chunk silence)
  load   navigation start to a drawn grid in headless Chromium, 16x8 and 128x128

    web_load.py OSTREL [--taps N] [--clients N] [--rounds N] [--loads N]
"""

import argparse
import base64
import http.client
import json
import os
import re
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "web"))


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


class Server:
    """`ostrel --server --http 0` on a terminal whose other side is this process."""

    def __init__(self, ostrel, model):
        self.dir = tempfile.TemporaryDirectory(prefix="ostrel-webload-")
        self.master, slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(slave)
        self.slave = slave
        self.model = model
        os.makedirs(os.path.join(self.dir.name, "Pelmora"))
        env = dict(os.environ, XDG_CONFIG_HOME=self.dir.name,
                   QT_LOGGING_RULES="ostrel.*.info=false;ostrel.server.info=true;ostrel.web.info=true")
        self.process = subprocess.Popen(
            [ostrel, "--server", "--device", os.ttyname(slave), "--port", "0", "--bind",
             "127.0.0.1", "--http", "0"], stderr=subprocess.PIPE, env=env)
        self.log = ""
        deadline = time.monotonic() + 20
        while "browser panel on" not in self.log and time.monotonic() < deadline:
            self.log += self.process.stderr.readline().decode()
        self.port = int(re.search(r"browser panel on http://[^:]+:(\d+)/", self.log).group(1))
        self.token = re.search(r"token \(shown once\): (\S+)", self.log).group(1)
        threading.Thread(target=self._drain_log, daemon=True).start()
        # Answer the start-up model query so the panel has the dimensions.
        self.read_until(b"*?!", 5)
        self.reply(b"A:" + model.encode() + b"\r\n")
        self.read_until(b"*!", 5)
        outputs = int(re.search(r"x(\d+)", model).group(1))
        self.reply(b"A:" + b"01" * outputs + b"\r\n")
        time.sleep(0.3)  # the serial port's end-of-chunk silence, and then some

    def _drain_log(self):
        for _ in self.process.stderr:
            pass

    def read_until(self, expected, timeout):
        seen = b""
        deadline = time.monotonic() + timeout
        while expected not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                seen += os.read(self.master, 65536)
        return seen

    def reply(self, data):
        os.write(self.master, data)

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        os.close(self.master)
        os.close(self.slave)
        self.dir.cleanup()


class Listener:
    """A WebSocket client just big enough to hear the panel's text messages."""

    def __init__(self, port, token):
        self.sock = socket.create_connection(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((
            "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
            "Origin: http://127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n\r\n"
            % (port, key, port, token)).encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self.sock.recv(65536)
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        assert b" 101 " in head.split(b"\r\n")[0], head

    def messages(self):
        """The complete text frames received so far."""
        out = []
        while True:
            if len(self.buffer) < 2:
                return out
            length = self.buffer[1] & 0x7F
            offset = 2
            if length == 126:
                if len(self.buffer) < 4:
                    return out
                length, offset = int.from_bytes(self.buffer[2:4], "big"), 4
            elif length == 127:
                if len(self.buffer) < 10:
                    return out
                length, offset = int.from_bytes(self.buffer[2:10], "big"), 10
            if len(self.buffer) < offset + length:
                return out
            out.append(json.loads(self.buffer[offset:offset + length]))
            self.buffer = self.buffer[offset + length:]

    def feed(self):
        self.buffer += self.sock.recv(1 << 20)


def bench_taps(server, taps):
    connection = http.client.HTTPConnection("127.0.0.1", server.port)
    headers = {"Content-Type": "application/json", "Authorization": "Bearer " + server.token}
    times = []
    for k in range(taps):
        output, input = 1 + k % 16, 1 + (k * 7) % 16
        expected = b"A%02d<%02d!" % (output, input)
        body = json.dumps({"output": output, "input": input})
        start = time.perf_counter()
        connection.request("POST", "/api/switch", body, headers)
        seen = server.read_until(expected, 5)
        times.append((time.perf_counter() - start) * 1000)
        response = connection.getresponse()
        response.read()
        assert response.status == 200 and expected in seen, (response.status, seen)
    return times


def bench_push(server, clients, rounds, outputs):
    listeners = [Listener(server.port, server.token) for _ in range(clients)]
    by_socket = {l.sock: l for l in listeners}
    for l in listeners:  # the full state each gets on joining
        while not l.messages():
            l.feed()
    times = []
    for r in range(rounds):
        digits = "".join("%02d" % (1 + (o + r) % 16) for o in range(outputs))
        start = time.perf_counter()
        server.reply(("A:" + digits + "\r\n").encode())
        waiting = set(listeners)
        while waiting:
            ready, _, _ = select.select([l.sock for l in waiting], [], [], 5)
            if not ready:
                raise AssertionError("%d listeners heard nothing" % len(waiting))
            for sock in ready:
                listener = by_socket[sock]
                listener.feed()
                if any(m.get("type") == "routing" for m in listener.messages()):
                    waiting.discard(listener)
        times.append((time.perf_counter() - start) * 1000)
        server.read_until(b"\xff", 0.15)  # a quiet line between rounds, as between replies
    for l in listeners:
        l.sock.close()
    return times


def bench_loads(server, loads):
    from rig import chrome
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    browser = chrome()
    try:
        browser.get("http://127.0.0.1:%d/login" % server.port)
        browser.find_element(By.ID, "token").send_keys(server.token)
        browser.find_element(By.ID, "signin").click()
        times, complete = [], []
        for _ in range(loads):
            browser.get("http://127.0.0.1:%d/" % server.port)
            WebDriverWait(browser, 20).until(
                lambda b: b.execute_script("return document.body.dataset.ready") == "true")
            WebDriverWait(browser, 20).until(
                lambda b: b.execute_script(
                    "return document.body.dataset.completeMs && document.body.dataset.readyMs"))
            first, whole = browser.execute_script(
                "return [document.body.dataset.readyMs, document.body.dataset.completeMs]")
            times.append(float(first))
            complete.append(float(whole))
        return times, complete
    finally:
        browser.quit()


def report(name, values, target):
    print("%-34s n=%-4d median %7.2f ms   p99 %7.2f ms   max %7.2f ms   (target %s)"
          % (name, len(values), statistics.median(values), percentile(values, 99), max(values),
             target))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("ostrel")
    parser.add_argument("--taps", type=int, default=1000)
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=50)
    parser.add_argument("--loads", type=int, default=10)
    args = parser.parse_args()

    server = Server(args.ostrel, "AV-16x16")
    try:
        report("tap to bytes (16x16)", bench_taps(server, args.taps), "p99 < 20 ms")
        report("status reply to %d listeners" % args.clients,
               bench_push(server, args.clients, args.rounds, 16), "< 200 ms")
        drawn, built = bench_loads(server, args.loads)
        report("page load to drawn grid (16x16)", drawn, "< 300 ms")
    finally:
        server.close()
    server = Server(args.ostrel, "AV-128x128")
    try:
        report("status reply to %d listeners (128)" % args.clients,
               bench_push(server, args.clients, args.rounds, 128), "< 200 ms")
        drawn, built = bench_loads(server, args.loads)
        report("page load to first screen (128x128)", drawn, "< 300 ms")
        report("page load to all 128 rows built", built, "-")
    finally:
        server.close()


if __name__ == "__main__":
    main()
