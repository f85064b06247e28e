"""--polite: the future loop asks for each chunk when it is due, a chunk
length after the one before appeared, instead of at once. Two channels of
1-second chunks are recorded side by side, one with the option and one
without, and beside them one of 2-second chunks with --retry alone, by the
short-limit build; the stand-in's log shows what each asked for and when."""
import os
import sys
import threading
import unittest

from harness import AGENT, SNEMKO_SHORT, STANDIN_LOG, run, workdir

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_content as content  # noqa: E402
import standin_log  # noqa: E402
import standin_scenarios as sc  # noqa: E402

FUTURE = 6       # chunks of the future loop
LENGTH = 1.0     # the chunk length of vljudno and nevljudno in seconds
EARLY = 0.05     # how much earlier than due a request may come (clock reading)
PLAYLIST = "seznam_predvajanja.m3u8"


def chunk_target(channel, number):
    return "/zivo/%s/%s" % (channel, content.chunk_name(sc.channel(channel), number, sc.VARIANTS[0][0]))


def record(options, channel, results):
    d = os.path.join(workdir(), "zivo")
    seconds = FUTURE * sc.channel(channel)["period"]
    status, _, err = run(options + ["z", channel, d, "0", str(seconds)], binary=SNEMKO_SHORT)
    with open(os.path.join(d, PLAYLIST)) as f:
        kept = [int(line.split("-")[0]) for line in f.read().splitlines()[1:]]
    results[channel] = (status, err, kept)


def asked(channel, number):
    """When the stand-in accepted each of snemko's requests for the chunk."""
    return [a for a, _ in standin_log.intervals(STANDIN_LOG, chunk_target(channel, number), AGENT)]


class Polite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.results = {}
        runs = [threading.Thread(target=record, args=(options, channel, cls.results))
                for options, channel in ((["--polite"], "vljudno"), ([], "nevljudno"),
                                         (["--retry", "3"], "ponovljivo"))]
        for t in runs:
            t.start()
        for t in runs:
            t.join()

    def recording(self, channel):
        status, err, kept = self.results[channel]
        self.assertEqual(status, 0, err)
        self.assertEqual(len(kept), FUTURE)
        self.assertEqual(kept, list(range(kept[0], kept[0] + FUTURE)))
        return err, kept

    def test_each_chunk_is_asked_for_once_when_it_is_due(self):
        err, kept = self.recording("vljudno")
        times = [asked("vljudno", n) for n in kept]
        self.assertEqual([len(t) for t in times], [1] * FUTURE, "requests per chunk")
        self.assertNotIn(b":862 ", err)  # no chunk was asked for before it was there
        # The chunk playlist showed the newest chunk: the first after it is
        # due a chunk length later, each further one a chunk length after
        # that, however late the one before was answered.
        [(seen, _)] = standin_log.intervals(STANDIN_LOG, "/zivo/vljudno/chunklist_b%d.m3u8" % sc.VARIANTS[0][0],
                                            AGENT)
        for k, (t,) in enumerate(times):
            self.assertGreaterEqual(t, seen + (k + 1) * LENGTH - EARLY, "chunk %d asked too early" % kept[k])
        self.assertEqual(err.count(b"[HROSC] main@snemko:940 kos "), FUTURE)

    def test_without_the_option_every_chunk_is_asked_for_at_once(self):
        # The same stream without --polite asks before each chunk is there
        # and waits after the 404: more requests than chunks kept.
        err, kept = self.recording("nevljudno")
        requests = sum(len(asked("nevljudno", n)) for n in kept)
        self.assertGreater(requests, FUTURE)
        self.assertIn(b":862 ", err)
        self.assertNotIn(b":940 ", err)

    def test_a_healthy_recording_under_retry_reads_the_chunk_playlist_only_for_a_chunk_late(self):
        # Each chunk is asked for at once and, after its 404, again when it
        # is due, a chunk length after the one before came: there then, it
        # needs no read of the chunk playlist. Bounds, not exact figures, so
        # that one chunk late on a busy machine does not fail it; reading
        # the playlist at every 404, as a chunk not there once did, passes
        # neither.
        err, kept = self.recording("ponovljivo")
        requests = sum(len(asked("ponovljivo", n)) for n in kept)
        self.assertLessEqual(requests, 2 * FUTURE + 2)
        reads = standin_log.intervals(STANDIN_LOG, "/zivo/ponovljivo/chunklist_b%d.m3u8" % sc.VARIANTS[0][0],
                                      AGENT)
        # The resolution's read, and at most one for every three chunks.
        self.assertLessEqual(len(reads), 1 + FUTURE // 3, reads)
        self.assertIn(b":862 ", err)


if __name__ == "__main__":
    unittest.main()
