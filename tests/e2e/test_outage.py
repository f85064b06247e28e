"""--retry N in the live mode outlasts outages: a chunk server away longer
than a chunk's tries and the new resolution, and the API host away with it;
a 503 from the API at the start; a chunk that is never published (a hole);
a 429 that asks for a wait; a 403 that stays after the new resolution; an
interruption during a wait of minutes.

The recordings use the test build (shorter time limits, waits of at most 2
seconds between tries and a new resolution at most every 4 seconds), all
started at once in setUpModule.
"""
import os
import re
import signal
import sys
import time
import unittest
import urllib.request

from harness import SNEMKO_SHORT, STANDIN_PORT, Checks, Parallel, Player, Watcher, finish, kept_behind_a_hole, listed, start, until, workdir

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_scenarios as sc  # noqa: E402

SHORT = (SNEMKO_SHORT,)


def record(options, channel, past, future):
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    t0 = time.time()
    p, out, err = start(options + ["z", channel, d, str(past), str(future)], cwd, SHORT)
    return finish(p, out, err, d, t0)


def record_watched(options, channel, past, future):
    """A recording as record() makes it, with its HLS playlist read at every
    change: the run and the texts the playlist had."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    w = Watcher(d)
    t0 = time.time()
    p, out, err = start(options + ["z", channel, d, str(past), str(future)], cwd, SHORT)
    r = finish(p, out, err, d, t0)
    return r, w.stop()


def interrupted_behind_a_hole(channel, sig=signal.SIGTERM, options=()):
    """A recording with --hls stopped with sig once two chunks after a
    skipped hole are kept, before the hole is published."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    t0 = time.time()
    p, out, err = start(list(options) + ["--retry", "2", "--hls", "z", channel, d, "0", "8"], cwd, SHORT)
    errpath = os.path.join(cwd, ".err")

    caught = until(lambda: kept_behind_a_hole(errpath))
    p.send_signal(sig)
    return finish(p, out, err, d, t0, {"caught": caught})


def killed_behind_a_hole_then_continued(channel):
    """The same with --continue and SIGKILL, then the recording taken up
    again: both runs."""
    first = interrupted_behind_a_hole(channel, signal.SIGKILL, ("-c",))
    cwd = os.path.dirname(first.d)
    t0 = time.time()
    p, out, err = start(["-c", "--retry", "2", "--hls", "z", channel, first.d, "0", "8"], cwd, SHORT)
    return first, finish(p, out, err, first.d, t0)


def new_round(channel):
    with urllib.request.urlopen("http://127.0.0.1:%d/nadzor/znova/tv.%s" % (STANDIN_PORT, channel),
                                timeout=10) as f:
        f.read()


def at_the_start(channel):
    """The same recording without and with --retry, each at the start of
    a round of the channel's API answers."""
    new_round(channel)
    bare = record([], channel, 1, 2)
    new_round(channel)
    return bare, record(["--retry", "1"], channel, 1, 2)


def interrupted_in_a_long_wait(channel):
    """A recording stopped with SIGTERM once it has begun a wait of
    minutes."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    t0 = time.time()
    p, out, err = start(["--retry", "2", "z", channel, d, "0", "1000"], cwd, SHORT)
    errpath = os.path.join(cwd, ".err")

    def waiting():
        with open(errpath, "rb") as f:
            return b"poskusim znova \xc4\x8dez 300 s" in f.read()

    caught = until(waiting)
    signalled = time.time()
    p.send_signal(signal.SIGTERM)
    r = finish(p, out, err, d, t0, {"caught": caught})
    r.notes["after_signal"] = r.t1 - signalled
    return r


JOBS = {
    "izpad": lambda: record(["--retry", "1"], "izpad-o", 1, 8),
    "izpadapi": lambda: record(["--retry", "1"], "izpadapi-o", 1, 8),
    "api503": lambda: at_the_start("api503-o"),
    "vrzel": lambda: record(["--retry", "2"], "vrzel", 0, 6),
    "pocakaj": lambda: record(["--retry", "2"], "pocakaj", 0, 4),
    "zavrnjen": lambda: record(["--retry", "2"], "zavrnjen", 1, 3),
    "dolgo": lambda: interrupted_in_a_long_wait("dolgo"),
    "hrani": lambda: record(["--retry", "1"], "izpadhrani-o", 1, 8),
    "pozna": lambda: record(["--retry", "2"], "pozna", 0, 8),
    "pozna_hls": lambda: record_watched(["--retry", "2", "--hls"], "pozna-h", 0, 8),
    "pozna_signal": lambda: interrupted_behind_a_hole("pozna-s"),
    "pozna_kill": lambda: killed_behind_a_hole_then_continued("pozna-k"),
    "konca": lambda: record(["--retry", "1"], "konca-r", 0, 60),
    "konca_vljudno": lambda: record(["--polite"], "konca-v", 0, 60),
}
setUpModule, tearDownModule, result = Parallel().module_hooks(JOBS)


def chunk_numbers(text):
    """The numbers of the chunks an HLS playlist's whole lines name."""
    return [int(n) for n in re.findall(rb"^(\d+)-\d+[^\n]*\n", text, re.M)]


