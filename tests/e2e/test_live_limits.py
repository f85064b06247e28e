"""Live recordings whose files cannot be written as named: a disk that takes
no more, and a directory path so long that a chunk's file name would be cut.
Either way no chunk is kept that the playlist would name wrongly."""
import os
import unittest

import test_live as live
from harness import file_size_limit, run, workdir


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


if __name__ == "__main__":
    unittest.main()
