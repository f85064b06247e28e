"""Diagnostics under the service manager: when standard error is the
journal's stream (JOURNAL_STREAM names its device and inode), every line
begins with the journal's priority for its level and no status line is
drawn; with any other value, or none, not one byte changes."""
import os
import re
import subprocess
import sys
import time
import unittest

from harness import ERASE, HINT, NO_ID, SNEMKO, SNEMKO_SHORT, run_on_terminal, workdir

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_scenarios as sc  # noqa: E402

# The priority that each form of line must carry: the levelled lines by their
# tag, the TCP layer's remarks and errors, main's bare texts. Every line of
# the runs below has exactly one of these forms.
FORMS = (
    (rb"\[NAPAKA\] ", b"<3>"),
    (rb"\[OPOZORILO\] ", b"<4>"),
    (rb"\[INFO\] ", b"<6>"),
    (rb"\[HROSC\] ", b"<7>"),
    (rb"\S+ is not an IPv4, trying to resolve \.\.\.\n", b"<7>"),
    (rb"resolved to  \S+\.\n", b"<7>"),
    (rb"read_until@\./tcp:99 read\(\): server closed connection\n", b"<7>"),
    (rb"connect: ", b"<3>"),
    (re.escape(HINT), b"<3>"),
    (re.escape(NO_ID), b"<3>"),
)


def priority(line):
    """The priority a line of plain output must get."""
    found = [p for form, p in FORMS if re.match(form, line)]
    assert len(found) == 1, line
    return found[0]


def lines(text):
    return text.splitlines(keepends=True)


def same_stream(st):
    return "%d:%d" % (st.st_dev, st.st_ino)


def run_into_file(args, journal=None, cwd=None, binary=SNEMKO):
    """Runs snemko (or binary) with standard error into a file of its own;
    journal, when given, is called with that file's os.stat() and gives
    JOURNAL_STREAM. Returns (status, stdout, stderr)."""
    cwd = cwd or workdir()
    path = os.path.join(cwd, "stderr.txt")
    env = {k: v for k, v in os.environ.items() if k != "JOURNAL_STREAM"}
    with open(path, "wb") as err:
        if journal is not None:
            env["JOURNAL_STREAM"] = journal(os.fstat(err.fileno()))
        p = subprocess.run([binary] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=err, timeout=120)
    with open(path, "rb") as f:
        return p.returncode, p.stdout, f.read()


# Runs that together write every level and form: (arguments, status, a line
# that the journal's output must hold, whether two runs write the same bytes).
# The show and channel runs carry tokens drawn anew for each run.
CASES = (
    (["t"], 0, "<7>[HROSC] main@snemko:634 ", True),
    (["-x", "t"], 2, "<6>[INFO] main@snemko:890 ", True),
    ([], 1, "<3>preberi README.md", True),
    (["t", "0"], 3, "<3>IDja oddaje", True),
    (["o", str(sc.show_id("dead_port")), "f"], 6, "<3>connect: ", False),
    (["o", str(sc.show_id("host_name")), "f"], 0, "<7>resolved to  127.0.0.1.\n", False),
    (["--retry", "1", "o", str(sc.show_id("once_503")), "f"], 0,
     "<4>[OPOZORILO] main@snemko:682 ", False),
    # The past loop's jobs keep their lines until their turn.
    (["--jobs", "2", "z", "primer", "kanal", "30", "0"], 0,
     "<6>[INFO] main@snemko:823 prenesel kos 813 iz preteklosti\n", False),
)


