"""A live recording cut into pieces by the clock (--split), with retention
(--keep) and a full disk that makes room (--min-free with --keep), against
the stand-in's channels whose chunks carry #EXT-X-PROGRAM-DATE-TIME.

The channel "kosi" dates its chunks ten minutes apart and makes them far
faster than a recorder takes them, so a simulated month (4320 chunks) takes
seconds: the pieces are cut by the stream's own clock. Every recording of
this file is started at once in setUpModule."""
import os
import re
import signal
import sys
import time
import unittest

from harness import SANITIZER, Parallel, Tmpfs, can_mount, finish, run, start, until, workdir

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_scenarios as sc  # noqa: E402

MOUNT = can_mount()
PLAYLIST = "seznam_predvajanja.m3u8"
HLS = "posnetek.m3u8"
HEADER = "# generirano z snemko 0.0.4\n"
CHUNK = re.compile(r"(\d+)-(\d+)\.ts")
HOUR_NAME = re.compile(r"\d{4}-\d\d-\d\dT\d\d(\.\d{3})?")
DAY_NAME = re.compile(r"\d{4}-\d\d-\d\d(\.\d{3})?")
# "kosi": a chunk is 600 s of the stream's clock; a day is 144 chunks.
LENGTH = 600
MONTH = 30 * 86400
DEADLINE = 120
# AddressSanitizer keeps freed memory of its own: resident memory says
# nothing there.
MEMORY_MEASURED = SANITIZER == ""


def date(number, length=LENGTH, shift=0):
    """The program date and time of a chunk of a channel with date_time."""
    return sc.DATE_TIME_BASE + shift + number * length


def hour_name(t):
    return time.strftime("%Y-%m-%dT%H", time.gmtime(t))


def day_name(t):
    return time.strftime("%Y-%m-%d", time.gmtime(t))


def pieces(d):
    """The recording's pieces: name -> (chunk numbers its playlist lists,
    its chunk files' names, its playlist's lines, its HLS text or None)."""
    out = {}
    for name in sorted(os.listdir(d)):
        p = os.path.join(d, name)
        # A directory without a playlist is none of the recording's.
        if not DAY_NAME.match(name) or not os.path.exists(os.path.join(p, PLAYLIST)):
            continue
        with open(os.path.join(p, PLAYLIST)) as f:
            text = f.read()
        lines = text[len(HEADER):].splitlines() if text.startswith(HEADER) else None
        hls = None
        if os.path.exists(os.path.join(p, HLS)):
            with open(os.path.join(p, HLS)) as f:
                hls = f.read()
        files = sorted(n for n in os.listdir(p) if CHUNK.fullmatch(n))
        numbers = [int(CHUNK.fullmatch(l).group(1)) for l in lines or []]
        out[name] = (numbers, files, lines, hls)
    return out


def summary_value(r, key):
    m = re.search(("^%s: (\\d+)$" % key).encode(), r.out, re.M)
    return int(m.group(1)) if m else None


def record(channel, options, past, future, d=None, prepare=None):
    cwd = workdir()
    d = d or os.path.join(cwd, "zivo")
    if prepare:
        prepare(d)
    t0 = time.time()
    p, out, err = start(options + ["z", channel, d, str(past), str(future)], cwd)
    return finish(p, out, err, d, t0)


def killed_runs():
    """A recording in pieces stopped by SIGKILL three times (without end)
    and taken up again each time, then ended by its budget."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    options = ["-q", "-c", "--split", "1h", "--hls"]
    def kept():
        # A piece lists a chunk: the run that is killed has kept something,
        # however slowly a loaded machine started it.
        for name in os.listdir(d) if os.path.isdir(d) else []:
            path = os.path.join(d, name, "seznam_predvajanja.m3u8")
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    if f.read().count(b"\n") > 1:
                        return True
        return False

    for wait in (0.4, 0.7, 0.3):
        p, out, err = start(options + ["z", "kosi", d, "0", "-"], cwd)
        until(kept)
        time.sleep(wait)
        p.kill()
        p.wait()
        out.close()
        err.close()
    return record("kosi", options, 0, 10 * LENGTH, d=d)


def terminated():
    """A recording in pieces without end, stopped by SIGTERM."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    p, out, err = start(["-q", "--split", "1h", "--hls", "z", "kosi", d, "0", "-"], cwd)
    time.sleep(0.8)
    p.send_signal(signal.SIGTERM)
    return finish(p, out, err, d, time.time())


