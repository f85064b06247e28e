"""A hole that comes late in a recording cut into pieces (--split with
--retry): the stand-in's channels "poznaura" and "poznameja" publish the
chunk 3 above the session's newest 6 s late, while newer chunks are
listed, and date every chunk with #EXT-X-PROGRAM-DATE-TIME so that the
pieces are known beforehand: all of poznaura's chunks lie in one hour,
while poznameja's hour begins 5 above the newest, so its hole lies in the
hour before, the piece that closes while the hole is still followed.

Each piece's HLS playlist is read at every change. The recordings use the
test build (short waits between tries), all started at once in
setUpModule."""
import os
import re
import signal
import sys
import time
import unittest

from harness import HEADER, HLS, PLAYLIST, SNEMKO_SHORT, Parallel, Player, Watcher, finish, kept_behind_a_hole, start, until, workdir

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_scenarios as sc  # noqa: E402

SHORT = (SNEMKO_SHORT,)
OPTIONS = ["--split", "1h", "--retry", "2", "--hls"]
HOLE = sc.channel("pozna")["hole"]


def hour(offset):
    """The piece of the chunk offset above the session's newest of a
    channel whose chunk date_from above it is dated DATE_TIME_BASE."""
    def name(channel):
        ch = sc.channel(channel)
        t = sc.DATE_TIME_BASE + (offset - ch["date_from"]) * ch["length"]
        return time.strftime("%Y-%m-%dT%H", time.gmtime(t))
    return name


def piece_names(channel):
    """The pieces a recording of channel makes, by the chunks of the run."""
    return sorted({hour(k)(channel) for k in range(1, 12)})


def recorded(channel):
    """A recording of 8 future chunks with its pieces' HLS playlists
    watched: the run and, by piece, the texts each playlist had."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    watchers = {n: Watcher(path=os.path.join(d, n, HLS)) for n in piece_names(channel)}
    t0 = time.time()
    p, out, err = start(OPTIONS + ["z", channel, d, "0", "8"], cwd, SHORT)
    r = finish(p, out, err, d, t0)
    return r, {n: w.stop() for n, w in watchers.items()}


def interrupted(channel, sig=signal.SIGTERM, options=()):
    """A recording stopped with sig once two chunks after the skipped hole
    are kept, before the hole is published."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    (name,) = piece_names(channel)
    w = Watcher(path=os.path.join(d, name, HLS))
    t0 = time.time()
    p, out, err = start(list(options) + OPTIONS + ["z", channel, d, "0", "8"], cwd, SHORT)
    errpath = os.path.join(cwd, ".err")

    caught = until(lambda: kept_behind_a_hole(errpath))
    p.send_signal(sig)
    r = finish(p, out, err, d, t0, {"caught": caught})
    r.notes["texts"] = w.stop()
    return r


def killed_then_continued(channel):
    """The same with --continue and SIGKILL, then the recording taken up
    again: both runs."""
    first = interrupted(channel, signal.SIGKILL, ("-c",))
    cwd = os.path.dirname(first.d)
    t0 = time.time()
    p, out, err = start(["-c"] + OPTIONS + ["z", channel, first.d, "0", "8"], cwd, SHORT)
    return first, finish(p, out, err, first.d, t0)


JOBS = {
    "inside": lambda: recorded("poznaura-v"),
    "border": lambda: recorded("poznameja-m"),
    "signal": lambda: interrupted("poznaura-s"),
    "kill": lambda: killed_then_continued("poznaura-k"),
}
setUpModule, tearDownModule, result = Parallel().module_hooks(JOBS)


def pieces(d):
    """name -> (its playlist's lines, its chunk files, its HLS text or None)."""
    out = {}
    for name in sorted(os.listdir(d)):
        p = os.path.join(d, name)
        if not os.path.isdir(p):
            continue
        with open(os.path.join(p, PLAYLIST)) as f:
            text = f.read()
        assert text.startswith(HEADER.decode()), (name, text[:80])
        hls = None
        if os.path.exists(os.path.join(p, HLS)):
            with open(os.path.join(p, HLS), "rb") as f:
                hls = f.read()
        files = sorted(n for n in os.listdir(p) if n not in (PLAYLIST, HLS))
        out[name] = (text[len(HEADER):].splitlines(), files, hls)
    return out


def number(name):
    return int(name.split("-")[0])