class Journal(unittest.TestCase):
    def test_each_line_carries_its_priority(self):
        for args, status, needle, same in CASES:
            with self.subTest(args=args):
                got, out, err = run_into_file(args, same_stream)
                self.assertEqual(got, status, err)
                self.assertIn(needle.encode(), err)
                self.assertTrue(err.endswith(b"\n"), err)
                for line in lines(err):
                    self.assertEqual(line[:3], priority(line[3:]), line)
                if same:
                    plain = run_into_file(args)
                    self.assertEqual((got, out, err),
                                     (plain[0], plain[1],
                                      b"".join(priority(l) + l for l in lines(plain[2]))))

    def test_any_other_value_changes_nothing(self):
        d = workdir()
        other = os.stat(d)
        values = (
            lambda st: "%d:%d" % (other.st_dev, other.st_ino),  # another file's
            lambda st: "%d:%d" % (st.st_dev, st.st_ino + 1),
            lambda st: "%d:%d" % (st.st_dev + 1, st.st_ino),
            lambda st: "%d:%d:0" % (st.st_dev, st.st_ino),
            lambda st: "%d:%dx" % (st.st_dev, st.st_ino),
            lambda st: " %d:%d" % (st.st_dev, st.st_ino),
            lambda st: "+%d:%d" % (st.st_dev, st.st_ino),
            lambda st: "%d:+%d" % (st.st_dev, st.st_ino),
            lambda st: "%d:" % st.st_dev,
            lambda st: ":%d" % st.st_ino,
            lambda st: "%d" % st.st_ino,
            lambda st: "",
        )
        plain = run_into_file(["-x", "t"])
        self.assertEqual(plain[0], 2)
        for i, value in enumerate(values):
            with self.subTest(value=i):
                self.assertEqual(run_into_file(["-x", "t"], value, d), plain)

    def test_no_status_line_on_the_journal(self):
        # Even when the journal's stream is a terminal, a download draws no
        # status line there.
        show = str(sc.show_id("slow"))
        status, out, seen = run_on_terminal(
            ["o", show, "f"], workdir(), environment=lambda st: {"JOURNAL_STREAM": same_stream(st)})
        self.assertEqual((status, out), (0, b""), seen)
        self.assertNotIn(ERASE, seen)
        self.assertIn("<6>[INFO] main@snemko:675 uspešno shranjeno.\n".encode(), seen)
        for line in lines(seen):
            self.assertEqual(line[:3], priority(line[3:]), line)


PROGRESS = re.compile(rb"\[INFO\] main@snemko:1041 v (\d+) s obdr\xc5\xbeanih kosov: (\d+), "
                      rb"izgubljenih: (\d+); zadnji kos (\d+)\.")
# The tests' build writes the progress line every 3 seconds (a minute in the
# product: SNEMKO_PROGRESS_EVERY).
PERIOD = 3
# The lines a recording writes once: at its start and its end.
ONCE = (b":807 ", b":816 ", b":841 ")


class QuietRecording(unittest.TestCase):
    """Under --quiet a healthy recording's journal holds, besides the lines
    of its start and end and its warnings, one progress line a period at
    most, with the chunks kept and lost since the one before; without
    --quiet every chunk has its line as before."""

    def test_one_line_a_period(self):
        cases = (
            # (options and arguments, chunks kept, a warning it must still hold)
            (["z", "hitri", "zivo", "0", "9"], 9, None),
            (["--polite", "z", "hitri", "zivo", "0", "9"], 9, None),
            (["--jobs", "2", "z", "hitri", "zivo", "4", "8"], 12, None),
            (["--retry", "2", "z", "petsto", "zivo", "3", "6"], 9, b":843 "),
        )
        for args, kept, warning in cases:
            with self.subTest(args=args):
                begun = time.monotonic()
                status, out, err = run_into_file(["-q"] + args, same_stream, binary=SNEMKO_SHORT)
                elapsed = time.monotonic() - begun
                self.assertEqual(status, 0, err)
                self.assertIn(b"\nprenesenih_kosov_preteklost: ", out)
                for line in lines(err):
                    self.assertEqual(line[:3], priority(line[3:]), line)
                plain = [line[3:] for line in lines(err)]
                for number in (b":823 ", b":872 ", b":862 "):
                    self.assertFalse([l for l in plain if number in l], err)
                progress = [PROGRESS.match(l) for l in plain if b":1041 " in l]
                self.assertTrue(progress and all(progress), err)
                rest = [l for l in plain if b":1041 " not in l and not any(n in l for n in ONCE)]
                if warning:
                    self.assertTrue([l for l in rest if warning in l], err)
                self.assertFalse([l for l in rest if not l.startswith(b"[OPOZORILO] ")], err)
                # No more than one a period over the run, each a period or
                # more after the one before, counting what was kept.
                self.assertLessEqual(len(progress), elapsed / PERIOD + 1, err)
                self.assertTrue(all(int(m.group(1)) >= PERIOD for m in progress), err)
                self.assertLessEqual(sum(int(m.group(2)) for m in progress), kept)
                self.assertEqual({m.group(3) for m in progress}, {b"0"})
                newest = [int(m.group(4)) for m in progress]
                self.assertEqual(newest, sorted(newest))

    def test_without_quiet_every_chunk_has_its_line(self):
        status, out, err = run_into_file(["z", "hitri", "zivo", "2", "5"], same_stream, binary=SNEMKO_SHORT)
        self.assertEqual(status, 0, err)
        self.assertEqual(sum(b"<6>[INFO] main@snemko:823 " in l for l in lines(err)), 2)
        self.assertEqual(sum(b"<6>[INFO] main@snemko:872 " in l for l in lines(err)), 5)
        self.assertNotIn(b":1041 ", err)


if __name__ == "__main__":
    unittest.main()