def past_interrupted():
    """A recording in pieces stopped by SIGTERM in its past loop (its past
    chunks still in the directory itself, listed by the playlist the
    interruption writes there), then taken up again."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    options = ["-q", "-c", "--split", "1h"]
    p, out, err = start(options + ["z", "kosi", d, str(3000 * LENGTH), "0"], cwd)
    time.sleep(0.5)
    p.send_signal(signal.SIGTERM)
    first = finish(p, out, err, d, time.time())
    first.notes["left"] = sorted(os.listdir(d)) if os.path.isdir(d) else []
    return first, record("kosi", options, 0, 5 * LENGTH, d=d)


def gap():
    """A recording in pieces of a channel that keeps 3 chunks, taken up
    again after more than that has passed: the chunks between are lost. The
    channel has no dates: its chunks go by the time they were asked for."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    options = ["-q", "-c", "--split", "1h", "--metrics", os.path.join(cwd, "m.prom")]
    first = record("obzorje", options, 0, 2, d=d)
    time.sleep(6)
    second = record("obzorje", options, 0, 1, d=d)
    second.notes["metrics"] = metrics(os.path.join(cwd, "m.prom"))
    return first, second


def renumbered():
    """A still channel recorded, then taken up again from one renumbered
    backwards whose chunks bear the same dates."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    options = ["-q", "-c", "--split", "1d", "--hls"]
    first = record("kosistoj", options, 60, 0, d=d)
    return first, record("kosinazaj", options, 60, 0, d=d)


def foreign(d):
    """Before a recording: a piece of the recording's name form holding a
    file of another's, one holding only a playlist, and a directory of
    another name."""
    os.makedirs(os.path.join(d, "2000-01-01"))
    with open(os.path.join(d, "2000-01-01", "opombe.txt"), "w") as f:
        f.write("ne brisati\n")
    os.makedirs(os.path.join(d, "2000-01-02"))
    with open(os.path.join(d, "2000-01-02", PLAYLIST), "w") as f:
        f.write(HEADER)
    os.makedirs(os.path.join(d, "zapiski"))


def metrics(path):
    try:
        with open(path) as f:
            text = f.read()
    except FileNotFoundError:
        return {}
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"^(snemko_\w+)\{[^}]*\} (\d+)$", text, re.M)}


def resident_kib(pid):
    """VmRSS of the process while it is snemko (not the copy after it), or
    None."""
    try:
        with open("/proc/%d/status" % pid) as f:
            status = f.read()
    except OSError:
        return None
    m = re.search(r"^VmRSS:\s+(\d+) kB", status, re.M)
    return int(m.group(1)) if m and re.search(r"^Name:\s+snemko$", status, re.M) else None


def child(pid):
    """The first child of process pid, or None."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            kids = f.read().split()
    except OSError:
        return None
    return int(kids[0]) if kids else None


# The simulated month on a full disk: a tmpfs of SIZE that must keep FREE
# bytes free holds some four days of "kosi" (a chunk takes 3 pages).
SIZE, FREE = 16 << 20, 8 << 20


def month_on_full_disk():
    """A simulated month with pieces of a day and retention of 30 days on a
    tmpfs kept near full: the oldest pieces make room. Samples its metrics
    file and resident memory as it runs."""
    if not MOUNT:
        return None
    t = Tmpfs(SIZE)
    prom = os.path.join(t.cwd, "m.prom")
    args = ["-q", "--split", "1d", "--keep", "30d", "--min-free", str(FREE), "--metrics", prom,
            "z", "kosi", t.d, "0", str(MONTH)]
    t0 = time.time()
    p, out, err = start(args, t.cwd, command=t.command)
    samples = []
    end = time.time() + DEADLINE
    while p.poll() is None and time.time() < end:
        pid = child(p.pid)
        m = metrics(prom)
        if m:
            samples.append((time.time(), m, resident_kib(pid) if pid else None))
        time.sleep(0.05)
    r = finish(p, out, err, t.copy, t0)
    r.notes["samples"] = samples
    r.notes["metrics"] = metrics(prom)
    return r


