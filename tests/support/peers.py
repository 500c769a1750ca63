"""The peers the script tests share: the browser panel's JSON API, a router-protocol client, a
mosquitto of the test's own, and waiting on a condition with a bound."""

import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


def until(probe, timeout=10.0):
    """The first true value `probe` gives within `timeout` seconds, else its last."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.02)


def request(rig, method, path, body=None, token=None):
    """Status and decoded JSON answer of one browser-panel request to a rig's server."""
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(rig.base + path, data=data, method=method, headers={
        "Content-Type": "application/json", "Authorization": "Bearer " + (token or rig.token)})
    try:
        with urllib.request.urlopen(req, timeout=10) as response:
            return response.status, json.loads(response.read() or b"null")
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Broker:
    """A mosquitto of the test's own on loopback, nothing retained from before it."""

    def __init__(self, directory):
        self.dir = directory
        self.process = None
        for _ in range(5):
            self.port = free_port()
            if self._launch():
                return
        raise AssertionError("mosquitto did not start")

    def _launch(self):
        config = os.path.join(self.dir, "mosquitto.conf")
        with open(config, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n"
                    "log_type error\n" % self.port)
        self.process = subprocess.Popen(["mosquitto", "-c", config])
        # A connection alone could reach a neighbouring suite's broker on a port taken first:
        # the listening socket must be this process's own.
        return until(lambda: self.process.poll() is not None or self._owns_listener(), 10) \
            and self.process.poll() is None

    def _owns_listener(self):
        local = "0100007F:%04X" % self.port
        inode = None
        with open("/proc/net/tcp") as table:
            for line in table.readlines()[1:]:
                fields = line.split()
                if fields[1] == local and fields[3] == "0A":
                    inode = fields[9]
        if inode is None:
            return False
        fds = "/proc/%d/fd" % self.process.pid
        try:
            return any(os.readlink(os.path.join(fds, fd)) == "socket:[%s]" % inode
                       for fd in os.listdir(fds))
        except OSError:
            return False

    def close(self):
        self.process.terminate()
        self.process.wait(10)


class VideohubClient:
    """Reads blocks as the router protocol has them: a header, lines, an empty line."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buffer = b""

    def block(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        while b"\n\n" not in self.buffer:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            data = self.sock.recv(65536)
            if not data:
                raise AssertionError("closed")
            self.buffer += data
        text, self.buffer = self.buffer.split(b"\n\n", 1)
        lines = text.decode("utf-8").split("\n")
        return lines[0], lines[1:]

    def read_until(self, done, timeout=5.0):
        """Blocks as they come until `done(blocks)`."""
        blocks = []
        deadline = time.monotonic() + timeout
        while not done(blocks):
            blocks.append(self.block(max(0.01, deadline - time.monotonic())))
        return blocks

    def blocks_until(self, header, timeout=5.0):
        return self.read_until(lambda blocks: blocks and blocks[-1][0] == header, timeout)

    def prelude(self):
        return self.blocks_until("END PRELUDE:")

    def send(self, text):
        self.sock.sendall(text.encode("utf-8"))

    def close(self):
        self.sock.close()
