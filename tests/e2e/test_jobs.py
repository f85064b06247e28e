"""--jobs N: the past loop fetches up to N chunks at once and gives exactly
the serial loop's results: the same exit status, standard output, messages,
chunk files and playlist, with the times in the chunk names, the session
numbers and the newest chunk's number set aside. Also the connections open
at once, the jobs' end with the loop's, an interruption while several
chunks are under way, the peak memory of sixteen jobs and the option's
errors."""
import os
import re
import signal
import sys
import time
import unittest

import harness
from harness import SANITIZER, STANDIN_LOG, run, workdir

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_content as content  # noqa: E402
import standin_log  # noqa: E402
import standin_scenarios as sc  # noqa: E402

HINT_890 = b"[INFO] main@snemko:890 kako se uporablja: snemko --help, podrobno: man snemko\n"
JOBS = "celo število od 1 do 16"
KEPT = re.compile(rb"main@snemko:823 prenesel kos (\d+) iz preteklosti\n")
PEAK_RSS_KIB = 4096


def recording(channel, past, jobs=None, future=0, opts=()):
    """A recording of channel's past into a fresh directory, with the
    options opts and --jobs when jobs is given."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    opts = list(opts) + (["--jobs", str(jobs)] if jobs else [])
    t0, m0 = time.time(), time.monotonic()
    p, out, err = harness.start(opts + ["z", channel, d, str(past), str(future)], cwd)
    r = harness.finish(p, out, err, d, t0)
    r.notes["mono"] = (m0, time.monotonic())
    return r


def normalised(r):
    """What must be the same in two recordings of one channel: the status,
    standard output and standard error with each chunk number written
    relative to the newest chunk, the chunk names without their times, the
    session numbers and the sizes that hold them set aside (the chunks'
    bytes are compared on their own), and
    the directory and the playlist the same way."""
    newest = r.sedanjost()

    def number(m):
        n = int(m.group(0))
        return b"S%+d" % (n - newest) if abs(n - newest) <= 1000 else m.group(0)

    def text(b):
        b = b.replace(r.d.encode(), b"DIR")
        b = re.sub(rb"\b(\d+)-\d{9,}\b", rb"\1-T", b)
        b = re.sub(rb"/s\d+\b", b"/sN", b)
        # A session's own port (nestrpen).
        b = re.sub(rb"127\.0\.0\.1:\d+/zivo/", b"127.0.0.1:PORT/zivo/", b)
        b = re.sub(rb"http://127\.0\.0\.1:\d+/", b"http://127.0.0.1:PORT/", b)
        # The sizes of the request and of the API answer, which hold the
        # session number.
        b = re.sub(rb"Po\xc5\xa1iljam \d+ bajtov", b"Posiljam N bajtov", b)
        b = re.sub(rb"Pridobil \d+ bajtni", b"Pridobil N bajtni", b)
        return re.sub(rb"(?<!\d)\d{4,}(?!\d)", number, b)

    names = sorted(os.listdir(r.d))
    listed = harness.listed(r.d)
    return {"status": r.status, "out": text(r.out), "err": text(r.err).split(b"\n"),
            "files": [text(n.encode()) for n in names],
            "playlist": None if listed is None else [text(n.encode()) for n in listed]}


def chunks_whole(test, channel, r):
    """Every listed chunk file holds its chunk's bytes."""
    size = sc.channel(channel)["size"]
    for name in harness.listed(r.d) or []:
        number = int(harness.CHUNK_NAME.fullmatch(name.encode()).group(1))
        with open(os.path.join(r.d, name), "rb") as f:
            test.assertEqual(f.read(), content.chunk_bytes(channel, number, size), name)