def numbers(pairs):
    return [n for n, _ in pairs]


def expired(r):
    """The chunks that the expiry warnings name, in order."""
    named = []
    for first, last in re.findall(rb":845 kosi (\d+) do (\d+) so potekli", r.err):
        named += range(int(first), int(last) + 1)
    return named


def lost_lines(lost):
    """The lines before the summary that name lost chunks: a range a line,
    then their number."""
    spans = []
    for n in lost:
        if spans and spans[-1][1] == n - 1:
            spans[-1][1] = n
        else:
            spans.append([n, n])
    return ([b"[OPOZORILO] main@snemko:975 izgubljeni kosi %d do %d" % (a, b) for a, b in spans]
            + [b"[OPOZORILO] main@snemko:977 izgubljenih kosov: %d" % len(lost)])


class Outages(Checks):
    def test_outages_longer_than_the_tries_are_outlasted(self):
        # izpad: the chunk server and its playlists are away for 6 s, so the
        # new resolution fails too; izpadapi: the API answers 503 meanwhile.
        # Each recording goes on through it, and the chunks that left the
        # window meanwhile are named, counted and the only ones missing.
        # The stream's host away while the recording goes on is a warning of
        # its own that names the cause, not the API's error.
        for channel, resolution_failure in (("izpad", "[OPOZORILO] rtv_zivo_izpolni@snemko:523 strežnik pretoka "
                                                      "ne da kazala kosov (povezava zavrnjena): snemanje se nadaljuje."
                                             .encode()),
                                            ("izpadapi", b"rtv_zivo_izpolni@snemko:471 Napaka 503")):
            with self.subTest(channel=channel):
                r = result(channel)
                self.assertEqual(r.status, 0, r.err[-3000:])
                pairs = self.assertDirectoryMatchesPlaylist(r, channel + "-o")
                s = r.sedanjost()
                kept = numbers(pairs)
                self.assertEqual(kept[0], s)
                future = kept[1:]
                self.assertEqual(len(future), 8)
                lost = sorted(set(range(s + 1, future[-1] + 1)) - set(future))
                self.assertTrue(lost, "nothing expired during the outage")
                self.assertEqual(expired(r), lost)
                self.assertEqual(future, sorted(future))
                lines = r.main_lines()
                self.assertEqual(lines[-len(lost_lines(lost)):], lost_lines(lost))
                self.assertIn(resolution_failure, r.err)
                # The tries went on after the first N and the new resolution.
                self.assertNotIn(b"snemko:522 ", r.err)
                self.assertIn(b":847 kos %d: povezava zavrnjena, pretok" % lost[0], r.err)
                # The chunk playlist lists 3 s: the waits stay at a second.
                waits = re.findall(rb":970 kos %d: [^,]+, \xc4\x8dakam (\d+) s" % lost[0], r.err)
                self.assertTrue(waits)
                self.assertEqual(set(waits), {b"1"})
                self.assertNotIn(b":852 ", r.err)
                self.assertIn(b"\nprenesenih_kosov_preteklost: 1\nprenesenih_kosov_prihodnost: 8\n", r.out)
                self.assertTrue(r.out.endswith(b"\nmanjkajocih_kosov: %d\n" % len(lost)))

    def test_a_server_that_keeps_its_chunks_loses_none_in_an_outage(self):
        # Away for 6 s while its playlist lists 3 s: every chunk the window
        # passed meanwhile is asked for by its number when it is back, and
        # had.
        r = result("hrani")
        self.assertEqual(r.status, 0, r.err[-3000:])
        pairs = self.assertDirectoryMatchesPlaylist(r, "izpadhrani-o")
        s = r.sedanjost()
        self.assertEqual(numbers(pairs), list(range(s, s + 9)))
        self.assertIn(b":970 ", r.err)  # the outage was outlasted, not missed
        for n in (845, 971, 975, 977):
            self.assertNotIn(b":%d " % n, r.err)
        self.assertTrue(r.out.endswith(b"\nmanjkajocih_kosov: 0\n"), r.out)

    def test_a_hole_published_late_is_kept(self):
        # Skipped while newer chunks are listed, asked for again at the
        # later reads of the playlist, and kept once it is served.
        r = result("pozna")
        self.assertEqual(r.status, 0, r.err[-3000:])
        s = r.sedanjost()
        hole = s + sc.channel("pozna")["hole"]
        self.assertEqual(re.findall(rb":971 kos (\d+) manjka", r.err), [b"%d" % hole])
        self.assertIn(b"[INFO] main@snemko:980 kos %d je pri\xc5\xa1el pozneje: obdr\xc5\xbean." % hole, r.err)
        pairs = self.assertDirectoryMatchesPlaylist(r, "pozna")
        self.assertEqual(sorted(numbers(pairs)), list(range(s + 1, s + 9)))
        self.assertNotIn(b":975 ", r.err)
        self.assertNotIn(b":977 ", r.err)
        self.assertTrue(r.out.endswith(b"\nmanjkajocih_kosov: 0\n"), r.out)

    def test_a_hole_published_late_takes_its_place_in_the_hls_playlist(self):
        # The chunks after the hole wait for it: a player watching the HLS
        # playlist sees it only grow, every chunk in order, with no
        # discontinuity, as the hole came after all.
        r, texts = result("pozna_hls")
        self.assertEqual(r.status, 0, r.err[-3000:])
        hole = r.sedanjost() + sc.channel("pozna")["hole"]
        self.assertIn(b":980 kos %d je pri" % hole, r.err)
        self.assertTrue(texts, "never read")
        for before, after in zip(texts, texts[1:]):
            self.assertTrue(after.startswith(before), (before[-300:], after[-300:]))
        p = Player(texts[-1])
        self.assertTrue(p.ended)
        self.assertEqual([s["uri"] for s in p.segments], listed(r.d))
        first = r.sedanjost() + 1
        self.assertEqual(chunk_numbers(texts[-1]), list(range(first, first + 8)))
        self.assertFalse([s for s in p.segments if s["discontinuity"]])
        # While the hole was missing, no chunk behind it was in the playlist.
        for t in texts:
            shown = chunk_numbers(t)
            self.assertEqual(shown, list(range(first, first + len(shown))))

    def test_an_interruption_lists_the_chunks_that_waited_for_a_hole(self):
        # Stopped while the chunks after the hole wait for it: the
        # interruption ends the HLS playlist with them, behind a
        # discontinuity where the hole is.
        r = result("pozna_signal")
        self.assertTrue(r.notes["caught"], r.err[-2000:])
        self.assertEqual(r.status, -signal.SIGTERM)
        hole = r.sedanjost() + sc.channel("pozna")["hole"]
        with open(os.path.join(r.d, "posnetek.m3u8"), "rb") as f:
            p = Player(f.read())
        self.assertTrue(p.ended)
        self.assertEqual([s["uri"] for s in p.segments], listed(r.d))
        got = [int(s["uri"].split("-")[0]) for s in p.segments]
        self.assertNotIn(hole, got)
        self.assertIn(hole + 2, got)
        self.assertEqual([n for n, s in zip(got, p.segments) if s["discontinuity"]], [hole + 1])

    def test_a_crash_behind_a_hole_loses_no_chunk_of_the_hls_playlist(self):
        # Killed while the chunks after the hole wait for it: they are in
        # the playlist, and the continued run back-fills the hole and
        # appends them all behind it, in order.
        first, second = result("pozna_kill")
        self.assertTrue(first.notes["caught"], first.err[-2000:])
        self.assertEqual(first.status, -signal.SIGKILL)
        self.assertEqual(second.status, 0, second.err[-3000:])
        hole = first.sedanjost() + sc.channel("pozna")["hole"]
        with open(os.path.join(first.d, "posnetek.m3u8"), "rb") as f:
            p = Player(f.read())
        self.assertTrue(p.ended)
        self.assertEqual([s["uri"] for s in p.segments], listed(first.d))
        got = [int(s["uri"].split("-")[0]) for s in p.segments]
        self.assertIn(hole, got)
        # The continued run's own session has a hole of its own, which may
        # not have come before its end: lost, and marked.
        lost = set()
        for a, b in re.findall(rb":975 izgubljeni kosi (\d+) do (\d+)", second.err):
            lost.update(range(int(a), int(b) + 1))
        self.assertEqual(sorted(set(got) | lost), list(range(first.sedanjost() + 1, first.sedanjost() + 9)))
        self.assertEqual([n for n, s in zip(got, p.segments) if s["discontinuity"]],
                         [n for n in got if n - 1 in lost])

    def test_the_end_is_noticed_within_a_chunk_length(self):
        # 2-second chunks; the stream ends 6 s after the API answer. Under
        # --retry and under --polite the recording ends within a chunk
        # length and a second of that.
        length = sc.channel("konca")["period"]
        ends = sc.channel("konca")["ends_after"]
        for key in ("konca", "konca_vljudno"):
            with self.subTest(run=key):
                r = result(key)
                self.assertEqual(r.status, 0, r.err[-3000:])
                lines = r.main_lines()
                self.assertRegex(lines[-1],
                                 rb"^\[INFO\] main@snemko:841 kon\xc4\x8dal prihodnost")
                self.assertTrue(any(b":848 pretok je kon\xc4\x8dan" in l for l in lines), lines[-5:])
                self.assertLessEqual(r.t1 - r.t0 - ends, length + 1)

    def test_a_503_from_the_api_at_the_start(self):
        bare, retried = result("api503")
        self.assertEqual(bare.status, 4)
        self.assertIn(b"rtv_zivo_izpolni@snemko:471 Napaka 503 pri zahtevi", bare.err)
        self.assertEqual(bare.main_lines(), [b"[NAPAKA] main@snemko:796 Ni uspelo pridobiti metapodatkov pretoka."])
        self.assertRecording(retried, "api503-o", 1, 2)
        self.assertRegex(retried.err, rb"\[OPOZORILO\] odziv_beri@snemko:440 zahteva http://[^ ]*tv\.api503-o\?"
                         rb"[^ ]*: HTTP 503, poskusim znova \xc4\x8dez 1 s \(1/1\)\.\n")

    def test_a_hole_in_the_middle_is_skipped(self):
        r = result("vrzel")
        self.assertEqual(r.status, 0, r.err[-3000:])
        s = r.sedanjost()
        hole = s + sc.channel("vrzel")["hole"]
        pairs = self.assertDirectoryMatchesPlaylist(r, "vrzel")
        self.assertEqual(numbers(pairs), [n for n in range(s + 1, s + 8) if n != hole])
        holes = re.findall(rb":971 kos (\d+) manjka", r.err)
        self.assertEqual(holes, [b"%d" % hole])
        self.assertEqual(r.main_lines()[-3:-2], [b"[INFO] main@snemko:841 kon\xc4\x8dal prihodnost: "
                                                 b"kosov: 6, sekund: 6."])
        self.assertEqual(r.main_lines()[-2:], lost_lines([hole]))
        self.assertEqual(expired(r), [])

    def test_retry_after_sets_the_wait(self):
        r = result("pocakaj")
        pairs = self.assertRecording(r, "pocakaj", 0, 4)
        target = r.sedanjost() + sc.channel("pocakaj")["fail_once"]
        self.assertIn(target, numbers(pairs))
        self.assertIn(b"[OPOZORILO] main@snemko:843 kos %d: HTTP 429, poskusim znova " % target
                      + "čez 2 s (1/2).".encode(), r.main_lines())
        self.assertNotIn(b":970 ", r.err)
        self.assertNotIn(b":975 ", r.err)

    def test_a_403_that_stays_after_the_new_resolution_ends_the_run(self):
        r = result("zavrnjen")
        self.assertEqual(r.status, 1, r.err[-3000:])
        self.assertEqual(r.out, b"")
        n = r.sedanjost() + 1
        self.assertEqual(re.findall(rb":847 kos (\d+): HTTP (\d+)", r.err), [(b"%d" % n, b"403")])
        self.assertEqual(r.main_lines()[-1], b"[NAPAKA] main@snemko:852 stre\xc5\xbenik odvrnil 403 namesto 200/404.")
        self.assertEqual(r.err.count(b"rtv_zivo_izpolni@snemko:595 sedanjost je"), 2)
        self.assertEqual(numbers(self.assertDirectoryMatchesPlaylist(r, "zavrnjen")), [n - 1])

    def test_a_signal_ends_a_wait_of_minutes_at_once(self):
        # Retry-After: 3600 is waited for 5 minutes at most; SIGTERM ends it.
        r = result("dolgo")
        self.assertTrue(r.notes["caught"], r.err[-2000:])
        self.assertEqual(r.status, -signal.SIGTERM)
        self.assertLess(r.notes["after_signal"], 5)
        self.assertDirectoryMatchesPlaylist(r, "dolgo")
        self.assertEqual(listed(r.d), [])


if __name__ == "__main__":
    unittest.main()