def nothing_to_remove():
    """A full disk whose only piece is the open one: the recording ends."""
    if not MOUNT:
        return None
    t = Tmpfs("1M")
    args = ["-q", "--split", "1d", "--keep", "30d", "--min-free", "512K", "z", "kosi", t.d, "0", str(MONTH)]
    t0 = time.time()
    p, out, err = start(args, t.cwd, command=t.command)
    return finish(p, out, err, t.copy, t0)


JOBS = {
    "hours": lambda: record("kosi", ["-q", "--split", "1h", "--hls"], 0, 40 * LENGTH),
    "killed": killed_runs,
    "terminated": terminated,
    "renumbered": renumbered,
    "gap": gap,
    "past_interrupted": past_interrupted,
    "retention": lambda: record("kosi", ["-q", "--split", "1d", "--keep", "7d", "--metrics", "m.prom"],
                                0, MONTH, prepare=foreign),
    "month": month_on_full_disk,
    "nothing": nothing_to_remove,
}

PARALLEL = Parallel()
setUpModule, tearDownModule, result = PARALLEL.module_hooks(JOBS)


class PieceChecks(unittest.TestCase):
    def assertWholePieces(self, d, name_of, hls=True):
        """Every piece: a name of its form, its playlist's header and lines
        that are exactly its chunk files, each chunk in the piece its date
        names; with hls its HLS playlist lists the same chunks and is ended.
        No chunk file is left in the recording's directory itself. The
        chunk numbers of all pieces in their order."""
        all_numbers = []
        for name, (numbers, files, lines, text) in pieces(d).items():
            self.assertIsNotNone(lines, name)
            self.assertEqual(sorted(lines), files, name)
            self.assertEqual(numbers, sorted(numbers), name)
            for n in numbers:
                self.assertEqual(name.split(".")[0], name_of(n), (name, n))
            if hls:
                self.assertIsNotNone(text, name)
                self.assertTrue(text.endswith("#EXT-X-ENDLIST\n"), name)
                self.assertEqual(text.count("#EXT-X-ENDLIST"), 1, name)
                self.assertEqual([l for l in text.splitlines() if not l.startswith("#")], lines, name)
                self.assertTrue(numbers, name)
                self.assertIn("#EXT-X-MEDIA-SEQUENCE:%d\n" % numbers[0], text, name)
            all_numbers += numbers
        self.assertEqual([n for n in os.listdir(d) if CHUNK.fullmatch(n)], [])
        return all_numbers