class SameAsSerial(unittest.TestCase):
    # channel, past budget, other options, what happens. The horizon case
    # runs on the session's clock: on the stand-in's own, chunks leave the
    # horizon while a run walks down to them, and a slow run keeps fewer.
    CASES = (
        ("mirni", 100, (), "the horizon: the oldest chunks answer 404"),
        ("luknja", 100, (), "a 404 in the middle of the past"),
        ("rezan", 100, (), "a chunk cut short in the middle of the past"),
        ("hitri", 2, (), "a budget of fewer chunks than jobs"),
        ("primer", 25, (), "the budget, with 10-second chunks"),
        ("zacetek", 1000000, (), "chunk 0: nothing lies below it"),
        ("petsto3", 10, ("--retry", "2"), "a chunk answers 500, then 200 when tried again"),
        ("nestrpen", 20, (), "a connection idle for 20 to 50 ms is closed: each prepared one meets the close"),
    )

    def test_jobs_give_the_serial_results(self):
        for channel, past, opts, what in self.CASES:
            serial = recording(channel, past, opts=opts)
            expected = normalised(serial)
            self.assertEqual(serial.status, 0, serial.err)
            for jobs in (4, 16):
                with self.subTest(channel=channel, past=past, jobs=jobs, what=what):
                    r = recording(channel, past, jobs, opts=opts)
                    self.assertEqual(normalised(r), expected)
                    chunks_whole(self, channel, r)

    def test_no_chunk_outside_the_plan_is_asked_for(self):
        # primer's budget of 25 seconds is three 10-second chunks, 814 to
        # 812; zacetek has chunks 2 to 0 and nothing below.
        for channel, past, beyond in (("primer", 25, 811), ("zacetek", 1000000, 4294967295)):
            with self.subTest(channel=channel):
                target = harness.chunk_path(channel, beyond)
                before = len(standin_log.find_requests(STANDIN_LOG, target))
                r = recording(channel, past, 16)
                self.assertEqual(r.status, 0)
                self.assertEqual(len(standin_log.find_requests(STANDIN_LOG, target)), before)

    def test_chunks_ahead_of_the_end_are_asked_for_at_most_n_minus_1(self):
        # luknja's chunk 5 below the newest answers 404: with 4 jobs at most
        # 3 chunks beyond it are asked for, and none of them is kept.
        r = recording("luknja", 100, 4)
        newest = r.sedanjost()
        asked = [int(m) for m in re.findall(rb"http_get@snemko:285 http://[^\n]*_(\d+)\.ts\n", r.err)]
        self.assertEqual(asked, list(range(newest, newest - 6, -1)))
        self.assertEqual(sorted(int(n) for n in KEPT.findall(r.err)),
                         list(range(newest - 4, newest + 1)))
        session = re.search(rb"/zivo/luknja/(s\d+)/", r.err).group(1).decode()
        beyond = 0
        for k in range(6, 12):
            beyond += len(standin_log.find_requests(
                STANDIN_LOG, "/zivo/luknja/%s/media_b1500000_%d.ts" % (session, newest - k)))
        self.assertLessEqual(beyond, 3)


class EarlyEnd(unittest.TestCase):
    # zid: the newest chunk answers 200, the one below it 404 (the past
    # loop's end), every older one 503, which --retry 5 would try again after
    # waits of 1, 2, 4, 6 and 6 seconds.
    OPTS = ("--retry", "5")

    def test_jobs_stop_when_the_loop_ends(self):
        serial = recording("zid", 100, opts=self.OPTS)
        r = recording("zid", 100, 4, opts=self.OPTS)
        start, end = r.notes["mono"]
        self.assertEqual(r.status, 0, r.err)
        self.assertLess(end - start, 5)
        self.assertEqual(normalised(r), normalised(serial))
        newest = r.sedanjost()
        session = re.search(rb"/zivo/zid/(s\d+)/", r.err).group(1).decode()

        def target(number):
            return "/zivo/zid/%s/%s" % (session, content.chunk_name(sc.channel("zid"), number,
                                                                    sc.VARIANTS[0][0]))

        # The loop ends at chunk newest - 1 (place 1), when places up to 4
        # may have been started. A job's request after that would be a try
        # again (a second request) or a place beyond the window.
        for k in range(2, 2 * 4):
            with self.subTest(below_newest=k):
                asked = standin_log.find_requests(STANDIN_LOG, target(newest - k))
                self.assertLessEqual(len(asked), 1 if k <= 4 else 0)


