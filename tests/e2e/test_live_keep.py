"""Retention without pieces (--keep alone): the oldest chunks go with their
lines in the playlist and the HLS playlist, in bounded passes, nothing of it
counted lost, and a full disk makes room by them.

The test build (snemko_short) lasts an hour of --keep a second and removes at
most 8 chunks a pass, so the stand-in's channel "hitri" (1-second chunks)
shows it in seconds. Every recording of this file is started at once in
setUpModule."""
import os
import re
import time
import unittest

from harness import SNEMKO_SHORT, Parallel, Tmpfs, can_mount, finish, start, workdir

MOUNT = can_mount()
PLAYLIST = "seznam_predvajanja.m3u8"
HLS = "posnetek.m3u8"
HEADER = "# generirano z snemko 0.0.4\n"
CHUNK = re.compile(r"(\d+)-(\d+)\.ts")
BATCH = 8  # the test build's most chunks a pass
PASS = re.compile(rb":1181 hramba: odstranil kose do (\d+) \(kosov: (\d+), (\d+) bajtov\)\.")
# A chunk's file takes three pages of a tmpfs.
CHUNK_PAGES = 3 * 4096


def record(options, past, future, d=None, cwd=None, command=(SNEMKO_SHORT,)):
    """options, then the channel hitri recorded into d (zivo in a fresh
    working directory)."""
    cwd = cwd or workdir()
    d = d or os.path.join(cwd, "zivo")
    t0 = time.time()
    p, out, err = start(options + ["z", "hitri", d, str(past), str(future)], cwd, command=command)
    return finish(p, out, err, d, t0)


def listing(d):
    """The playlist's chunk lines (None when its header is not the
    recording's), the chunk files, and the HLS playlist's text or None."""
    with open(os.path.join(d, PLAYLIST)) as f:
        text = f.read()
    lines = text[len(HEADER):].splitlines() if text.startswith(HEADER) else None
    files = sorted((n for n in os.listdir(d) if CHUNK.fullmatch(n)), key=lambda n: int(n.split("-")[0]))
    hls = None
    if os.path.exists(os.path.join(d, HLS)):
        with open(os.path.join(d, HLS)) as f:
            hls = f.read()
    return lines, files, hls


def metrics(path):
    with open(path) as f:
        text = f.read()
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"^(snemko_\w+)\{[^}]*\} (\d+)$", text, re.M)}


def flat():
    cwd = workdir()
    r = record(["-q", "--keep", "2h", "--metrics", "m.prom"], 20, 10, cwd=cwd)
    r.notes["metrics"] = metrics(os.path.join(cwd, "m.prom"))
    return r


