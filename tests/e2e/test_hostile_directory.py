"""A recording directory that holds what the program did not put there:
links, FIFOs, devices, huge sparse files, user files with chunk-like names,
a missing, cut or damaged playlist, a directory named like a chunk, and a
second run. Every case notes every entry of the directory (and of a
directory outside it that links point into) before and after the run, and
checks that nothing the program did not create in that run was deleted,
truncated or written, and that a refusal leaves the directory as it was.

Then the scripted servers: an outage during a continued recording's
back-fill (no chunk the server still had is named gone) and a stream
renumbered backwards (named, and the recording ends with its summary).

Every run of this file is started at once in setUpModule.
"""
import fcntl
import os
import re
import signal
import stat
import sys
import time
import unittest
import urllib.request

import harness
from harness import HEADER, HLS, PLAN, PLAYLIST, REQUESTED, SNEMKO_SHORT, STANDIN_PORT, workdir, Parallel

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_content as content  # noqa: E402
import standin_scenarios as sc  # noqa: E402
VICTIM = b"datoteka nekoga drugega\n"
# Files larger than this are noted by size and time, not read.
READ_UP_TO = 1 << 20
SPARSE = 3 << 30


def entries(d):
    """Every entry of directory d, not following links: its kind and, for a
    regular file, its bytes (or its size and time when large), for a link
    its target."""
    out = {}
    for n in sorted(os.listdir(d)):
        p = os.path.join(d, n)
        st = os.lstat(p)
        if stat.S_ISLNK(st.st_mode):
            out[n] = ("link", os.readlink(p))
        elif stat.S_ISFIFO(st.st_mode):
            out[n] = ("fifo",)
        elif stat.S_ISDIR(st.st_mode):
            out[n] = ("dir",)
        elif st.st_size > READ_UP_TO:
            out[n] = ("big", st.st_size, st.st_mtime_ns)
        else:
            with open(p, "rb") as f:
                out[n] = ("file", f.read())
    return out


class Case:
    """One run into a prepared directory d, with a directory outside it
    (zunaj) that holds a file of someone else's."""

    def __init__(self):
        self.root = workdir()
        self.d = os.path.join(self.root, "zivo")
        self.outside = os.path.join(self.root, "zunaj")
        os.makedirs(self.outside)
        self.victim = os.path.join(self.outside, "tuja.txt")
        with open(self.victim, "wb") as f:
            f.write(VICTIM)

    def note_before(self):
        self.before, self.outside_before = entries(self.d), entries(self.outside)

    def run(self, args, binary=None):
        t0 = time.time()
        p, out, err = harness.start(args, self.root, (binary or harness.SNEMKO,))
        self.r = harness.finish(p, out, err, self.d, t0)
        self.after, self.outside_after = entries(self.d), entries(self.outside)
        return self


def plan_text(first, last, program="hitri", length=1):
    return harness.plan_text(program, length, 4, 4, first + 1, first, last)


def fifo(p):
    os.mkfifo(p)


def sparse(p):
    with open(p, "wb") as f:
        f.truncate(SPARSE)


def refusal(files, opts=("-c",), hold=False):
    """A directory of files (name: bytes, or a procedure that makes the entry
    at its path) that the run refuses; with hold, another holder of the
    directory's lock meanwhile."""
    def job():
        c = Case()
        os.makedirs(c.d)
        for name, what in files.items():
            p = os.path.join(c.d, name)
            if callable(what):
                what(p)
            else:
                with open(p, "wb") as f:
                    f.write(what)
        c.note_before()
        fd = os.open(c.d, os.O_RDONLY | os.O_DIRECTORY)
        try:
            if hold:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return c.run(list(opts) + ["z", "hitri", c.d, "4", "4"])
        finally:
            os.close(fd)
    return job


def link_to(target):
    return lambda p: os.symlink(target, p)


def victim_link(p):
    os.symlink(os.path.join(os.path.dirname(os.path.dirname(p)), "zunaj", "tuja.txt"), p)


