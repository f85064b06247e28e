"""The status line on a terminal: it shows while a download runs, it is
erased before every other line, and without a terminal not one byte of
output changes."""
import os
import pty
import re
import signal
import subprocess
import sys
import time
import tty
import unittest

from harness import ERASE, SNEMKO, run, run_on_terminal, workdir

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_scenarios as sc  # noqa: E402

# A drawing is the erase and the status text; the text runs up to the next
# erase. The erase before a real line has that line behind it, up to "\n".
STATUS = re.compile(rb"\r\x1b\[K(?:[^\r\n]*(?=\r\x1b\[K))?")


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


class Interruption(unittest.TestCase):
    def test_the_status_line_is_ended_before_the_process_ends(self):
        # SIGINT once a drawing stands: the line stays, ended by a line feed,
        # so what the shell writes next stands on a line of its own; the
        # process still ends by the signal. A live recording (its handler
        # tidies its files) and a show's download that stalls after its
        # first 64 KiB, so that the signal lands while it runs however
        # loaded the machine.
        for args in (["z", "mirni", "kanal", "0", "60"], ["o", str(sc.show_id("stall")), "posnetek"]):
            with self.subTest(args=args):
                status, received = self.interrupted(args)
                self.assertEqual(status, -signal.SIGINT, received[-300:])
                last = received.rsplit(b"\r\x1b[K", 1)[1]
                self.assertRegex(last, rb"^[^\r\n]+\n$")

    def interrupted(self, args):
        """Runs snemko on a pseudo-terminal and sends SIGINT once a drawing
        stands; its status and what the terminal received."""
        d = workdir()
        master, slave = pty.openpty()
        tty.setraw(slave)
        p = subprocess.Popen([SNEMKO] + args, cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=slave)
        os.close(slave)
        received = b""
        sent = False
        deadline = time.monotonic() + 60
        try:
            while time.monotonic() < deadline:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                received += chunk
                # A drawing that no line has erased yet: the status line stands.
                if not sent and re.search(rb"\r\x1b\[K[^\r\n]+$", received):
                    p.send_signal(signal.SIGINT)
                    sent = True
        finally:
            os.close(master)
            status = p.wait(timeout=10)
        self.assertTrue(sent, received)
        return status, received


# A download's figures as the status line draws them: the bytes so far, the
# total and its share when the length is known, the rate and the time, each
# a whole piece; a narrow line keeps the pieces that fit, from the first.
SIZE = rb"\d+ B|\d+\.\d [KMGT]iB"
FIGURES = re.compile(rb"(?:^|[ \xa6])(" + SIZE + rb")(?: / (" + SIZE + rb") \(\d+ %\))?"
                     rb"(, (?:" + SIZE + rb")/s)?(, \d+:\d\d)?$")


# The pieces of a live recording's status line, each whole.
WHOLE_PIECE = re.compile(r"^(?:pret\. \d+ kosov/\d+ s|prih\. \d+ kosov/\d+ s|čakam kos \d+ še \d+ s"
                         r"|pret\. \d+ od \d+ kosov|(?:kos \d+: )?(?:%s)(?: / (?:%s) \(\d+ %%\))?"
                         r"|(?:%s)/s|\d+:\d\d)$" % ((SIZE.decode(),) * 3))


class NarrowTerminal(unittest.TestCase):
    def drawings(self, seen):
        return [d.decode() for d in re.findall(rb"\r\x1b\[K([^\r\n]+)(?=\r\x1b\[K)", seen)]

    def check_fits(self, drawings, columns):
        self.assertTrue(drawings)
        for d_ in drawings:
            self.assertLessEqual(len(d_), columns - 1, d_)

    def test_live_status_line_keeps_its_figures_and_skips_error_pages(self):
        # The future chunks answer 404 until they are due: their error pages
        # are no download and draw nothing, so every total drawn is a chunk's.
        chunk = sc.channel("hitri")["size"]
        for columns in (80, 60, 40):
            with self.subTest(columns=columns):
                d = workdir()
                status, out, seen = run_on_terminal(["z", "hitri", "kanal", "2", "3"], d, columns=columns)
                self.assertEqual(status, 0, seen)
                drawings = self.drawings(seen)
                self.check_fits(drawings, columns)
                downloads = [x for x in drawings if FIGURES.search(x.encode())]
                self.assertTrue(downloads, drawings)
                for x in downloads:
                    m = FIGURES.search(x.encode())
                    self.assertEqual(m.group(2), b"%.1f KiB" % (chunk / 1024), x)
                    if columns == 80:
                        # The account gives way, the chunk and every figure stay.
                        self.assertRegex(x, r"kos \d+: ")
                        self.assertIsNotNone(m.group(3), x)
                        self.assertIsNotNone(m.group(4), x)
                # The wait is drawn too, its end whole.
                self.assertTrue(any(re.search(r"kos \d+ še \d+ s$", x) for x in drawings), drawings)
                # No count is cut: every piece of every drawing is whole.
                for x in drawings:
                    for piece in x.lstrip("\u2026").split(", "):
                        self.assertRegex(piece, WHOLE_PIECE, x)

    def test_recording_status_line_keeps_its_figures(self):
        show = str(sc.show_id("slow"))
        size = sc.show("slow")["size"]
        for columns in (80, 40):
            with self.subTest(columns=columns):
                d = workdir()
                name = "posnetek_z_dolgim_imenom_" + "x" * 60 + ".mp4"
                status, out, seen = run_on_terminal(["o", show, name], d, columns=columns)
                self.assertEqual((status, out), (0, b""))
                drawings = self.drawings(seen)
                self.check_fits(drawings, columns)
                for x in drawings:
                    m = FIGURES.search(x.encode())
                    self.assertIsNotNone(m, x)
                    self.assertEqual(m.group(2), b"%.1f KiB" % (size / 1024), x)
                    if columns == 80:
                        # The file's name is shortened from its middle.
                        self.assertRegex(x, r"^posnetek_z_dolgim\S*\u2026x+\.mp4: \d")
                        self.assertIsNotNone(m.group(4), x)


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