class LateHole(unittest.TestCase):
    def assertOnlyGrows(self, texts, name):
        self.assertTrue(texts, "%s never read" % name)
        for before, after in zip(texts, texts[1:]):
            self.assertTrue(after.startswith(before), (name, before[-300:], after[-300:]))
        for t in texts:
            Player(t)  # every text a player reads is a whole playlist

    def assertPiece(self, piece, chunks, segments, discontinuities):
        """A piece's playlist lists the chunks (numbers) ascending, exactly
        its files; its HLS playlist has ended with the segments (numbers)
        and a discontinuity before each of discontinuities."""
        lines, files, hls = piece
        self.assertEqual([number(l) for l in lines], chunks)
        self.assertEqual(sorted(lines), files)
        p = Player(hls)
        self.assertTrue(p.ended)
        self.assertEqual([number(s["uri"]) for s in p.segments], segments)
        self.assertEqual([number(s["uri"]) for s in p.segments if s["discontinuity"]], discontinuities)
        self.assertTrue(set(s["uri"] for s in p.segments) <= set(lines))

    def assertHoleKept(self, r):
        self.assertEqual(r.status, 0, r.err[-3000:])
        hole = r.sedanjost() + HOLE
        self.assertEqual(re.findall(rb":971 kos (\d+) manjka", r.err), [b"%d" % hole])
        self.assertIn(b":980 kos %d je pri" % hole, r.err)
        self.assertTrue(r.out.endswith(b"\nmanjkajocih_kosov: 0\n"), r.out)
        self.assertEqual([n for n in os.listdir(r.d) if not os.path.isdir(os.path.join(r.d, n))], [])
        return r.sedanjost() + 1

    def test_a_late_hole_goes_in_its_place_in_the_open_piece(self):
        # No piece of its own, no ".001": the open piece's playlist gets it
        # in its place, and its HLS playlist, whose newer chunks waited for
        # it, only grows, every chunk in order.
        r, texts = result("inside")
        first = self.assertHoleKept(r)
        p = pieces(r.d)
        name = hour(1)("poznaura")
        self.assertEqual(sorted(p), [name])
        chunks = list(range(first, first + 8))
        self.assertPiece(p[name], chunks, chunks, [])
        self.assertOnlyGrows(texts[name], name)
        for t in texts[name]:
            shown = [number(s["uri"]) for s in Player(t).segments]
            self.assertEqual(shown, chunks[:len(shown)])

    def test_a_late_hole_of_a_closed_piece_goes_into_that_piece(self):
        # The piece closes while its hole is still followed: the chunk
        # after the hole, which waited, is appended behind a discontinuity
        # before the end line; the hole, once it comes, goes into that
        # piece's files and playlist, not into its ended HLS playlist.
        r, texts = result("border")
        first = self.assertHoleKept(r)
        hole = first - 1 + HOLE
        p = pieces(r.d)
        before, after = hour(1)("poznameja"), hour(5)("poznameja")
        self.assertEqual(sorted(p), [before, after])
        self.assertPiece(p[before], list(range(first, hole + 2)), [first, first + 1, hole + 1], [hole + 1])
        rest = list(range(hole + 2, first + 8))
        self.assertPiece(p[after], rest, rest, [])
        for name in (before, after):
            self.assertOnlyGrows(texts[name], name)

    def test_an_interruption_appends_the_chunks_that_waited_before_the_end(self):
        r = result("signal")
        self.assertTrue(r.notes["caught"], r.err[-2000:])
        self.assertEqual(r.status, -signal.SIGTERM)
        first = r.sedanjost() + 1
        hole = first - 1 + HOLE
        p = pieces(r.d)
        self.assertEqual(len(p), 1, sorted(p))
        lines, _, _ = list(p.values())[0]
        kept = [number(l) for l in lines]
        self.assertNotIn(hole, kept)
        self.assertIn(hole + 2, kept)
        self.assertPiece(list(p.values())[0], kept, kept, [hole + 1])
        # Until the interruption the chunks after the hole waited: it
        # appended them before the end line.
        texts = r.notes["texts"]
        self.assertOnlyGrows(texts, "signal")
        for t in texts[:-1]:
            self.assertFalse([s for s in Player(t).segments if number(s["uri"]) > hole], t)

    def test_a_crash_behind_a_hole_loses_no_chunk_of_the_hls_playlist(self):
        # Killed while the chunks after the hole wait for it: they are in
        # the piece's playlist alone; the continued run takes the piece up
        # again and appends them to its HLS playlist, in order, behind a
        # discontinuity where the hole is.
        first, second = result("kill")
        self.assertTrue(first.notes["caught"], first.err[-2000:])
        self.assertEqual(first.status, -signal.SIGKILL)
        self.assertEqual(second.status, 0, second.err[-3000:])
        hole = first.sedanjost() + HOLE
        waited = first.notes["texts"][-1]
        self.assertFalse([s for s in Player(waited).segments if number(s["uri"]) > hole], waited)
        p = pieces(second.d)
        self.assertEqual(len(p), 1, sorted(p))
        lines, files, hls = list(p.values())[0]
        kept = [number(l) for l in lines]
        self.assertIn(hole + 2, kept)
        self.assertNotIn(hole, kept)
        self.assertEqual(kept, sorted(set(kept)))
        self.assertPiece(list(p.values())[0], kept, kept, [n for n in kept[1:] if n - 1 not in kept])


if __name__ == "__main__":
    unittest.main()