def continued(change, opts=("-c",), channel="hitri", past=3, future=1):
    """A recording of channel made by a first run with opts, then changed by
    change(case) and taken up again by a second run with the same command."""
    def job():
        c = Case()
        args = list(opts) + ["z", channel, c.d, str(past), str(future)]
        c.first = c.run(args).r
        c.first_after = c.after
        change(c)
        c.note_before()
        return c.run(args)
    return job


def listed_files(d):
    return harness.listed(d) or []


def strip_last_line_feed(c):
    p = os.path.join(c.d, PLAYLIST)
    with open(p, "rb") as f:
        text = f.read()
    with open(p, "wb") as f:
        f.write(text[:-1])


def cut_last_line(c):
    p = os.path.join(c.d, PLAYLIST)
    with open(p, "rb") as f:
        text = f.read()
    with open(p, "wb") as f:
        f.write(text[:-4])


def remove_playlist(c):
    os.unlink(os.path.join(c.d, PLAYLIST))


def plan_range(c):
    plan = harness.plan_of(c.d)
    return plan["prvi"], plan["zadnji"]


def user_files(c):
    """Names like chunks that are none of this recording's: numbers outside
    the plan, digits the program does not write, no extension."""
    first, last = plan_range(c)
    c.user = ["1-2.ts", "2024-12.ts", "000-000.ts", "2024-12", "1999-2000", "%d-1.ts" % (first - 1),
              "%d-1.ts" % (last + 1), "0%d-1.ts" % first, "%d-01.ts" % first,
              "%d-18446744073709551616.ts" % first, "%d-1.mp4" % first]
    for n in c.user:
        with open(os.path.join(c.d, n), "wb") as f:
            f.write(b"uporabnikova " + n.encode() + b"\n")


def own_names_linked(c):
    for n in (PLAYLIST + ".nov", PLAN + ".nov", HLS + ".nov"):
        os.symlink(c.victim, os.path.join(c.d, n))


def directory_like_a_chunk(c):
    first, _ = plan_range(c)
    c.dir_name = "%d-1.ts" % first
    os.mkdir(os.path.join(c.d, c.dir_name))


def newest_listed(channel):
    """The newest chunk the channel's chunk playlist lists now."""
    url = "http://127.0.0.1:%d/zivo/%s/chunklist_b%d.m3u8" % (STANDIN_PORT, channel, sc.VARIANTS[0][0])
    with urllib.request.urlopen(url, timeout=10) as f:
        text = f.read().decode()
    return max(int(m) for m in re.findall(r"_(\d+)\.ts", text))


def plain_with_links():
    """A plain run (no option) whose playlist, its new file and the chunk
    names it may choose are links planted beforehand."""
    def job():
        c = Case()
        os.makedirs(c.d)
        for n in (PLAYLIST, PLAYLIST + ".nov"):
            os.symlink(c.victim, os.path.join(c.d, n))
        top, now = newest_listed("hitri"), int(time.time())
        for n in range(top - 3, top + 5):
            for t in range(now, now + 8):
                os.symlink(c.victim, os.path.join(c.d, "%d-%d.ts" % (n, t)))
        c.note_before()
        return c.run(["z", "hitri", c.d, "3", "2"])
    return job


def metrics_with_link():
    """--metrics into a shared directory where the old new file's name
    FILE.novo is a link to someone else's file."""
    def job():
        c = Case()
        os.makedirs(c.d)
        c.metrics = os.path.join(c.outside, "snemko.prom")
        os.symlink(c.victim, c.metrics + ".novo")
        c.note_before()
        return c.run(["--metrics", c.metrics, "z", "hitri", c.d, "2", "1"])
    return job


