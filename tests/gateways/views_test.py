"""Every view of the matrix shows what the program knows of it, and only that, seen from outside:
the real server on a pseudo-terminal whose matrix the test plays itself (so it decides when and
what the matrix answers, or whether it answers at all), a real mosquitto with a subscriber as the
building's automation, router-protocol clients on their socket and the browser panel's API.

Usage: views_test.py OSTREL
"""

import json
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "web"))
from rig import preset_file  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from peers import Broker, VideohubClient, until  # noqa: E402
import dnssd  # noqa: E402

OSTREL = sys.argv[1]

# What the matrix says to the start-up queries: an AV-8x8 whose output n shows input n.
MODEL_QUERY, STATUS_QUERY = b"*?!", b"*!"
MODEL_REPLY = b"A:AV-8x8\r\n"
START_ROUTING = [1, 2, 3, 4, 5, 6, 7, 8]


def status_reply(routing):
    return b"A:" + b"".join(b"%02d" % i for i in routing) + b"\r\n"


class Subscriber:
    """Every message on the broker as it arrives, retained ones marked: mosquitto_sub on '#'."""

    def __init__(self, port):
        self.messages = []
        self._lock = threading.Lock()
        self.process = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t", "#", "-q", "1",
             "-F", "%r %t %p"], stdout=subprocess.PIPE)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        for line in self.process.stdout:
            retain, topic, payload = (line.rstrip(b"\n").split(b" ", 2) + [b""])[:3]
            with self._lock:
                self.messages.append((topic.decode(), payload, retain == b"1"))

    def all(self):
        with self._lock:
            return list(self.messages)

    def on(self, topic):
        return [payload for t, payload, _ in self.all() if t == topic]

    def on_prefix(self, prefix):
        return [(t, payload) for t, payload, _ in self.all() if t.startswith(prefix)]

    def last(self, topic):
        found = self.on(topic)
        return found[-1] if found else None

    def wait_for(self, topic, payload=None, timeout=10.0):
        return until(lambda: any(payload is None or p == payload for p in self.on(topic)),
                     timeout)

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


def publish(port, topic, payload, retain=False):
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-t", topic, "-q", "1",
                    "-m", payload] + (["-r"] if retain else []), check=True, timeout=10)


class Matrix:
    """The matrix's end of a pseudo-terminal, reached by the server through a link that can be
    removed (the device gone) and pointed at a new terminal (the device back)."""

    def __init__(self, link):
        self.link = link
        self._open()

    def _open(self):
        self.master, slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(slave)
        self._slave_keep = slave
        temporary = self.link + ".new"
        os.symlink(os.ttyname(slave), temporary)
        os.replace(temporary, self.link)
        self.seen = b""

    def gone(self):
        os.close(self.master)
        os.close(self._slave_keep)
        os.remove(self.link)

    def back(self):
        self._open()

    def read_until(self, expected, timeout=10.0):
        """What the server wrote until `expected` is at its end (or the time is up)."""
        deadline = time.monotonic() + timeout
        while expected not in self.seen and time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                self.seen += os.read(self.master, 65536)
        at = self.seen.find(expected)
        if at < 0:
            raise AssertionError("the server did not send %r; it sent %r" % (expected, self.seen))
        taken, self.seen = self.seen[:at + len(expected)], self.seen[at + len(expected):]
        return taken

    def write(self, data):
        os.write(self.master, data)

    def unread(self):
        """What the server wrote that was not read yet."""
        while select.select([self.master], [], [], 0)[0]:
            self.seen += os.read(self.master, 65536)
        return self.seen

    def answer_start(self, routing=START_ROUTING):
        self.read_until(MODEL_QUERY)
        self.write(MODEL_REPLY)
        self.read_until(STATUS_QUERY)
        self.write(status_reply(routing))

    def close(self):
        for fd in (self.master, self._slave_keep):
            try:
                os.close(fd)
            except OSError:
                pass


