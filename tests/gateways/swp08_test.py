"""The SW-P-08 listener of the real server, spoken to by a client written from the protocol's
public description, with the virtual matrix behind it: the exact bytes of every command, what
reaches the serial line, and changes made by the browser panel and the router-protocol listener.

Usage: swp08_test.py OSTREL VMATRIX
"""

import json
import os
import socket
import sys
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "web"))
from rig import Rig  # noqa: E402

OSTREL, VMATRIX = sys.argv[1], sys.argv[2]

DLE, STX, ETX, ACK, NAK = 0x10, 0x02, 0x03, 0x06, 0x15


def frame(data):
    """DLE STX, data, count, checksum, DLE ETX; every DLE among them doubled."""
    body = bytes(data) + bytes([len(data), (-(sum(data) + len(data))) & 0xFF])
    return bytes([DLE, STX]) + body.replace(b"\x10", b"\x10\x10") + bytes([DLE, ETX])


class Client:
    """Reads the router's stream as the description says: DLE ACK, DLE NAK and framed
    messages, each checked for its count and checksum."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(frame(data))

    def _fill(self, deadline):
        self.sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return False
        if not data:
            raise AssertionError("closed")
        self.buffer += data
        return True

    def item(self, timeout=5.0):
        """The next "ACK", "NAK" or message data (bytes); None when nothing came in time."""
        deadline = time.monotonic() + timeout
        while True:
            parsed = self._parse()
            if parsed is not None:
                return parsed
            if time.monotonic() >= deadline or not self._fill(deadline):
                if time.monotonic() >= deadline:
                    return None

    def _parse(self):
        b = self.buffer
        if len(b) < 2:
            return None
        if b[0] != DLE:
            raise AssertionError("bytes outside a frame: %s" % b.hex())
        if b[1] == ACK or b[1] == NAK:
            self.buffer = b[2:]
            return "ACK" if b[1] == ACK else "NAK"
        if b[1] != STX:
            raise AssertionError("not a frame: %s" % b.hex())
        body, i = bytearray(), 2
        while i + 1 < len(b):
            if b[i] == DLE and b[i + 1] == DLE:
                body.append(DLE)
                i += 2
            elif b[i] == DLE and b[i + 1] == ETX:
                self.buffer = b[i + 2:]
                data, count, check = bytes(body[:-2]), body[-2], body[-1]
                if count != len(data) or (sum(data) + count + check) & 0xFF:
                    raise AssertionError("bad count or checksum: %s" % bytes(body).hex())
                return data
            else:
                body.append(b[i])
                i += 1
        return None

    def items(self, count, timeout=5.0):
        return [self.item(timeout) for _ in range(count)]

    def quiet(self, seconds=0.3):
        """Nothing more arrives within `seconds`."""
        return self.item(seconds) is None

    def close(self):
        self.sock.close()


def h(text):
    return bytes.fromhex(text)


class Swp08(unittest.TestCase):
    MODEL = "AV-16x8"

    def setUp(self):
        self.rig = Rig(OSTREL, VMATRIX, model=self.MODEL,
                       settings="[portnames]\nin1=Camera 1\nin2=\u6444\u50cf\u673a\n",
                       extra=["--swp08", "0", "--videohub", "0", "--name", "Matrix"])
        self.addCleanup(self.rig.close)
        self.port = int(self.rig.wait_for_log(r"SW-P-08 clients served on [^ ]+:(\d+)").group(1))
        self.videohub = int(self.rig.wait_for_log(
            r"router-protocol clients served on [^ ]+:(\d+)").group(1))

    def client(self):
        client = Client(self.port)
        self.addCleanup(client.close)
        return client

    def api(self, path, body):
        request = urllib.request.Request(
            self.rig.base + path, data=json.dumps(body).encode(), method="POST",
            headers={"Content-Type": "application/json", "Authorization": "Bearer " + self.rig.token})
        try:
            with urllib.request.urlopen(request, timeout=10) as response:
                return response.status
        except urllib.error.HTTPError as error:
            return error.code


class Commands(Swp08):
    def test_every_request_is_answered_with_exact_bytes(self):
        c = self.client()
        rows = [
            ("implementation", "61",
             ["ACK", h("620c0b03040b0d0f1617626a6b838401020a0c0e156164668182")]),
            # The matrix routes 1:1 at its start: destination 3 (zero-based) has source 3.
            ("interrogate, level 0", "01000003", ["ACK", h("0300000303")]),
            ("interrogate, level 1", "01010003", ["ACK", h("0301000303")]),
            ("a level the matrix lacks answers as level 0", "01070003", ["ACK", h("0307000303")]),
            ("extended interrogate", "8100000003", ["ACK", h("83000000030003")]),
            ("tally dump", "1500", ["ACK", h("160008000001020304050607")]),
            ("source names, four bytes", "640000",
             ["ACK", h("6a0000000010") + b"Came" + "\u6444".encode() + b" " +
              b"".join(str(p).ljust(4).encode() for p in range(3, 17))]),
            ("destination names, eight bytes", "660001",
             ["ACK", h("6b0001000008") + b"".join(str(p).ljust(8).encode() for p in range(1, 9))]),
            ("protect interrogate", "0a000002", ["ACK", h("0b0000000200")]),
            ("a command not implemented", "4201", ["ACK"]),
        ]
        for probe, request, expected in rows:
            with self.subTest(probe):
                c.send(h(request))
                self.assertEqual(c.items(len(expected)), expected)
                self.assertTrue(c.quiet(0.2))

    def test_framing_edge_cases_and_nothing_switched_on_a_bad_checksum(self):
        c = self.client()
        self.rig.relay.take()
        bad = bytearray(frame(h("0200000305")))
        bad[-3] ^= 0xFF
        c.sock.sendall(bytes(bad))
        self.assertEqual(c.item(), "NAK")
        # Garbage and a stray DLE ETX outside frames are skipped; two messages in one write,
        # the second split in two writes.
        both = frame(h("01000001")) + frame(h("01000002"))
        c.sock.sendall(b"\xff\x10\x03" + both[:14])
        time.sleep(0.05)
        c.sock.sendall(both[14:])
        self.assertEqual(c.items(4), ["ACK", h("0300000101"), "ACK", h("0300000202")])
        self.assertEqual(self.rig.relay.quiet_for(0.3), b"")
        # A stuffed DLE in a port: source 16 of 16 inputs is refused, answered with the tally.
        c.send(h("0200000710"))
        self.assertEqual(c.items(2), ["ACK", h("0300000707")])
        # A stuffed checksum (0x42 + 0xac + 2 leaves 0x10): valid, and nothing to do.
        c.send(h("42ac"))
        self.assertEqual(c.items(1), ["ACK"])
        self.assertTrue(c.quiet(0.2))
        self.assertEqual(self.rig.relay.quiet_for(0.3), b"")

    def test_both_levels_of_one_press_are_one_switch_and_every_client_hears_it(self):
        a, b = self.client(), self.client()
        a.send(h("01000000"))
        a.items(2)
        self.rig.relay.take()
        # As a client that keeps one message outstanding sends them: the second after the
        # first one's ACK.
        a.send(h("0200000305"))
        self.assertEqual(a.item(), "ACK")
        a.send(h("0201000305"))
        self.assertEqual(a.item(), "ACK")
        self.assertEqual(sorted(a.items(2)), [h("0400000305"), h("0401000305")])
        self.assertEqual(sorted(b.items(2)), [h("0400000305"), h("0401000305")])
        self.assertEqual(self.rig.relay.wait_for(b"A04<06!"), b"A04<06!")
        self.assertEqual(self.rig.relay.quiet_for(0.3), b"")
        # One level alone is that signal only.
        a.send(h("0201000201"))
        self.assertEqual(a.items(2), ["ACK", h("0401000201")])
        self.assertEqual(self.rig.relay.wait_for(b"A03{02!"), b"A03{02!")

    def test_changes_from_the_browser_and_the_videohub_protocol_are_announced(self):
        c = self.client()
        c.send(h("61"))
        c.items(2)
        self.assertEqual(self.api("/api/switch", {"output": 2, "input": 7, "mode": "video"}), 200)
        self.assertEqual(c.items(1), [h("0400000106")])
        hub = socket.create_connection(("127.0.0.1", self.videohub), timeout=5)
        self.addCleanup(hub.close)
        hub.sendall(b"VIDEO OUTPUT ROUTING:\n4 9\n\n")
        self.assertEqual(sorted(c.items(2)), [h("0400000409"), h("0401000409")])

    def test_a_protect_keeps_the_browser_away_until_lifted(self):
        c, other = self.client(), self.client()
        self.rig.relay.take()
        c.send(h("0c00000205"))
        self.assertEqual(c.items(3), ["ACK", h("0d0100000205"), h("0d0101000205")])
        self.assertEqual(other.items(2), [h("0d0100000205"), h("0d0101000205")])
        self.assertNotEqual(self.api("/api/switch", {"output": 3, "input": 1}), 200)
        self.assertEqual(self.rig.relay.quiet_for(0.3), b"")
        other.send(h("0e00000209"))  # not its protect
        self.assertEqual(other.items(2), ["ACK", h("0b0100000205")])
        c.send(h("0e00000205"))
        self.assertEqual(c.items(3), ["ACK", h("0f0000000200"), h("0f0001000200")])
        self.assertEqual(self.api("/api/switch", {"output": 3, "input": 1}), 200)
        self.assertEqual(self.rig.relay.wait_for(b"A03<01!"), b"A03<01!")


class Salvo(Swp08):
    MODEL = "AV-32x32"

    def test_a_salvo_of_32_connects_is_one_binary_switch_in_order(self):
        c = self.client()
        c.send(h("61"))
        c.items(2)
        self.rig.relay.take()
        routes = [((i * 7) % 32, 31 - i) for i in range(32)]
        c.sock.sendall(b"".join(frame(bytes([0x02, 0x00, 0, d, s])) for d, s in routes))
        self.assertEqual(c.items(32), ["ACK"] * 32)
        expected = b"A" + b"".join(bytes([d + 1, s + 1]) for d, s in routes) + b"[#"
        self.assertEqual(self.rig.relay.wait_for(expected), expected)
        self.assertEqual(self.rig.relay.quiet_for(0.3), b"")
        told = c.items(32)
        self.assertEqual(sorted(told), sorted(bytes([0x04, 0, 0, d, s]) for d, s in routes))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