def second_run():
    """A run into a directory that another run is recording into."""
    def job():
        c = Case()
        first = harness.start(["z", "pocasni", c.d, "0", "3"], c.root)
        harness.until(lambda: harness.chunk_files(c.d) if os.path.isdir(c.d) else False, 30)
        t0 = time.time()
        p, out, err = harness.start(["-c", "z", "pocasni", c.d, "2", "2"], workdir())
        c.r = harness.finish(p, out, err, c.d, t0)
        c.r.notes["took"] = time.time() - t0
        first[0].send_signal(signal.SIGTERM)
        c.first = harness.finish(*first, c.d, t0)
        return c
    return job


def backfill_outage(opts=(), past=10):
    """A continued recording of a channel whose server goes away for 4 s from
    1 s after each run's first chunk request: a first run without --retry,
    then one with (and opts), whose back-fill lasts past that second."""
    def job():
        c = Case()
        c.first = c.run(["-c", "z", "zaledje", c.d, str(past), "2"]).r
        c.note_before()
        return c.run(["-c", "--retry", "2"] + list(opts) + ["z", "zaledje", c.d, str(past), "2"], SNEMKO_SHORT)
    return job


def renumbered(opts):
    def job():
        c = Case()
        t0 = time.time()
        c.run(list(opts) + ["z", "nazaj", c.d, "0", "60"])
        c.r.notes["took"] = time.time() - t0
        return c
    return job


REFUSALS = {
    "fifo_plan": (refusal({PLAN: fifo}), 1142, PLAN),
    "linked_plan": (refusal({PLAN: victim_link}), 1142, PLAN),
    "long_plan": (refusal({PLAN: plan_text(499, 502) + b"#" * 600}), 1143, PLAN),
    "plan_past_32_bits": (refusal({PLAN: plan_text(499, 4294967296)}), 993, PLAN),
    "fifo_playlist": (refusal({PLAN: plan_text(499, 502), PLAYLIST: fifo}), 1142, PLAYLIST),
    "zero_playlist": (refusal({PLAN: plan_text(499, 502), PLAYLIST: link_to("/dev/zero")}), 1142, PLAYLIST),
    "linked_playlist": (refusal({PLAN: plan_text(499, 502), PLAYLIST: victim_link}), 1142, PLAYLIST),
    "sparse_playlist": (refusal({PLAN: plan_text(499, 502), PLAYLIST: sparse}), 1143, PLAYLIST),
    "playlist_below_the_plan": (refusal({PLAN: plan_text(499, 502), PLAYLIST: HEADER + b"479-1.ts\n",
                                         "479-1.ts": b"kos"}), 995, PLAYLIST),
    "fifo_hls": (refusal({PLAN: plan_text(499, 502), PLAYLIST: HEADER, HLS: fifo}, ("-c", "--hls")),
                 1142, HLS),
    "sparse_hls": (refusal({PLAN: plan_text(499, 502), PLAYLIST: HEADER, HLS: sparse}, ("-c", "--hls")),
                   1143, HLS),
    "held": (refusal({PLAYLIST: HEADER + b"1-2.ts\n", "1-2.ts": b"kos"}, (), hold=True), 1140, None),
}

JOBS = {key: job for key, (job, _, _) in REFUSALS.items()}
JOBS.update({
    "user_files": continued(user_files),
    "own_names_linked": continued(own_names_linked, ("-c", "--hls")),
    "line_feed_missing": continued(strip_last_line_feed),
    "line_cut": continued(cut_last_line),
    "playlist_missing": continued(remove_playlist),
    "directory_like_a_chunk": continued(directory_like_a_chunk),
    "plain_with_links": plain_with_links(),
    "metrics_with_link": metrics_with_link(),
    "second_run": second_run(),
    "backfill_outage": backfill_outage(),
    "backfill_outage_jobs": backfill_outage(("--jobs", "3"), 40),
    "renumbered_retry": renumbered(("--retry", "1")),
    "renumbered_polite": renumbered(("--polite",)),
})
setUpModule, tearDownModule, result = Parallel().module_hooks(JOBS)


