"""A live recording interrupted while its past loop still runs: the playlist
is written all the same, and it lists exactly the chunk files on disk."""
import os
import re
import signal
import sys
import time
import unittest

import harness
from harness import workdir

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_content as content  # noqa: E402
import standin_scenarios as sc  # noqa: E402

CHANNEL = "pocasni"  # each chunk drips for a few seconds


def kept(err):
    """The past chunks that the run reports downloaded."""
    return [int(n) for n in re.findall(rb"main@snemko:823 prenesel kos (\d+) iz preteklosti\n", err)]


class PastLoopInterrupted(unittest.TestCase):
    def test_signal_during_the_past_loop(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                cwd = workdir()
                d = os.path.join(cwd, "zivo")
                p, out, err = harness.start(["z", CHANNEL, d, "1000", "0"], cwd)
                errpath = os.path.join(cwd, ".err")

                def second_chunk_under_way():
                    with open(errpath, "rb") as f:
                        if len(kept(f.read())) < 1:
                            return False
                    return len(harness.chunk_files(d)) >= 2

                self.assertTrue(harness.until(second_chunk_under_way), "no second past chunk began")
                self.assertIsNone(harness.listed(d), "the playlist came before the past loop ended")
                time.sleep(0.3)
                p.send_signal(sig)
                r = harness.finish(p, out, err, d, time.time())
                self.assertEqual(r.status, -sig)

                names = harness.listed(r.d)
                self.assertIsNotNone(names, "no playlist after the interruption")
                numbers = [int(harness.CHUNK_NAME.fullmatch(n.encode()).group(1)) for n in names]
                self.assertEqual(numbers, sorted(kept(r.err)))
                self.assertGreaterEqual(len(numbers), 1)
                self.assertEqual(sorted(os.listdir(d)), sorted(names + [harness.PLAYLIST]))
                size = sc.channel(CHANNEL)["size"]
                for name, number in zip(names, numbers):
                    with open(os.path.join(d, name), "rb") as f:
                        self.assertEqual(f.read(), content.chunk_bytes(CHANNEL, number, size))


if __name__ == "__main__":
    unittest.main()