def continued():
    """A recording with --continue stopped by SIGKILL after its past and a
    few future chunks, taken up again with --keep 1h (all its older chunks
    due at once), then once more without --keep after its plan is reached."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    prom = os.path.join(cwd, "m.prom")
    common = ["-q", "-c", "--hls", "--metrics", prom]
    p, out, err = start(common + ["z", "hitri", d, "25", "16"], cwd, command=(SNEMKO_SHORT,))
    time.sleep(5)
    p.kill()
    p.wait()
    out.close()
    err.close()
    kept = listing(d)[0]
    second = record(common + ["--keep", "1h"], 25, 16, d=d, cwd=cwd)
    second.notes["before"] = kept
    second.notes["metrics"] = metrics(prom)
    second.notes["listing"] = listing(d)
    third = record(common, 25, 16, d=d, cwd=cwd)
    return second, third


def on_tmpfs(size, free, future):
    """A recording with --keep 30d (no chunk due by its age) and --min-free
    on a tmpfs of size bytes: only the room the bound asks for makes chunks
    go."""
    if not MOUNT:
        return None
    t = Tmpfs(size, SNEMKO_SHORT)
    r = record(["-q", "--keep", "30d", "--min-free", str(free)], 0, future, d=t.d, cwd=t.cwd, command=t.command)
    r.d = t.copy
    return r


SIZE = 1 << 20
JOBS = {
    "flat": flat,
    "hls": lambda: record(["-q", "--hls", "--keep", "2h"], 20, 10),
    "continued": continued,
    # Room for the playlist and five chunks.
    "room": lambda: on_tmpfs(SIZE, SIZE - 4096 - 5 * CHUNK_PAGES, 12),
    # Room for the playlist and no chunk beside the newest.
    "nothing": lambda: on_tmpfs(SIZE, SIZE - 2 * 4096, 12),
}

PARALLEL = Parallel()
setUpModule, tearDownModule, result = PARALLEL.module_hooks(JOBS)


class KeepChecks(unittest.TestCase):
    def assertListsTheFiles(self, d):
        """The playlist lists exactly the chunk files there, ascending; the
        HLS playlist (when there is one) lists the same, as a live playlist
        whose media sequence is its first segment's. The chunks' numbers
        and times."""
        lines, files, hls = listing(d)
        self.assertIsNotNone(lines)
        self.assertEqual(lines, files)
        numbers = [int(CHUNK.fullmatch(l).group(1)) for l in lines]
        self.assertEqual(numbers, sorted(set(numbers)))
        if hls is not None:
            self.assertEqual([l for l in hls.splitlines() if l and not l.startswith("#")], lines)
            self.assertNotIn("#EXT-X-PLAYLIST-TYPE", hls)
            # hitri has no gaps: a segment's media sequence number is its
            # chunk's, also after segments went.
            self.assertIn("#EXT-X-MEDIA-SEQUENCE:%d\n" % numbers[0], hls)
            self.assertTrue(hls.endswith("#EXT-X-ENDLIST\n"))
        return numbers, [int(CHUNK.fullmatch(l).group(2)) for l in lines]

    def assertBounded(self, times, keep):
        """Only the chunks of the last keep seconds and a pass's slack (at
        least 2 s in this build, for chunks of a second) and a second of
        rounding stay."""
        self.assertGreaterEqual(min(times), max(times) - keep - max(keep, 2) - 1)

    def passes(self, r):
        return [(int(a), int(n), int(b)) for a, n, b in PASS.findall(r.err)]


class Retention(KeepChecks):
    def test_a_flat_recording_keeps_a_bounded_directory(self):
        r = result("flat")
        self.assertEqual(r.status, 0, r.err)
        numbers, times = self.assertListsTheFiles(r.d)
        self.assertBounded(times, 2)
        passes = self.passes(r)
        self.assertTrue(passes, r.err)
        # 20 past and 10 future chunks, those that went and those that stay.
        self.assertEqual(sum(n for _, n, _ in passes) + len(numbers), 30)
        self.assertEqual(sorted(os.listdir(r.d)), sorted([PLAYLIST] + listing(r.d)[1]))
        m = r.notes["metrics"]
        self.assertEqual(m["snemko_directory_bytes"], sum(os.path.getsize(os.path.join(r.d, f))
                                                          for f in listing(r.d)[1]))
        self.assertEqual(m["snemko_chunks_lost_total"], 0)

    def test_with_hls_both_playlists_lose_the_same_front(self):
        r = result("hls")
        self.assertEqual(r.status, 0, r.err)
        _, times = self.assertListsTheFiles(r.d)
        self.assertBounded(times, 2)
        self.assertTrue(self.passes(r), r.err)

    def test_a_lowered_setting_goes_in_batches_and_counts_nothing_lost(self):
        second, third = result("continued")
        self.assertEqual(second.status, 0, second.err)
        before = second.notes["before"]
        self.assertGreater(len(before), 3 * BATCH, "enough chunks due at once for several passes")
        passes = self.passes(second)
        self.assertTrue(all(n <= BATCH for _, n, _ in passes), passes)
        # The chunks due at the start go a batch a chunk, not in one stall:
        # several full passes in a row, the recording going on between them.
        self.assertGreaterEqual(sum(1 for _, n, _ in passes if n == BATCH), 3, passes)
        self.assertEqual([a for a, _, _ in passes], sorted(a for a, _, _ in passes))
        self.assertIn(b":841 ", second.err)
        for r in (second, third):
            self.assertNotIn(b":999 ", r.err)
            self.assertIn(b"\nmanjkajocih_kosov: 0\n", r.out)
        self.assertEqual(second.notes["metrics"]["snemko_chunks_lost_total"], 0)
        _, times = self.assertListsTheFiles(second.d)
        self.assertBounded(times, 1)
        # Without --keep the next run neither asks again for what retention
        # removed nor counts it: its plan is reached.
        self.assertEqual(third.status, 0, third.err)
        self.assertIn(b":841 kon\xc4\x8dal prihodnost: kosov: 0, sekund: 0.", third.err)
        self.assertEqual(listing(third.d)[0], second.notes["listing"][0])


@unittest.skipUnless(MOUNT, "a tmpfs cannot be mounted in a mount namespace here")
class FullDisk(KeepChecks):
    def test_a_full_disk_makes_room_by_the_oldest_chunks(self):
        r = result("room")
        self.assertEqual(r.status, 0, r.err)
        self.assertIn(b":1182 za prostor odstranil najstarej\xc5\xa1e kose", r.err)
        self.assertNotIn(b":1183 ", r.err)
        self.assertNotIn(b":950 ", r.err)
        numbers, _ = self.assertListsTheFiles(r.d)
        self.assertLessEqual(len(numbers), 6)
        self.assertIn(b"prenesenih_kosov_prihodnost: 12\n", r.out)

    def test_a_full_disk_with_only_the_newest_chunk_ends_the_recording(self):
        r = result("nothing")
        self.assertEqual(r.status, 5, r.err)
        refused = r.err.find(b":1183 premalo prostora, kosov, ki jih smem odstraniti, ni ve\xc4\x8d.\n")
        self.assertGreaterEqual(refused, 0, r.err)
        self.assertGreater(r.err.find(b":950 premalo prostora v "), refused)
        numbers, _ = self.assertListsTheFiles(r.d)
        self.assertEqual(len(numbers), 1)
        self.assertIn(b"prenesenih_kosov_prihodnost: 1\n", r.out)


if __name__ == "__main__":
    unittest.main()
