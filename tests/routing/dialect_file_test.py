"""A dialect written in a file, as the README shows one, drives a matrix end to end: the README's
first example file against the virtual matrix of that command set, through the browser panel, a
router-protocol client and an MQTT command on a real mosquitto. The README's second example is
taken as it stands, and a file with mistakes is refused line by line.

Usage: dialect_file_test.py OSTREL VMATRIX README
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "web"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from rig import Rig  # noqa: E402
from peers import Broker, VideohubClient, request, until  # noqa: E402

OSTREL, VMATRIX, README = sys.argv[1], sys.argv[2], sys.argv[3]


def readme_example(number):
    """The indented block that follows the README's heading "Example <number>"."""
    with open(README, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next(i for i, line in enumerate(lines)
                 if line.startswith("####") and ("Example %d:" % number) in line)
    block, inside = [], False
    for line in lines[start + 1:]:
        if line.startswith("    "):
            inside = True
            block.append(line[4:])
        elif inside and line.strip():
            break
        elif inside:
            block.append("")
    return "\n".join(block).strip() + "\n"


class DialectFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="ostrel-dialect-")
        self.addCleanup(self.dir.cleanup)

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def start(self, dialect_path):
        """The command line as far as the dialect: a device that is not there comes next."""
        environment = dict(os.environ, XDG_CONFIG_HOME=self.dir.name, ASAN_OPTIONS="detect_leaks=0")
        return subprocess.run([OSTREL, "--server", "--dialect", dialect_path, "--model", "AV-8x8",
                               "--device", os.path.join(self.dir.name, "no-such-device"),
                               "--port", "0", "--bind", "127.0.0.1"],
                              env=environment, capture_output=True, text=True, timeout=60)

    def test_the_second_example_is_taken_and_mistakes_are_refused_line_by_line(self):
        taken = self.start(self.write("levels.dialect", readme_example(2)))
        self.assertNotIn("--dialect", taken.stderr)
        self.assertIn("dialect levels-router", taken.stderr)
        self.assertNotEqual(taken.returncode, 0)  # the device is not there

        bad = self.write("bad.dialect", "name = bad\n"
                                        "route.all = s {in} av {out}!\n"
                                        "rout.video = x\n"
                                        "query.each = r out {in}!\n"
                                        "reply.all = AV {in} -> {out\n"
                                        "batch.max = 1000\n")
        refused = self.start(bad)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        for line in (3, 4, 5, 6):
            self.assertRegex(refused.stderr, re.escape(bad) + ": line %d: " % line)
        self.assertNotIn("line 1:", refused.stderr)
        self.assertNotIn("line 2:", refused.stderr)

    def test_the_first_example_drives_the_matrix_from_every_road(self):
        path = self.write("hdmi-8x8.dialect", readme_example(1))
        broker = Broker(self.dir.name)
        self.addCleanup(broker.close)
        rig = Rig(OSTREL, VMATRIX, model="AV-8x8", dialect=path, matrix_dialect="techly-hdmi",
                  extra=["--videohub", "0", "--mqtt", "mqtt://127.0.0.1:%d" % broker.port,
                         "--mqtt-node", "hall", "--http-raw"])
        self.addCleanup(rig.close)
        videohub = int(rig.wait_for_log(r"router-protocol clients served on [^ ]+:(\d+)").group(1))

        def video(output):
            status, answer = request(rig, "GET", "/api/state")
            self.assertEqual(status, 200, answer)
            return answer["video"][output - 1]

        # The browser: its bytes as the file writes them, the matrix's answer read back.
        rig.relay.take()
        status, answer = request(rig, "POST", "/api/switch", {"output": 3, "input": 5, "mode": "all"})
        self.assertEqual(status, 200, answer)
        self.assertIn(b"s 5 av 3!", rig.relay.wait_for(b"s 5 av 3!"))
        self.assertTrue(until(lambda: video(3) == 5))
        # A typed command changes the routing only by what the matrix answers to it.
        status, answer = request(rig, "POST", "/api/raw", {"command": "s 7 av 8!"})
        self.assertEqual(status, 200, answer)
        self.assertTrue(until(lambda: video(8) == 7), video(8))

        # A router-protocol client (ports from 0 there).
        client = VideohubClient(videohub)
        self.addCleanup(client.sock.close)
        client.prelude()
        client.send("VIDEO OUTPUT ROUTING:\n3 1\n\n")
        self.assertEqual(client.block(), ("ACK", []))
        self.assertIn(b"s 2 av 4!", rig.relay.wait_for(b"s 2 av 4!"))
        self.assertEqual(client.blocks_until("VIDEO OUTPUT ROUTING:")[-1][1], ["3 1"])

        # MQTT: a command on the broker, and the state the matrix confirmed published back.
        rig.wait_for_log(r"connected to the broker")
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                        "-t", "ostrel/hall/output/5/input/set", "-m", "6"], check=True, timeout=10)
        self.assertIn(b"s 6 av 5!", rig.relay.wait_for(b"s 6 av 5!", 10))
        published = subprocess.run(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t",
             "ostrel/hall/output/5/input", "-C", "1", "-W", "10"],
            capture_output=True, text=True, timeout=20)
        self.assertEqual(published.stdout.strip(), "6", published.stderr)
        self.assertTrue(until(lambda: video(5) == 6))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