class Server:
    """`ostrel --server` with its browser panel, the router protocol and the MQTT bridge."""

    def __init__(self, directory, device, broker, presets, extra=(), env=None):
        self.dir = directory
        profile = os.path.join(directory, "Pelmora")
        os.makedirs(profile, exist_ok=True)
        preset_path = os.path.join(directory, "presets.vxp")
        with open(preset_path, "wb") as f:
            f.write(preset_file(presets))
        environment = dict(os.environ, XDG_CONFIG_HOME=directory, XDG_STATE_HOME=directory,
                           ASAN_OPTIONS="detect_leaks=0")
        for name in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"):
            environment.pop(name, None)
        environment.update(env or {})
        self.process = subprocess.Popen(
            [OSTREL, "--server", "--device", device, "--reconnect", "--port", "0", "--bind",
             "127.0.0.1", "--http", "0", "--videohub", "0", "--presets", preset_path,
             "--mqtt", "mqtt://127.0.0.1:%d" % broker.port, "--mqtt-node", "hall"] + list(extra),
            stderr=subprocess.PIPE, env=environment)
        self._lines = []
        threading.Thread(target=self._read_log, daemon=True).start()
        self.http = int(self.wait_for_log(r"browser panel on http://[^:]+:(\d+)/").group(1))
        self.token = self.wait_for_log(r"token \(shown once\): (\S+)").group(1)
        self.videohub = int(self.wait_for_log(
            r"router-protocol clients served on [^ ]+:(\d+)").group(1))

    def _read_log(self):
        for line in self.process.stderr:
            self._lines.append(line.decode("utf-8", "replace"))

    def log(self):
        return "".join(self._lines)

    def wait_for_log(self, pattern, timeout=30.0):
        found = until(lambda: re.search(pattern, self.log()) or self.process.poll() is not None,
                      timeout)
        if not isinstance(found, re.Match):
            raise AssertionError("no %r in the server's log:\n%s" % (pattern, self.log()))
        return found

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(
            "http://127.0.0.1:%d%s" % (self.http, path), data=data, method=method,
            headers={"Content-Type": "application/json", "Authorization": "Bearer " + self.token})
        try:
            with urllib.request.urlopen(req, timeout=10) as response:
                return response.status, json.loads(response.read() or b"null")
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def shown(self):
        """Each output's input as the browser panel shows it: the pending route, else the
        record's."""
        status, state = self.request("GET", "/api/state")
        assert status == 200, state
        return [p or v for v, p in zip(state["video"], state["pending"]["video"])]

    def close(self):
        self.process.terminate()
        self.process.wait(20)
        self.process.stderr.close()


PRESETS = [("Morning", "1 3 2 4<"), ("Evening", "5 1 6 1 7 1<")]


class Fixture(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="ostrel-views-")
        self.addCleanup(self.dir.cleanup)
        self.broker = Broker(self.dir.name)
        self.addCleanup(self.broker.close)
        self.mqtt = Subscriber(self.broker.port)
        self.addCleanup(self.mqtt.close)
        self.matrix = Matrix(os.path.join(self.dir.name, "matrix"))
        self.addCleanup(self.matrix.close)

    def start(self, extra=(), env=None):
        self.server = Server(self.dir.name, self.matrix.link, self.broker, PRESETS, extra, env)
        self.addCleanup(self.server.close)

    def videohub(self):
        client = VideohubClient(self.server.videohub)
        self.addCleanup(client.close)
        return client

    def mqtt_routing(self):
        """Each output's input as last published; None where nothing was."""
        return [(lambda p: None if p is None else int(p or 0))(
            self.mqtt.last("ostrel/hall/output/%d/input" % o)) for o in range(1, 9)]

    def views_agree_on(self, expected):
        """Waits until the browser panel and MQTT both show `expected`; both views."""
        views = lambda: (self.server.shown(), self.mqtt_routing())  # noqa: E731
        until(lambda: views() == (expected, expected))
        return views()


