"""Matrices of other families, each through the real server on a pseudo-terminal with the virtual
matrix speaking that family's dialect behind it: every mode's bytes on the line, several routes in
one command where the family allows it, replies read into the routing, read-back confirming and
contradicting a route, an error reply reaching the operator.

The server believes the matrix has 8 inputs; the virtual one has 4, so a switch of input 6 is one
the matrix refuses and leaves undone, which read-back must catch.

Usage: dialect_test.py OSTREL VMATRIX
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "web"))
from rig import Rig  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from peers import request, until  # noqa: E402

OSTREL, VMATRIX = sys.argv[1], sys.argv[2]


# Per family, as its control manual writes a route of input i to output o in each mode (None: the
# family has no such command), and how two routes chosen together go on the line.
FAMILIES = {
    "extron-sis": {
        "all": lambda i, o: b"\x1b+Q%d*%d!\r" % (i, o),
        "video": lambda i, o: b"\x1b+Q%d*%d%%\r" % (i, o),
        "audio": lambda i, o: b"\x1b+Q%d*%d$\r" % (i, o),
        "vga": lambda i, o: b"\x1b+Q%d*%d&\r" % (i, o),
        "take": b"\x1b+Q1*1!2*2!\r",
        "errors": True,
    },
    "kramer-p3000": {
        "all": lambda i, o: b"#ROUTE 1,%d,%d|ROUTE 2,%d,%d\r" % (o, i, o, i),
        "video": lambda i, o: b"#ROUTE 1,%d,%d\r" % (o, i),
        "audio": lambda i, o: b"#ROUTE 2,%d,%d\r" % (o, i),
        "vga": None,
        "take": b"#ROUTE 1,1,1|ROUTE 2,1,1|ROUTE 1,2,2|ROUTE 2,2,2\r",
        "errors": True,
    },
    "lightware-lw2": {
        "all": lambda i, o: b"{%d@%d AV}" % (i, o),
        "video": lambda i, o: b"{%d@%d V}" % (i, o),
        "audio": lambda i, o: b"{%d@%d A}" % (i, o),
        "vga": None,
        "take": b"{1@1 AV}{2@2 AV}",
        "errors": True,
    },
    "techly-hdmi": {
        "all": lambda i, o: b"s %d av %d!" % (i, o),
        "video": None,
        "audio": None,
        "vga": None,
        "take": b"s 1 av 1!s 2 av 2!",  # one route per command
        "errors": False,  # its manual names no error replies
    },
}


class Dialects(unittest.TestCase):
    def check_family(self, name):
        family = FAMILIES[name]
        rig = Rig(OSTREL, VMATRIX, model="AV-8x8", matrix_model="AV-4x8", dialect=name,
                  admin=True, settings="[link]\nVerify=true\n",
                  extra=["--http-raw", "--poll", "1"])
        try:
            self.run_family(rig, name, family)
        finally:
            rig.close()

    def run_family(self, rig, name, family):
        def state():
            status, answer = request(rig, "GET", "/api/state")
            self.assertEqual(status, 200, answer)
            return answer

        def history():
            status, answer = request(rig, "GET", "/api/history?limit=50", token=rig.admin_token)
            self.assertEqual(status, 200, answer)
            return answer["rows"]

        # Every mode: the family's bytes, or a refusal that sends nothing.
        for output, mode in enumerate(("all", "video", "audio", "vga"), start=3):
            rig.relay.take()
            status, answer = request(rig, "POST", "/api/switch",
                                     {"output": output, "input": 2, "mode": mode})
            if family[mode] is None:
                self.assertEqual(status, 409, (mode, answer))
                self.assertIn(b"dialect", answer)
                continue
            self.assertEqual(status, 200, (mode, answer))
            expected = family[mode](2, output)
            sent = rig.relay.wait_for(expected)
            self.assertIn(expected, sent, mode)
        # Several routes chosen together: as the family takes them.
        rig.relay.take()
        status, answer = request(rig, "POST", "/api/take", {
            "routes": [{"output": 1, "input": 1}, {"output": 2, "input": 2}], "mode": "all"})
        self.assertEqual(status, 200, answer)
        self.assertIn(family["take"], rig.relay.wait_for(family["take"]))

        # Read-back asks in the dialect and reads the replies into the routing: the matrix did
        # what was asked of outputs 1 and 2.
        self.assertTrue(until(lambda: state()["video"][:2] == [1, 2]), state())
        rows = until(lambda: [r for r in history() if r["verdict"] == "ok"])
        self.assertTrue(rows, history())

        # Input 6 is beyond this matrix: it refuses (where its family says so) and the routing
        # stays; read-back contradicts the switch.
        status, _ = request(rig, "POST", "/api/switch", {"output": 1, "input": 6, "mode": "all"})
        self.assertEqual(status, 200)
        mismatch = until(lambda: [r for r in history()
                                  if r["verdict"] == "mismatch" and r["routes"][0]["input"] == 6])
        self.assertTrue(mismatch, history())
        self.assertTrue(until(lambda: state()["video"][0] == 1), state())
        if family["errors"]:
            rig.wait_for_log(r"矩阵报告错误")

        # A change the matrix reports by itself is read too: the raw command is the family's own.
        status, _ = request(rig, "POST", "/api/raw",
                            {"command": family["all"](4, 8).decode("latin-1")
                             .replace("\x1b", "\\x1b").replace("\r", "\\r")})
        self.assertEqual(status, 200)
        self.assertTrue(until(lambda: state()["video"][7] == 4), state())
        raw = [r for r in history() if r["origin"] == "browser" and r["verdict"] == "unchecked"]
        self.assertTrue(any(r["routes"] == [{"output": 8, "input": 4}] for r in raw), raw)

    def test_extron_sis(self):
        self.check_family("extron-sis")

    def test_kramer_p3000(self):
        self.check_family("kramer-p3000")

    def test_lightware_lw2(self):
        self.check_family("lightware-lw2")

    def test_techly_hdmi(self):
        self.check_family("techly-hdmi")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
