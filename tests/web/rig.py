"""The headless server with its browser panel, on a pseudo-terminal wired to the virtual matrix.

The server's serial device is a pseudo-terminal owned here; everything the server writes on it is
recorded and passed on to the virtual matrix, and the matrix's answers are passed back. So a test
sees the exact bytes a tap produced while the matrix still answers queries as a real one would.
"""

import os
import re
import select
import subprocess
import tempfile
import termios
import threading
import time
import tty


class Relay:
    """Copies bytes both ways between the server's terminal and the matrix's, keeping what the
    server sent."""

    def __init__(self, matrix_path):
        self.master, slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(slave)
        self.slave_path = os.ttyname(slave)
        self._slave_keep = slave  # without an open slave, reads of the master fail while closed
        self.matrix = os.open(matrix_path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.matrix)
        self._sent = bytearray()
        self._lock = threading.Lock()
        self._stop = os.pipe()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            ready, _, _ = select.select([self.master, self.matrix, self._stop[0]], [], [])
            if self._stop[0] in ready:
                return
            if self.master in ready:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    data = b""
                if data:
                    with self._lock:
                        self._sent += data
                    os.write(self.matrix, data)
            if self.matrix in ready:
                try:
                    data = os.read(self.matrix, 65536)
                except OSError:
                    data = b""
                if data:
                    os.write(self.master, data)

    def take(self):
        """What the server sent since the last take."""
        with self._lock:
            data = bytes(self._sent)
            self._sent.clear()
            return data

    def wait_for(self, expected, timeout=5.0):
        """Collects what the server sends until `expected` is among it or the time is up."""
        seen = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            seen += self.take()
            if expected in seen:
                return seen
            time.sleep(0.01)
        return seen

    def quiet_for(self, seconds, ignore=(b"*!",)):
        """What the server sent within `seconds`, polls left out."""
        time.sleep(seconds)
        data = self.take()
        for poll in ignore:
            data = data.replace(poll, b"")
        return data

    def close(self):
        os.write(self._stop[1], b"x")
        self._thread.join(5)
        for fd in (self.master, self._slave_keep, self.matrix):
            os.close(fd)


class Rig:
    """Virtual matrix, relay and `ostrel --server --http 0`, in a settings profile of their own."""

    def __init__(self, ostrel, vmatrix, model="AV-16x8", settings="", presets=None,
                 extra=(), env=None, admin=False, dialect=None, matrix_dialect=None,
                 matrix_model=None, matrix_extra=()):
        """`dialect`: the server's --dialect (a name or a file), with --model `model` since such
        a matrix cannot be asked for it; `matrix_dialect`: what the virtual matrix speaks
        (default: the dialect's name), on `matrix_model` (default: `model`)."""
        self.dir = tempfile.TemporaryDirectory(prefix="ostrel-web-")
        matrix = [vmatrix, "--model", matrix_model or model, "--id", "A"] + list(matrix_extra)
        if dialect:
            matrix += ["--dialect", matrix_dialect or dialect]
        self.matrix = subprocess.Popen(matrix, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        matrix_path = self.matrix.stdout.readline().decode().strip()
        self.relay = Relay(matrix_path)
        profile = os.path.join(self.dir.name, "Pelmora")
        os.makedirs(profile)
        self.settings_file = os.path.join(profile, "Korvane.conf")
        with open(self.settings_file, "w", encoding="utf-8") as f:
            f.write(settings)
        arguments = [ostrel, "--server", "--device", self.relay.slave_path, "--port", "0",
                     "--bind", "127.0.0.1", "--http", "0"]
        self.preset_path = None
        if presets is not None:
            self.preset_path = os.path.join(self.dir.name, "presets.vxp")
            with open(self.preset_path, "wb") as f:
                f.write(presets)
            arguments += ["--presets", self.preset_path]
        if dialect:
            arguments += ["--dialect", dialect, "--model", model]
        arguments += list(extra)
        # The history of switches goes to the profile's state folder too.
        self.state_dir = self.dir.name
        environment = dict(os.environ, XDG_CONFIG_HOME=self.dir.name, XDG_STATE_HOME=self.state_dir,
                           ASAN_OPTIONS="detect_leaks=0")
        for name in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"):
            environment.pop(name, None)
        environment.update(env or {})
        self.admin_token = None
        if admin:
            # Made as an installation makes it: the command line prints it once, the settings
            # keep its digest.
            made = subprocess.run([ostrel, "--server", "--http-token-reset", "--role", "admin"],
                                  env=environment, capture_output=True, timeout=60)
            found = re.search(rb"new browser panel admin token: (\S+)", made.stdout + made.stderr)
            if made.returncode != 0 or not found:
                raise AssertionError("no admin token:\n" + (made.stdout + made.stderr).decode())
            self.admin_token = found.group(1).decode()
        self.log = ""
        self.server = subprocess.Popen(arguments, stderr=subprocess.PIPE, env=environment)
        self._log_lines = []
        self._reader = threading.Thread(target=self._read_log, daemon=True)
        self._reader.start()
        self.http_port = int(self.wait_for_log(r"browser panel on http://[^:]+:(\d+)/").group(1))
        self.tcp_port = int(self.wait_for_log(r"TCP port (\d+)").group(1))
        token = self.wait_for_log(r"token \(shown once\): (\S+)")
        self.token = token.group(1)
        self.base = "http://127.0.0.1:%d" % self.http_port
        if dialect:
            # Such a matrix has no model to ask for: the routing query alone.
            self.wait_for_log(r"routing query in dialect")
            return
        # The start-up queries: model, then routing; the panel knows the matrix after them.
        self.relay.wait_for(b"*!", 10)
        self.wait_for_log(r"received, \d+ bytes: A:\d")

    def _read_log(self):
        for line in self.server.stderr:
            self._log_lines.append(line.decode("utf-8", "replace"))

    def wait_for_log(self, pattern, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.log = "".join(self._log_lines)
            match = re.search(pattern, self.log)
            if match:
                return match
            if self.server.poll() is not None:
                time.sleep(0.2)
                self.log = "".join(self._log_lines)
                raise AssertionError("the server ended:\n" + self.log)
            time.sleep(0.02)
        raise AssertionError("no %r in the server's log:\n%s" % (pattern, self.log))

    def close(self):
        self.server.terminate()
        self.server.wait(20)
        self.matrix.terminate()
        self.matrix.wait(10)
        self.matrix.stdout.close()
        self.relay.close()
        self.dir.cleanup()


def preset_file(entries):
    """A preset file as the program writes one: GBK, CR LF."""
    lines = ["//这是矩阵切换模式预案文件，请不要随意修改。", "//保存时间: 2024.05.02 14:03:11"]
    for name, routing in entries:
        lines += ["", "预案: " + name, routing, ""]
    return ("\r\n".join(lines) + "\r\n").encode("gbk")


def chrome(width=1024, height=768, language="zh-CN"):
    """Headless Chromium as root in a container can run it, asking for pages in `language` (its
    Accept-Language) as a browser set to that language does."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--disable-gpu", "--window-size=%d,%d" % (width, height),
                     "--lang=" + language):
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    options.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