class Overlap(unittest.TestCase):
    def test_several_connections_are_open_at_once(self):
        r = recording("vzporedni", 12, 4)
        self.assertEqual(r.status, 0)
        start, end = r.notes["mono"]
        spans = []
        for n in KEPT.findall(r.err):
            spans += [(a, c) for a, c in standin_log.intervals(
                STANDIN_LOG, harness.chunk_path("vzporedni", int(n))) if a >= start - 1 and c <= end + 1]
        events = sorted([(a, 1) for a, _ in spans] + [(c, -1) for _, c in spans])
        most = now = 0
        for _, step in events:
            now += step
            most = max(most, now)
        self.assertGreaterEqual(most, 2, spans)
        chunks_whole(self, "vzporedni", r)


class Interrupted(unittest.TestCase):
    def test_signal_while_several_chunks_are_under_way(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                cwd = workdir()
                d = os.path.join(cwd, "zivo")
                p, out, err = harness.start(["--jobs", "4", "z", "vzporedni", d, "1000", "0"], cwd)
                errpath = os.path.join(cwd, ".err")

                def several_under_way():
                    with open(errpath, "rb") as f:
                        if len(KEPT.findall(f.read())) < 2:
                            return False
                    return len(harness.chunk_files(d)) >= 5

                self.assertTrue(harness.until(several_under_way), "no chunks ahead were under way")
                p.send_signal(sig)
                r = harness.finish(p, out, err, d, time.time())
                self.assertEqual(r.status, -sig)
                names = harness.listed(d)
                self.assertIsNotNone(names, "no playlist after the interruption")
                self.assertEqual(sorted(os.listdir(d)), sorted(names + [harness.PLAYLIST]))
                numbers = [int(harness.CHUNK_NAME.fullmatch(n.encode()).group(1)) for n in names]
                newest = r.sedanjost()
                self.assertGreaterEqual(len(numbers), 2)
                self.assertEqual(numbers, list(range(newest - len(numbers) + 1, newest + 1)))
                # The listed ones include every chunk the loop reported kept.
                self.assertTrue(set(int(n) for n in KEPT.findall(r.err)) <= set(numbers))
                chunks_whole(self, "vzporedni", r)


def peak_rss_kib(pid):
    """The peak resident size of a running process, from /proc (the
    rusage of a child also counts the forked interpreter it began as)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return 0


class Memory(unittest.TestCase):
    @unittest.skipIf(SANITIZER, "a sanitizer's shadow memory")
    def test_sixteen_jobs_stay_under_4_mib(self):
        # The future budget keeps the process a little after its past loop,
        # so that the peak is read once the sixteen jobs are over.
        cwd = workdir()
        d = os.path.join(cwd, "zivo")
        p, out, err = harness.start(["--jobs", "16", "z", "vzporedni", d, "40", "2"], cwd)
        peak = 0
        end = time.time() + harness.DEADLINE
        while p.poll() is None and time.time() < end:
            peak = max(peak, peak_rss_kib(p.pid))
            time.sleep(0.02)
        r = harness.finish(p, out, err, d, time.time())
        self.assertEqual(r.status, 0, r.err[-2000:])
        self.assertGreaterEqual(len(harness.listed(d)), 16)
        self.assertGreater(peak, 0)
        self.assertLess(peak, PEAK_RSS_KIB)


class Option(unittest.TestCase):
    def test_counts_outside_1_to_16_or_no_number_are_errors(self):
        for value in ("0", "17", "abc", "", "-1"):
            for args in (["--jobs", value], ["--jobs=" + value]):
                with self.subTest(args=args):
                    err = ('[NAPAKA] main@snemko:892 opcija --jobs: vrednost "%s" ni %s.\n'
                           % (value, JOBS)).encode() + HINT_890
                    self.assertEqual(run(args + ["t"]), (2, b"", err))
        err = ("[NAPAKA] main@snemko:891 opcija --jobs potrebuje vrednost: %s.\n" % JOBS).encode()
        self.assertEqual(run(["--jobs"]), (2, b"", err + HINT_890))

    def test_the_usage_names_it(self):
        status, out, _ = run(["--help"])
        self.assertEqual(status, 0)
        self.assertIn(b"--jobs N", out)


if __name__ == "__main__":
    unittest.main()