class Borders(PieceChecks):
    def test_every_chunk_once_in_the_hour_its_date_names(self):
        r = result("hours")
        self.assertEqual(r.status, 0, r.err[-2000:])
        numbers = self.assertWholePieces(r.d, lambda n: hour_name(date(n)))
        self.assertEqual(len(numbers), 40)
        first = summary_value(r, "sedanjost") + 1
        self.assertEqual(numbers, list(range(first, first + 40)))
        # Six chunks an hour: at least six pieces, none with more than six.
        p = pieces(r.d)
        self.assertGreaterEqual(len(p), 7)
        self.assertTrue(all(len(v[0]) <= 6 for v in p.values()))
        self.assertTrue(all(HOUR_NAME.fullmatch(n) for n in p))

    def test_a_recording_killed_and_taken_up_again_holds_every_chunk_once(self):
        r = result("killed")
        self.assertEqual(r.status, 0, r.err[-2000:])
        numbers = self.assertWholePieces(r.d, lambda n: hour_name(date(n)))
        self.assertEqual(numbers, list(range(numbers[0], numbers[0] + len(numbers))))
        self.assertEqual(len(numbers), len(set(numbers)))
        # The last run went back to the chunk after the newest kept.
        m = re.search(rb"main@snemko:807 kon\xc4\x8dal preteklost: kosov: (\d+),", r.err)
        self.assertIsNotNone(m, r.err[-2000:])
        self.assertGreater(int(m.group(1)), 0)

    def test_sigterm_ends_the_open_pieces_hls_playlist(self):
        r = result("terminated")
        self.assertEqual(r.status, -signal.SIGTERM, r.err[-2000:])
        numbers = self.assertWholePieces(r.d, lambda n: hour_name(date(n)))
        self.assertGreater(len(pieces(r.d)), 1)
        self.assertEqual(numbers, list(range(numbers[0], numbers[0] + len(numbers))))
        # "-" is the budget without end, no number to warn about.
        self.assertNotIn(b":786 ", r.err)
        # Nothing but the pieces: no playlist, no attempt's file beside them.
        self.assertEqual(sorted(os.listdir(r.d)), sorted(pieces(r.d)))

    def test_past_chunks_left_by_an_interruption_go_into_their_pieces(self):
        first, second = result("past_interrupted")
        self.assertEqual(first.status, -signal.SIGTERM, first.err[-2000:])
        self.assertIn(PLAYLIST, first.notes["left"])
        self.assertEqual(second.status, 0, second.err[-2000:])
        numbers = self.assertWholePieces(second.d, lambda n: hour_name(date(n)), hls=False)
        self.assertEqual(numbers, list(range(numbers[0], numbers[0] + len(numbers))))
        self.assertEqual(sorted(os.listdir(second.d)), sorted(pieces(second.d)))

    def test_chunks_gone_from_the_server_while_stopped_are_lost(self):
        first, second = result("gap")
        self.assertEqual((first.status, second.status), (0, 0), second.err[-2000:])
        m = re.search(rb"main@snemko:1067 kosov (\d+) do (\d+) stre\xc5\xbenik nima ve\xc4\x8d: izgubljeni\.",
                      second.err)
        self.assertIsNotNone(m, second.err[-2000:])
        od, do = int(m.group(1)), int(m.group(2))
        numbers = [n for v in pieces(second.d).values() for n in v[0]]
        self.assertEqual(od, max(n for n in numbers if n < od) + 1)
        self.assertTrue(all(n < od or n > do for n in numbers))
        self.assertEqual(second.notes["metrics"]["snemko_chunks_lost_total"], do - od + 1)

    def test_a_stream_renumbered_backwards_begins_a_new_piece(self):
        first, second = result("renumbered")
        self.assertEqual((first.status, second.status), (0, 0), second.err[-2000:])
        p = pieces(second.d)
        self.assertEqual(len(p), 2, sorted(p))
        (old, (a, _, _, _)), (new, (b, _, _, _)) = sorted(p.items())
        self.assertEqual(new, old + ".001")
        self.assertEqual(a, list(range(271819, 271829)))
        self.assertEqual(b, list(range(271319, 271329)))
        self.assertWholePieces(second.d, lambda n: day_name(date(n, 6) if n > 271600 else date(n, 6, 3000)))


