"""Live recordings whose files cannot be written as named: a disk that takes
no more, and a directory path so long that a chunk's file name would be cut.
Either way no chunk is kept that the playlist would name wrongly. A summary
that cannot be written whole ends the run with status 5; a playlist that
finds the disk full ends it as its budget would, with status 5."""
import os
import subprocess
import unittest

import harness
from harness import SNEMKO, file_size_limit, run, workdir


class ChunkFiles(unittest.TestCase):
    def test_chunk_that_does_not_reach_the_disk(self):
        cwd = workdir()
        d = os.path.join(cwd, "zivo")
        # A chunk of this channel is larger than the 4 KiB a file may hold.
        status, out, err = run(["z", "hitri", d, "3", "3"], cwd=cwd, limit=file_size_limit(4096))
        self.assertEqual((status, out), (5, b""), err)
        last = err.rstrip(b"\n").split(b"\n")[-1]
        self.assertRegex(last, rb"^\[NAPAKA\] main@snemko:829 ne morem zapisati datoteke " +
                         os.fsencode(d) + rb"/\d+-\d+\.ts: File too large$")
        self.assertNotIn(b":823 ", err)
        self.assertEqual(os.listdir(d), [])

    def test_directory_path_too_long_for_a_chunk_name(self):
        cwd = workdir()
        # Together with a chunk's name the path passes the 419 characters of
        # the name buffer; a cut name would not be the one listed.
        d = os.path.join(cwd, "a" * 200, "b" * (400 - len(cwd) - 202))
        os.makedirs(d)
        self.assertLess(len(d) + 1, 419)
        status, out, err = run(["z", "hitri", d, "3", "3"], cwd=cwd)
        self.assertEqual((status, out), (5, b""), err)
        last = err.rstrip(b"\n").split(b"\n")[-1]
        self.assertTrue(last.startswith(b"[NAPAKA] main@snemko:828 ne morem ustvariti datoteke " +
                                        os.fsencode(d) + b"/"), last)
        self.assertTrue(last.endswith(b": File name too long"), last)
        self.assertEqual(os.listdir(d), [])


class Outputs(unittest.TestCase):
    """A live summary or a playlist that cannot be written whole is a failure,
    with its message and the directory's files status."""

    def test_summary_to_a_full_standard_output(self):
        cwd = workdir()
        d = os.path.join(cwd, "zivo")
        with open("/dev/full", "wb") as full:
            p = subprocess.run([SNEMKO, "z", "hitri", d, "0", "1"], cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=full, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(p.returncode, 5, p.stderr)
        last = p.stderr.rstrip(b"\n").split(b"\n")[-1]
        self.assertEqual(last, "[NAPAKA] main@snemko:927 povzetka ni mogoče zapisati na standardni izhod: "
                               "No space left on device".encode())
        # The recording itself is whole.
        self.assertIn(b":841 ", p.stderr)
        self.assertEqual(len(harness.listed(d)), 1)

    def test_playlist_on_a_full_file_system(self):
        # A file system of three pages: the past chunk (9400 bytes) takes
        # them all, so the playlist after it finds no room. Made in a mount
        # namespace of the run's own, where the test may make one.
        cwd = workdir()
        d = os.path.join(cwd, "mali")
        os.mkdir(d)
        script = 'mount -t tmpfs -o size=12k snemko_test "$1" || exit 99; shift; exec "$@"'
        try:
            p = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", d, SNEMKO, "z", "hitri",
                                os.path.join(d, "zivo"), "1", "0"], cwd=cwd, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=120)
        except FileNotFoundError:
            self.skipTest("no unshare here to make a small file system with")
        if p.returncode == 99 or b"unshare" in p.stderr[:200]:
            self.skipTest("a small file system cannot be mounted here: " + p.stderr.decode(errors="replace"))
        # A full disk ends the recording as its budget would, as for a chunk
        # without room: the full disk's report, the summary, status 5.
        self.assertEqual(p.returncode, 5, p.stderr)
        self.assertTrue(p.stdout.startswith(b"program: hitri\n"), p.stdout)
        self.assertRegex(p.stderr, "(?m)^\\[NAPAKA\\] main@snemko:951 zmanjkalo prostora za .*/zivo/"
                                   "seznam_predvajanja\\.m3u8: prostih \\d+ bajtov, meja 0; končujem snemanje\\.$"
                                   .encode())
        self.assertNotIn(b":829 ", p.stderr)


if __name__ == "__main__":
    unittest.main()
