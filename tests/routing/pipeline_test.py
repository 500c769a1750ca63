"""Every road through one pipeline, tried on the real server with the virtual matrix behind it:
a workstation's request through the control server and a browser's raw command are switches in the
history with who sent them, and a router-protocol client's lock holds for the browser and shows
in its state.

Usage: pipeline_test.py OSTREL VMATRIX
"""

import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "web"))
from rig import Rig  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from peers import request, until  # noqa: E402

OSTREL, VMATRIX = sys.argv[1], sys.argv[2]


class Pipeline(unittest.TestCase):
    def setUp(self):
        self.rig = Rig(OSTREL, VMATRIX, model="AV-16x8", admin=True,
                       extra=["--videohub", "0", "--http-raw"])
        self.videohub = int(self.rig.wait_for_log(
            r"router-protocol clients served on [^ ]+:(\d+)").group(1))

    def tearDown(self):
        self.rig.close()

    def history(self):
        status, answer = request(self.rig, "GET", "/api/history?limit=50",
                                 token=self.rig.admin_token)
        self.assertEqual(status, 200, answer)
        return answer["rows"]

    def test_workstation_and_raw_switches_are_in_the_history(self):
        with socket.create_connection(("127.0.0.1", self.rig.tcp_port), timeout=5) as client:
            client.sendall(b"A03<05!")
            client.shutdown(socket.SHUT_WR)
            client.recv(4096)  # the last reply: the request has gone to the line
        self.assertIn(b"A03<05!", self.rig.relay.wait_for(b"A03<05!"))
        status, _ = request(self.rig, "POST", "/api/raw", {"command": "A04<06!"})
        self.assertEqual(status, 200)
        status, _ = request(self.rig, "POST", "/api/raw", {"command": "*?!"})  # not a switch
        self.assertEqual(status, 200)

        def recorded():
            rows = self.history()
            return rows if len([r for r in rows if r["origin"] != "grid"]) >= 2 else None

        rows = until(recorded)
        self.assertTrue(rows, self.history())
        workstation = [r for r in rows if r["origin"] == "control client"]
        self.assertEqual(len(workstation), 1, rows)
        self.assertEqual(workstation[0]["actor"], "127.0.0.1")
        self.assertEqual(workstation[0]["routes"], [{"output": 3, "input": 5}])
        self.assertEqual(workstation[0]["verdict"], "unchecked")
        raw = [r for r in rows if r["origin"] == "browser"]
        self.assertEqual(len(raw), 1, rows)
        self.assertEqual(raw[0]["routes"], [{"output": 4, "input": 6}])
        self.assertIn("127.0.0.1", raw[0]["actor"])

    def test_a_router_protocol_clients_lock_holds_for_the_browser(self):
        client = socket.create_connection(("127.0.0.1", self.videohub), timeout=5)
        buffer = b""
        while b"END PRELUDE:\n\n" not in buffer:
            buffer += client.recv(65536)
        client.sendall(b"VIDEO OUTPUT LOCKS:\n2 O\n\n")
        buffer = b""
        while b"ACK\n\n" not in buffer:
            buffer += client.recv(65536)

        status, answer = request(self.rig, "POST", "/api/switch", {"output": 3, "input": 1})
        self.assertEqual(status, 409, answer)
        # The holder itself switches through its lock, and its row names its address.
        client.sendall(b"VIDEO OUTPUT ROUTING:\n2 4\n\n")
        buffer = b""
        while b"ACK\n\n" not in buffer:
            buffer += client.recv(65536)
        self.assertIn(b"A03<05!", self.rig.relay.wait_for(b"A03<05!"))
        rows = until(lambda: [r for r in self.history() if r["origin"] == "videohub client"])
        self.assertEqual(rows[0]["actor"], "127.0.0.1", rows)
        self.assertEqual(rows[0]["routes"], [{"output": 3, "input": 5}])
        status, state = request(self.rig, "GET", "/api/state")
        self.assertEqual(state["locked"], [3])
        self.assertIn("videohub client", state["lockedBy"]["3"])
        self.assertIn("127.0.0.1", state["lockedBy"]["3"])

        client.close()  # its locks go with it
        self.assertTrue(until(lambda: request(self.rig, "GET", "/api/state")[1]["locked"] == []))
        status, answer = request(self.rig, "POST", "/api/switch", {"output": 3, "input": 1})
        self.assertEqual(status, 200, answer)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