class Retention(PieceChecks):
    def test_a_simulated_month_keeps_seven_days_and_loses_nothing(self):
        r = result("retention")
        self.assertEqual(r.status, 0, r.err[-2000:])
        numbers = self.assertWholePieces(r.d, lambda n: day_name(date(n)), hls=False)
        last = summary_value(r, "sedanjost") + MONTH // LENGTH
        self.assertEqual(numbers[-1], last)
        # What stays: every chunk of a day that ended less than 7 days
        # before the newest chunk's date, and nothing else.
        cutoff = date(last) - 7 * 86400
        day_end = lambda n: (date(n) // 86400 + 1) * 86400
        first_kept = min(n for n in range(last - 10 * 144, last + 1) if day_end(n) > cutoff)
        self.assertEqual(numbers, list(range(first_kept, last + 1)))
        self.assertEqual(len(pieces(r.d)), 8)
        # Only the recording's own: a piece with a file of another stays, a
        # directory of another name too; one with its playlist alone goes.
        self.assertTrue(os.path.exists(os.path.join(r.d, "2000-01-01", "opombe.txt")))
        self.assertTrue(os.path.isdir(os.path.join(r.d, "zapiski")))
        self.assertFalse(os.path.exists(os.path.join(r.d, "2000-01-02")))
        self.assertIn(b"main@snemko:1064 odseka ", r.err)
        self.assertRegex(r.err, rb"main@snemko:1062 hramba: odstranil odsek \S+/2000-01-02 ")
        # Retention is no loss.
        self.assertNotIn(b"izgubljen", r.err)
        m = metrics(os.path.join(os.path.dirname(r.d), "m.prom"))
        self.assertEqual(m["snemko_chunks_lost_total"], 0)
        self.assertEqual(m["snemko_chunks_recorded_total"], MONTH // LENGTH)
        # The directory's size as the metrics give it: its files' bytes,
        # within the playlists' lines.
        on_disk = sum(os.path.getsize(os.path.join(root, f)) for root, _, fs in os.walk(r.d) for f in fs)
        self.assertLessEqual(abs(m["snemko_directory_bytes"] - on_disk), on_disk // 20)
        self.assertGreater(m["snemko_filesystem_free_bytes"], 0)


@unittest.skipUnless(MOUNT, "mounting a tmpfs in a mount namespace is not allowed here")
class FullDisk(PieceChecks):
    def test_a_month_on_a_full_disk_makes_room_and_runs_flat(self):
        r = result("month")
        self.assertEqual(r.status, 0, r.err[-2000:])
        self.assertIn("main@snemko:1066 za prostor odstranil najstarejši odsek".encode(), r.err)
        self.assertNotIn(b":1063 ", r.err)
        numbers = self.assertWholePieces(r.d, lambda n: day_name(date(n)), hls=False)
        last = summary_value(r, "sedanjost") + MONTH // LENGTH
        self.assertEqual(numbers, list(range(numbers[0], last + 1)))
        self.assertNotIn(b"izgubljen", r.err)
        m = r.notes["metrics"]
        self.assertEqual(m["snemko_chunks_lost_total"], 0)
        self.assertEqual(m["snemko_chunks_recorded_total"], MONTH // LENGTH)
        samples = r.notes["samples"]
        self.assertGreater(len(samples), 10)
        # The directory stays within what the disk may hold; the free space
        # never falls more than a chunk's pages below the bound.
        for _, s, _ in samples:
            self.assertLessEqual(s["snemko_directory_bytes"], SIZE - FREE + (64 << 10))
            self.assertGreaterEqual(s["snemko_filesystem_free_bytes"], FREE - (64 << 10))
        # Cost flat from the first pieces to the last: the chunks a second of
        # the run's last quarter against its first (a loaded machine may
        # halve either), and resident memory.
        def rate(lo, hi):
            part = [(t, s["snemko_chunks_recorded_total"]) for t, s, _ in samples
                    if lo <= s["snemko_chunks_recorded_total"] <= hi]
            self.assertGreater(len(part), 1, (lo, hi))
            return (part[-1][1] - part[0][1]) / max(part[-1][0] - part[0][0], 1e-3)
        n = MONTH // LENGTH
        early, late = rate(n // 20, n // 4), rate(3 * n // 4, n - n // 20)
        self.assertGreater(late, early / 3, (early, late))
        rss = [k for _, s, k in samples if k is not None and s["snemko_chunks_recorded_total"] > n // 20]
        self.assertTrue(rss)
        if MEMORY_MEASURED:
            self.assertLessEqual(max(rss) - rss[0], 512, rss)

    def test_a_full_disk_with_only_the_open_piece_ends_the_recording(self):
        r = result("nothing")
        self.assertEqual(r.status, 5, r.err[-2000:])
        err = r.err.decode()
        self.assertIn("main@snemko:1063 premalo prostora, odsekov, ki jih smem odstraniti, ni več.", err)
        self.assertLess(err.index(":1063 "), err.index(":950 "))
        p = pieces(r.d)
        self.assertEqual(len(p), 1)
        self.assertGreater(len(list(p.values())[0][0]), 0)


class Options(unittest.TestCase):
    def test_times_that_are_refused(self):
        cases = [
            (["--split", "5h"], b":892 opcija --split: vrednost \"5h\" ni "),  # not a divisor of a day
            (["--split", "2d"], b":892 "),
            (["--split", "0h"], b":892 "),
            (["--split", "1d", "--keep", "7"], b":893 opcija --keep: neznana enota v \"7\""),
            (["--split", "1d", "--keep", "1w"], b":893 "),
        ]
        d = workdir()
        for options, message in cases:
            with self.subTest(options=options):
                status, out, err = run(options + ["z", "kosistoj", os.path.join(d, "x"), "0", "0"], cwd=d)
                self.assertEqual(status, 2)
                self.assertIn(message, err)
                self.assertEqual(out, b"")
                self.assertFalse(os.path.exists(os.path.join(d, "x")))

    def test_a_dash_budget_without_pieces_is_zero(self):
        d = workdir()
        status, out, err = run(["-q", "z", "kosistoj", os.path.join(d, "x"), "0", "-"], cwd=d)
        self.assertEqual(status, 0, err)
        self.assertIn(b"prihodnost: 0\n", out)
        self.assertIn(b":841 kon\xc4\x8dal prihodnost: kosov: 0, sekund: 0.", err)


if __name__ == "__main__":
    unittest.main()
