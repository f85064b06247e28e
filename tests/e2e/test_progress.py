"""The status line on a terminal: it shows while a download runs, it is
erased before every other line, and without a terminal not one byte of
output changes."""
import os
import pty
import re
import subprocess
import sys
import time
import tty
import unittest

from harness import SNEMKO, run, workdir

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_scenarios as sc  # noqa: E402

ERASE = b"\r\x1b[K"
# A drawing is the erase and the status text; the text runs up to the next
# erase. The erase before a real line has that line behind it, up to "\n".
STATUS = re.compile(rb"\r\x1b\[K(?:[^\r\n]*(?=\r\x1b\[K))?")


def run_on_terminal(args, cwd, timeout=60):
    """Runs snemko with standard error on a raw pseudo-terminal; returns
    (status, stdout, what the terminal received)."""
    master, slave = pty.openpty()
    tty.setraw(slave)  # no "\n" to "\r\n" translation
    p = subprocess.Popen([SNEMKO] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    received = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the last writer has closed the terminal
            break
        if not chunk:
            break
        received += chunk
    os.close(master)
    out = p.stdout.read()
    p.stdout.close()
    return p.wait(timeout=10), out, received


class StatusLine(unittest.TestCase):
    def test_recording_shows_progress_and_erases_it(self):
        show = str(sc.show_id("slow"))
        d = workdir()
        status, out, seen = run_on_terminal(["o", show, "na_terminalu"], d)
        self.assertEqual((status, out), (0, b""))
        drawings = re.findall(rb"\r\x1b\[K([^\r\n]+)(?=\r\x1b\[K)", seen)
        self.assertTrue(drawings, seen)
        size = sc.show("slow")["size"]
        self.assertTrue(any(b"%" in d_ and b"/s" in d_ for d_ in drawings), drawings)
        # The line never stays: what remains once the drawings are taken out
        # is exactly what the same run writes without a terminal.
        status2, out2, plain = run(["o", show, "bez_terminala"], cwd=d)
        self.assertEqual((status2, out2), (0, b""))
        self.assertEqual(STATUS.sub(b"", seen), plain.replace(b"bez_terminala", b"na_terminalu"))
        self.assertNotIn(ERASE, plain)
        with open(os.path.join(d, "na_terminalu"), "rb") as f, \
                open(os.path.join(d, "bez_terminala"), "rb") as g:
            a = f.read()
            self.assertEqual(len(a), size)
            self.assertEqual(a, g.read())

    def test_live_mode_shows_chunks_and_the_wait(self):
        # On the session's clock the first future chunk is not there yet
        # when it is first asked for, so there is a wait to show, however
        # slow the run.
        d = workdir()
        status, out, seen = run_on_terminal(["z", "mirni", "kanal", "2", "3"], d)
        self.assertEqual(status, 0, seen)
        self.assertTrue(out.startswith(b"program: mirni\n"), out)
        drawings = re.findall(rb"\r\x1b\[K([^\r\n]+)(?=\r\x1b\[K)", seen)
        self.assertTrue(any(b"pret. " in x and b"prih. " in x for x in drawings), drawings)
        self.assertTrue(any("čakam kos".encode() in x for x in drawings), drawings)
        # Every diagnostic stands whole once the drawings are taken out.
        plain = STATUS.sub(b"", seen)
        self.assertNotIn(b"\x1b", plain)
        self.assertTrue(plain.endswith(b"\n"))
        for line in plain.splitlines():
            self.assertRegex(line, rb"^(\[(HROSC|INFO|NAPAKA|OPOZORILO)\] |read_until@\./tcp:)", line)


class ServerText(unittest.TestCase):
    def test_control_bytes_are_escaped_on_a_terminal_only(self):
        # The thumbnail address holds a raw ESC (or BEL) byte: the trace of its
        # value shows it escaped on a terminal and raw in a pipe. The default
        # name takes no extension from it, and the address is refused (261):
        # an empty file and status 6.
        for key, byte, shown in (("thumb_esc", b"\x1b", b"\\x1b"), ("thumb_control", b"\x07", b"\\x07")):
            with self.subTest(key=key):
                show = str(sc.show_id(key))
                d = workdir()
                status, _, seen = run_on_terminal(["s", show], d)
                self.assertEqual(status, 6, seen)
                plain = STATUS.sub(b"", seen)
                self.assertIn(b"slicica.j" + shown + b"pg", plain)
                self.assertNotIn(byte, plain)
                status, _, err = run(["s", show], cwd=d)
                self.assertEqual(status, 6, err)
                self.assertIn(b"slicica.j" + byte + b"pg", err)
                self.assertEqual(os.listdir(d), [show])
                self.assertEqual(os.path.getsize(os.path.join(d, show)), 0)


if __name__ == "__main__":
    unittest.main()
