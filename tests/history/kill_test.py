"""The server killed with SIGKILL in the middle of a burst of switches from the browser API:
every switch the API acknowledged is in the history database afterwards."""

import collections
import json
import os
import signal
import sqlite3
import sys
import threading
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web"))
from rig import Rig  # noqa: E402

OSTREL, VMATRIX = sys.argv[1], sys.argv[2]


class KilledInABurst(unittest.TestCase):
    def test_every_acknowledged_switch_is_in_the_history(self):
        rig = Rig(OSTREL, VMATRIX)
        acknowledged = collections.Counter()
        killed = threading.Event()
        lock = threading.Lock()

        def burst(worker):
            for i in range(1000):
                if killed.is_set():
                    return
                output, source = (i + worker) % 8 + 1, (i * 3 + worker) % 16 + 1
                body = json.dumps({"output": output, "input": source}).encode()
                request = urllib.request.Request(
                    rig.base + "/api/switch", data=body, method="POST",
                    headers={"Content-Type": "application/json",
                             "Authorization": "Bearer " + rig.token})
                try:
                    with urllib.request.urlopen(request, timeout=5) as response:
                        if response.status == 200:
                            with lock:
                                acknowledged["A%02d<%02d!" % (output, source)] += 1
                                # Killed the moment an answer arrives, when its row has had
                                # the least time to reach the disk.
                                if sum(acknowledged.values()) >= 150 and not killed.is_set():
                                    os.kill(rig.server.pid, signal.SIGKILL)
                                    killed.set()
                except (urllib.error.URLError, ConnectionError, OSError):
                    return

        workers = [threading.Thread(target=burst, args=(w,)) for w in range(3)]
        for w in workers:
            w.start()
        for w in workers:
            w.join(60)
        self.assertTrue(killed.is_set())
        rig.server.wait(10)
        self.assertGreaterEqual(sum(acknowledged.values()), 150)

        path = os.path.join(rig.state_dir, "ostrel", "history.sqlite")
        db = sqlite3.connect(path)
        rows = collections.Counter(
            bytes(b).decode("latin-1") for (b,) in db.execute("SELECT bytes FROM switches"))
        origins = {o for (o,) in db.execute("SELECT DISTINCT origin FROM switches")}
        db.close()
        missing = {k: n - rows[k] for k, n in acknowledged.items() if rows[k] < n}
        self.assertEqual(missing, {}, "acknowledged but not in the history")
        self.assertEqual(origins, {"browser"})
        rig.server.returncode = -9
        rig.matrix.terminate()
        rig.matrix.wait(10)
        rig.relay.close()
        rig.dir.cleanup()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
