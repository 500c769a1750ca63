"""The router-protocol listener of the real server, spoken to by a client written from the protocol
description, with the virtual matrix behind it; and its advertisement, found through an Avahi
daemon of the test's own on a private system bus, confined to the loopback interface.

Usage: videohub_test.py OSTREL VMATRIX
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "web"))
from rig import Rig  # noqa: E402
import dnssd  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from peers import VideohubClient  # noqa: E402

OSTREL, VMATRIX = sys.argv[1], sys.argv[2]


class Gateway(unittest.TestCase):
    def setUp(self):
        self.rig = Rig(OSTREL, VMATRIX, model="AV-16x8",
                       extra=["--videohub", "0", "--name", "Stage Matrix"])
        self.port = int(self.rig.wait_for_log(
            r"router-protocol clients served on [^ ]+:(\d+)").group(1))

    def tearDown(self):
        self.rig.close()

    def test_route_reaches_the_line_and_every_client(self):
        a, b = VideohubClient(self.port), VideohubClient(self.port)
        self.addCleanup(a.sock.close)
        self.addCleanup(b.sock.close)
        prelude = a.prelude()
        self.assertEqual([h for h, _ in prelude],
                         ["PROTOCOL PREAMBLE:", "VIDEOHUB DEVICE:", "INPUT LABELS:",
                          "OUTPUT LABELS:", "VIDEO OUTPUT LOCKS:", "VIDEO OUTPUT ROUTING:",
                          "CONFIGURATION:", "END PRELUDE:"])
        device = dict(line.split(": ", 1) for line in prelude[1][1])
        self.assertEqual(device["Model name"], "AV-16x8")
        self.assertEqual((device["Video inputs"], device["Video outputs"]), ("16", "8"))
        self.assertEqual(len(prelude[5][1]), 8)  # the routing the matrix reported
        b.prelude()
        self.rig.relay.take()
        a.send("VIDEO OUTPUT ROUTING:\n3 5\n\n")
        self.assertEqual(a.block(), ("ACK", []))
        self.assertIn(b"A04<06!", self.rig.relay.wait_for(b"A04<06!"))
        self.assertEqual(a.block(), ("VIDEO OUTPUT ROUTING:", ["3 5"]))
        self.assertEqual(b.block(), ("VIDEO OUTPUT ROUTING:", ["3 5"]))
        a.send("OUTPUT LABELS:\n0 Projector\n\n")
        self.assertEqual(a.block(), ("ACK", []))
        self.assertEqual(b.block(), ("OUTPUT LABELS:", ["0 Projector"]))
        with open(self.rig.settings_file, encoding="utf-8") as f:
            self.assertIn("Projector", f.read())


@unittest.skipUnless(dnssd.INSTALLED, dnssd.NOT_INSTALLED)
class Advertisement(unittest.TestCase):
    def setUp(self):
        try:
            self.avahi = dnssd.PrivateAvahi()
        except dnssd.CannotRun as reason:
            self.skipTest(str(reason))
        self.addCleanup(self.avahi.close)
        self.env = self.avahi.env

    def test_service_is_found_with_its_records(self):
        self.rig = Rig(OSTREL, VMATRIX, model="AV-16x8", env=self.env,
                       extra=["--videohub", "0", "--name", "Stage Matrix"])
        try:
            port = self.rig.wait_for_log(r"router-protocol clients served on [^ ]+:(\d+)").group(1)
            self.rig.wait_for_log(r"DNS-SD: advertised as Stage Matrix")
            resolved = self.avahi.browse()
            self.assertTrue(resolved)
            fields = resolved[0]
            self.assertEqual(fields[3].replace("\\032", " "), "Stage Matrix")
            self.assertEqual(fields[8], port)
            self.assertIn('"class=Videohub"', fields[9])
            self.assertIn('"name=Stage Matrix"', fields[9])
            self.assertIn('"protocol version=2.8"', fields[9])
            self.assertRegex(fields[9], r'"unique id=[0-9a-f]{12}"')
        finally:
            self.rig.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