class Views(Fixture):
    # A port list or salvo waits for the matrix's word as pending routes; MQTT shows them as the
    # browser panel does, and follows the matrix's reply where it contradicts them.
    def test_pending_routes_reach_mqtt_on_every_road(self):
        self.start()
        self.matrix.answer_start()
        routing = list(START_ROUTING)
        self.assertEqual(self.views_agree_on(routing), (routing, routing))
        hub = self.videohub()
        hub.blocks_until("END PRELUDE:")
        roads = [
            ("an MQTT preset", {1: 3, 2: 4},
             lambda: publish(self.broker.port, "ostrel/hall/preset/set", "Morning")),
            ("a browser's preset", {5: 1, 6: 1, 7: 1},
             lambda: self.server.request("POST", "/api/preset", {"index": 2})),
            ("a browser's take", {3: 8, 4: 8},
             lambda: self.server.request("POST", "/api/take", {"routes": [
                 {"output": 3, "input": 8}, {"output": 4, "input": 8}]})),
            ("a router-protocol block", {8: 3, 1: 6},
             lambda: hub.send("VIDEO OUTPUT ROUTING:\n7 2\n0 5\n\n")),
        ]
        for road, routes, act in roads:
            with self.subTest(road):
                act()
                self.matrix.read_until(b"<#")  # one binary switch of them all
                before, asked = routing, list(routing)
                for output, input in routes.items():
                    asked[output - 1] = input
                self.assertEqual(self.views_agree_on(asked), (asked, asked))
                # The matrix carries out all but the first route.
                first = next(iter(routes))
                routing = list(asked)
                routing[first - 1] = before[first - 1]
                self.matrix.write(status_reply(routing))
                self.assertEqual(self.views_agree_on(routing), (routing, routing))

    # Until the matrix answers, its dimensions are the program's placeholder and every route a
    # guess: MQTT leaves what the broker retained as it was and announces no entity; a
    # router-protocol client is told the device is not present, and nothing of its ports.
    def test_nothing_is_published_or_advertised_before_the_matrix_answers(self):
        publish(self.broker.port, "ostrel/hall/output/1/input", "5", retain=True)  # a run before
        self.assertTrue(self.mqtt.wait_for("ostrel/hall/output/1/input", b"5"))
        self.start(["--poll", "1"])
        hub = self.videohub()
        prelude = hub.blocks_until("END PRELUDE:")
        self.assertEqual(prelude, [("PROTOCOL PREAMBLE:", ["Version: 2.8"]),
                                   ("VIDEOHUB DEVICE:", ["Device present: false"]),
                                   ("END PRELUDE:", [])])
        for block in ("VIDEO OUTPUT ROUTING:\n\n", "INPUT LABELS:\n\n",
                      "VIDEO OUTPUT ROUTING:\n0 1\n\n", "VIDEO OUTPUT LOCKS:\n0 O\n\n"):
            hub.send(block)
            self.assertEqual(hub.block(), ("NAK", []), block)
        hub.send("PING:\n\n")
        self.assertEqual(hub.block(), ("ACK", []))
        # The model query, the routing query and two polls after them go unanswered.
        self.matrix.read_until(MODEL_QUERY)
        for _ in range(3):
            self.matrix.read_until(STATUS_QUERY)
        # Home Assistant back from a restart asks for the discovery; the error line of a preset
        # that is not there says the bridge has handled that too.
        publish(self.broker.port, "homeassistant/status", "online")
        publish(self.broker.port, "ostrel/hall/preset/set", "Afternoon")
        self.assertTrue(self.mqtt.wait_for("ostrel/hall/error"))
        self.assertEqual(self.mqtt.on_prefix("ostrel/hall/output/") +
                         self.mqtt.on_prefix("homeassistant/select/"),
                         [("ostrel/hall/output/1/input", b"5")])
        # Nothing was told meanwhile: the answer to a ping is the next block.
        hub.send("PING:\n\n")
        self.assertEqual(hub.block(), ("ACK", []))

        # The matrix answers at last: both roads show it as it is.
        self.matrix.write(MODEL_REPLY + status_reply([2, 2, 3, 4, 5, 6, 7, 8]))
        told = hub.read_until(lambda blocks: any(
            h == "VIDEO OUTPUT ROUTING:" and len(lines) == 8 for h, lines in blocks))
        device = dict(line.split(": ", 1) for line in told[0][1])
        self.assertEqual((told[0][0], device["Device present"], device["Model name"],
                          device["Video inputs"], device["Video outputs"]),
                         ("VIDEOHUB DEVICE:", "true", "AV-8x8", "8", "8"))
        self.assertEqual([h for h, _ in told[:4]], ["VIDEOHUB DEVICE:", "INPUT LABELS:",
                                                    "OUTPUT LABELS:", "VIDEO OUTPUT LOCKS:"])
        self.assertEqual(self.views_agree_on([2, 2, 3, 4, 5, 6, 7, 8])[1],
                         [2, 2, 3, 4, 5, 6, 7, 8])
        self.assertTrue(self.mqtt.wait_for("homeassistant/select/hall_out8/config"))
        for topic, config in self.mqtt.on_prefix("homeassistant/select/hall_out"):
            config = json.loads(config)
            self.assertEqual((config["device"]["model"], len(config["options"])),
                             ("AV-8x8", 8), topic)
            # A state that names no input shows as none, not as an option Home Assistant refuses.
            self.assertTrue(config["value_template"].endswith('else "None" }}'), topic)


    # While the serial device is gone, every road says so: MQTT's link availability (which every
    # entity's availability names) is offline, router-protocol clients hear "Device present:
    # false". Back, the routing is asked for at once and every road follows the answer.
    def test_the_devices_presence_on_every_road(self):
        self.start()
        self.matrix.answer_start()
        self.assertEqual(self.views_agree_on(START_ROUTING)[1], START_ROUTING)
        self.assertTrue(self.mqtt.wait_for("homeassistant/select/hall_out1/config"))
        config = json.loads(self.mqtt.last("homeassistant/select/hall_out1/config"))
        self.assertEqual(({a["topic"] for a in config["availability"]},
                          config["availability_mode"]),
                         ({"ostrel/hall/availability", "ostrel/hall/link"}, "all"))
        self.assertEqual(self.mqtt.last("ostrel/hall/link"), b"online")
        hub = self.videohub()
        hub.blocks_until("END PRELUDE:")

        self.matrix.gone()
        self.assertTrue(until(lambda: self.mqtt.last("ostrel/hall/link") == b"offline"))
        self.assertEqual(hub.blocks_until("VIDEOHUB DEVICE:")[-1][1], ["Device present: false"])
        late = self.videohub()
        self.assertEqual([h for h, _ in late.blocks_until("END PRELUDE:")],
                         ["PROTOCOL PREAMBLE:", "VIDEOHUB DEVICE:", "END PRELUDE:"])
        hub.send("VIDEO OUTPUT ROUTING:\n0 4\n\n")
        self.assertEqual(hub.block(), ("NAK", []))

        # Meanwhile someone at the front panel put input 6 on output 1.
        self.matrix.back()
        self.assertEqual(self.matrix.read_until(STATUS_QUERY), STATUS_QUERY)
        self.matrix.write(status_reply([6, 2, 3, 4, 5, 6, 7, 8]))
        self.assertTrue(until(lambda: self.mqtt.last("ostrel/hall/link") == b"online"))
        self.assertEqual(self.views_agree_on([6, 2, 3, 4, 5, 6, 7, 8])[1],
                         [6, 2, 3, 4, 5, 6, 7, 8])
        self.assertEqual(self.matrix.unread(), b"")  # one query, not one per road
        for client in (hub, late):
            told = client.read_until(lambda blocks: any(
                h == "VIDEO OUTPUT ROUTING:" and "0 5" in lines for h, lines in blocks))
            self.assertEqual(told[0], ("VIDEOHUB DEVICE:", told[0][1]))
            self.assertIn("Device present: true", told[0][1])
            self.assertIn("Video outputs: 8", told[0][1])


@unittest.skipUnless(dnssd.INSTALLED, dnssd.NOT_INSTALLED)
class Advertisement(Fixture):
    # The name advertised by default carries the matrix's model, which a first start does not
    # know: until the matrix has said it, the name is the host's alone, not the placeholder's.
    def test_the_default_name_names_the_model_once_the_matrix_has_told_it(self):
        try:
            avahi = dnssd.PrivateAvahi()
        except dnssd.CannotRun as reason:
            self.skipTest(str(reason))
        self.addCleanup(avahi.close)
        self.start(env=avahi.env)
        host = socket.gethostname()
        advertised = lambda: [f[3].replace("\\032", " ") for f in avahi.browse()]  # noqa: E731
        self.assertEqual(self.server.wait_for_log(
            r"DNS-SD: advertised as (.*) \(_blackmagic").group(1), "Ostrel " + host)
        self.assertEqual(advertised(), ["Ostrel " + host])
        self.matrix.answer_start()
        self.server.wait_for_log(r"DNS-SD: advertised as Ostrel %s AV-8x8" % re.escape(host))
        self.assertEqual(until(lambda: advertised() == ["Ostrel %s AV-8x8" % host]) and
                         advertised(), ["Ostrel %s AV-8x8" % host])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
