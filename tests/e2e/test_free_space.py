"""A full file system ends a live recording cleanly: --min-free SIZE is
checked before each chunk, and a chunk that cannot be written for lack of
space ends the recording too, with or without the option. Either way the
recording ends as at its budget (the playlist, the summary), but with status
5, and its directory holds only whole chunks, each of them listed.

The full disks are small tmpfs file systems, each mounted in a mount
namespace of its own for one run (skipped where mounting is not allowed);
a bound larger than the free space of the test's own disk needs none.
Every recording is started at once in setUpModule."""
import os
import re
import subprocess
import time
import unittest

from harness import PLAN, Checks, Parallel, Tmpfs, can_mount, finish, start, workdir

CHANNEL = "hitri"
BOUND = re.compile("\\[NAPAKA\\] main@snemko:950 premalo prostora v (\\S+): prostih (\\d+) bajtov, "
                   "meja (\\d+); končujem snemanje\\.".encode())
FULL = re.compile("\\[NAPAKA\\] main@snemko:951 zmanjkalo prostora za (\\S+): prostih (\\d+) bajtov, "
                  "meja (\\d+); končujem snemanje\\.".encode())
MOUNT = can_mount()


def on_disk(options, past, future):
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    t0 = time.time()
    p, out, err = start(options + ["z", CHANNEL, d, str(past), str(future)], cwd)
    return finish(p, out, err, d, t0)


def on_tmpfs(size, options, past, future):
    """The recording into a tmpfs of size; its directory, as it was left,
    is then the copy."""
    if not MOUNT:
        return None
    t = Tmpfs(size)
    t0 = time.time()
    p, out, err = start(options + ["z", CHANNEL, t.d, str(past), str(future)], t.cwd, command=t.command)
    return finish(p, out, err, t.copy, t0)


# A chunk of this channel takes 3 pages (12 KiB) of a tmpfs, the playlist 1.
JOBS = {
    # Bounds: past the free space of any disk, before the first chunk; on
    # 64 KiB, in the past loop and in the future loop.
    "bound_disk": lambda: on_disk(["--min-free", "1000000G"], 3, 2),
    "bound_past": lambda: on_tmpfs("64k", ["--min-free", "24K"], 8, 2),
    "bound_future": lambda: on_tmpfs("64k", ["--min-free", "24K"], 1, 8),
    # Without the option: 40 KiB hold three chunks and the playlist.
    "full_past": lambda: on_tmpfs("40k", [], 8, 2),
    "full_future": lambda: on_tmpfs("40k", [], 1, 8),
    "full_jobs": lambda: on_tmpfs("40k", ["--jobs", "4"], 8, 2),
    # With --continue the plan and the playlist's whole replaces take pages
    # too; whichever write meets the full disk, a chunk's or a line's.
    "full_continue": lambda: on_tmpfs("40k", ["-c"], 8, 2),
    "full_continue_hls": lambda: on_tmpfs("40k", ["-c", "--hls"], 8, 2),
}
_parallel = Parallel()
setUpModule, tearDownModule, result = _parallel.module_hooks(JOBS)


class FullDisk(Checks):
    def assertEndedCleanly(self, key, message, loops, others=()):
        """Status 5 after the summary; the message last, once; only whole
        chunks on disk, all listed (others: the files beside them). loops:
        the end messages of the loops that ran out before it (807 for the
        past loop)."""
        r = result(key)
        if r is None:
            self.skipTest("mounting a tmpfs is not allowed here")
        self.assertEqual(r.status, 5, r.err[-2000:])
        self.assertTrue(r.out.startswith(b"program: %s\n" % CHANNEL.encode()), r.out)
        lines = r.main_lines()
        self.assertEqual(len([l for l in lines if message.search(l)]), 1, lines)
        self.assertRegex(lines[-1], message)
        self.assertEqual([l for l in lines if re.search(rb":(807|841) ", l)],
                         [l for l in lines if any(b":%d " % n in l for n in loops)])
        self.assertFalse([l for l in lines if b":829 " in l or b":828 " in l], lines)
        pairs = self.assertDirectoryMatchesPlaylist(r, CHANNEL, others)
        return r, lines, message.search(lines[-1]), pairs

    def test_a_bound_above_the_free_space_ends_before_a_chunk(self):
        r, lines, m, pairs = self.assertEndedCleanly("bound_disk", BOUND, ())
        self.assertEqual(pairs, [])
        self.assertEqual(m.group(1), r.d.encode())
        self.assertLess(int(m.group(2)), int(m.group(3)))
        self.assertEqual(int(m.group(3)), 1000000 << 30)

    def test_the_bound_ends_either_loop(self):
        for key, loops, future in (("bound_past", (), False), ("bound_future", (807,), True)):
            with self.subTest(key=key):
                r, lines, m, pairs = self.assertEndedCleanly(key, BOUND, loops)
                self.assertLess(int(m.group(2)), 24 << 10)
                self.assertEqual(int(m.group(3)), 24 << 10)
                self.assertTrue(pairs)
                self.assertEqual(any(b":872 " in l for l in lines), future, lines)

    def test_a_chunk_without_room_is_removed_and_ends_the_recording(self):
        # The jobs fill the disk at once, so which of their chunks fits first
        # is open; the chunks of the serial loops fit until the disk is full.
        for key, loops, kept in (("full_past", (), True), ("full_future", (807,), True),
                                 ("full_jobs", (), False)):
            with self.subTest(key=key):
                r, lines, m, pairs = self.assertEndedCleanly(key, FULL, loops)
                if kept:
                    self.assertTrue(pairs)
                # The chunk that did not fit is gone; no bound was set.
                self.assertNotIn(os.path.basename(m.group(1).decode()), os.listdir(r.d))
                self.assertEqual(int(m.group(3)), 0)

    def test_a_full_disk_ends_a_continued_recording_the_same_way(self):
        # The chunk's file, the playlist's line or a whole replace: 951
        # whichever it is, never 829.
        for key, others in (("full_continue", [PLAN]), ("full_continue_hls", [PLAN, "posnetek.m3u8"])):
            with self.subTest(key=key):
                r, lines, m, pairs = self.assertEndedCleanly(key, FULL, (), others)
                self.assertEqual(int(m.group(3)), 0)


if __name__ == "__main__":
    unittest.main()