class Hostile(unittest.TestCase):
    def assertOutsideUntouched(self, c):
        self.assertEqual(c.outside_after, c.outside_before)
        with open(c.victim, "rb") as f:
            self.assertEqual(f.read(), VICTIM)

    def assertChunksWhole(self, c, channel="hitri"):
        """Every listed chunk is a regular file of its chunk's bytes."""
        size = sc.channel(channel)["size"]
        for name in listed_files(c.d):
            kind = c.after[name]
            self.assertEqual(kind[0], "file", name)
            n = int(harness.CHUNK_NAME.fullmatch(name.encode()).group(1))
            self.assertEqual(kind[1], content.chunk_bytes(channel, n, size), name)

    def assertKept(self, c, names):
        """Entries of the directory before the run that are there after it
        with the same kind and bytes."""
        for n in names:
            self.assertEqual(c.after.get(n), c.before[n], n)

    def test_refusals_leave_the_directory_as_it_was(self):
        for key, (_, number, name) in REFUSALS.items():
            with self.subTest(case=key):
                c = result(key)
                self.assertEqual((c.r.status, c.r.out), (5, b""), c.r.err[-1500:])
                lines = c.r.main_lines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(b"main@snemko:%d " % number, lines[0])
                about = os.path.join(c.d, name) if name is not None else c.d
                self.assertIn(about.encode(), lines[0])
                self.assertIsNone(REQUESTED.search(c.r.err), "no chunk was asked for")
                self.assertEqual(c.after, c.before)
                self.assertOutsideUntouched(c)

    def test_user_files_with_chunk_like_names_stay(self):
        c = result("user_files")
        self.assertEqual(c.r.status, 0, c.r.err[-1500:])
        self.assertKept(c, c.user)
        self.assertChunksWhole(c)

    def test_links_at_the_programs_own_names_are_not_written_through(self):
        c = result("own_names_linked")
        self.assertEqual(c.r.status, 0, c.r.err[-1500:])
        self.assertOutsideUntouched(c)
        for n in (PLAYLIST + ".nov", PLAN + ".nov", HLS + ".nov"):
            self.assertNotIn(n, c.after)
        self.assertEqual(c.after[HLS][0], "file")
        self.assertChunksWhole(c)

    def test_a_last_line_lacking_only_its_line_feed_keeps_its_chunk(self):
        c = result("line_feed_missing")
        self.assertEqual(c.r.status, 0, c.r.err[-1500:])
        last = listed_files(c.d)
        before = [n for n in c.before if harness.CHUNK_NAME.fullmatch(n.encode())]
        self.assertKept(c, before)
        self.assertTrue(set(before) <= set(last))
        self.assertIn(b"odstranjenih nedokon\xc4\x8danih 0,", c.r.err)
        self.assertChunksWhole(c)

    def assertNoChunkLost(self, c):
        """Every chunk file from before the run is there unchanged, or its
        chunk is listed whole in a new file; every chunk of the plan is
        listed (the server still had them all)."""
        now = {int(harness.CHUNK_NAME.fullmatch(n.encode()).group(1)) for n in listed_files(c.d)}
        for n, kind in c.before.items():
            m = harness.CHUNK_NAME.fullmatch(n.encode())
            if m is None or n in c.after and c.after[n] == kind:
                continue
            self.assertIn(int(m.group(1)), now, n)
        first, last = plan_range(c)
        self.assertEqual(now, set(range(first, last + 1)))
        self.assertNotIn(b":999 ", c.r.err)
        self.assertChunksWhole(c)

    def test_a_cut_or_missing_playlist_loses_no_chunk(self):
        for key in ("line_cut", "playlist_missing"):
            with self.subTest(case=key):
                c = result(key)
                self.assertEqual(c.r.status, 0, c.r.err[-1500:])
                self.assertNoChunkLost(c)

    def test_a_directory_named_like_a_chunk_stays(self):
        c = result("directory_like_a_chunk")
        self.assertEqual(c.r.status, 0, c.r.err[-1500:])
        self.assertEqual(c.after[c.dir_name], ("dir",))
        self.assertNoChunkLost(c)

    def test_a_plain_run_writes_through_no_link(self):
        c = result("plain_with_links")
        self.assertEqual(c.r.status, 0, c.r.err[-1500:])
        self.assertOutsideUntouched(c)
        self.assertEqual(c.after[PLAYLIST][0], "file")
        names = listed_files(c.d)
        self.assertEqual(len(names), 5)
        self.assertChunksWhole(c)
        # Only links at the names it made went: its playlist's new file,
        # and the names of tries at chunks it asked for (a try that got a
        # 404 has its file removed).
        asked = {int(n) for n in REQUESTED.findall(c.r.err)}
        for n in set(c.before) - set(c.after):
            m = harness.CHUNK_NAME.fullmatch(n.encode())
            self.assertTrue(n == PLAYLIST + ".nov" or (m and int(m.group(1)) in asked), n)

    def test_the_metrics_file_is_made_beside_a_planted_link(self):
        c = result("metrics_with_link")
        self.assertEqual(c.r.status, 0, c.r.err[-1500:])
        with open(c.victim, "rb") as f:
            self.assertEqual(f.read(), VICTIM)
        self.assertEqual(c.outside_after["snemko.prom.novo"], c.outside_before["snemko.prom.novo"])
        self.assertEqual(sorted(c.outside_after), ["snemko.prom", "snemko.prom.novo", "tuja.txt"])
        self.assertRegex(c.outside_after["snemko.prom"][1],
                         rb'\nsnemko_state\{channel="hitri",state="ended"[^}\n]*\} 1\n')

    def test_a_second_run_is_refused_at_once(self):
        c = result("second_run")
        self.assertEqual((c.r.status, c.r.out), (5, b""), c.r.err[-1500:])
        self.assertEqual(c.r.main_lines(), [
            ("[NAPAKA] main@snemko:1140 v direktorij %s že snema drug zagon programa: dva zagona v en "
             "direktorij bi si kose prepisovala; počakajte, da konča, ali izberite drug direktorij."
             % c.d).encode()])
        self.assertNotIn(b"http_get@snemko:285", c.r.err, "nothing asked for")
        self.assertLess(c.r.notes["took"], 10)
        self.assertFalse(os.path.exists(os.path.join(c.d, PLAN)), "nothing written")

    def test_an_outage_in_the_back_fill_names_no_chunk_gone(self):
        for key in ("backfill_outage", "backfill_outage_jobs"):
            with self.subTest(case=key):
                c = result(key)
                self.assertNotIn(b":999 ", c.first.err)
                self.assertIn(b"main@snemko:1147 ", c.first.err)
                self.assertEqual(c.r.status, 0, c.r.err[-2000:])
                self.assertIn(b"main@snemko:1148 ", c.r.err)
                first, last = plan_range(c)
                self.assertEqual(harness.numbers(listed_files(c.d)), list(range(first, last + 1)))
                self.assertTrue(c.r.out.endswith(b"\nmanjkajocih_kosov: 0\n"), c.r.out)
                self.assertChunksWhole(c, "zaledje")

    def test_a_stream_renumbered_backwards_ends_the_recording(self):
        for key in ("renumbered_retry", "renumbered_polite"):
            with self.subTest(case=key):
                c = result(key)
                self.assertEqual(c.r.status, 4, c.r.err[-2000:])
                warned = [l for l in c.r.main_lines() if b":1149 " in l]
                self.assertEqual(len(warned), 1, c.r.main_lines())
                self.assertRegex(warned[0], rb"^\[OPOZORILO\] main@snemko:1149 pretok je pre\xc5\xa1tevil\xc4\x8den "
                                            rb"nazaj: njegov najnovej\xc5\xa1i kos je \d+, \xc4\x8dakam pa kos \d+; ")
                self.assertIn(b"\nprenesenih_kosov_prihodnost: ", c.r.out)
                self.assertLess(c.r.notes["took"], 30)


if __name__ == "__main__":
    unittest.main()
