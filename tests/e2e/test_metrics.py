"""--metrics FILE: the live recording's health in Prometheus's text format,
replaced as a whole after each chunk, when a chunk is overdue, and at the
end. The file is read with a small parser of that format (and promtool
where it is installed) and its figures are held against what the recording
did: the playlist, the chunk files and the diagnostics.

Every recording is started at once in setUpModule."""
import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from harness import Checks, Parallel, finish, listed, start, until, workdir

PROMTOOL = shutil.which("promtool")
NAME = r"[a-zA-Z_:][a-zA-Z0-9_:]*"
SAMPLE = re.compile(r"(%s)(?:\{(.*)\})? (\S+)" % NAME)
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\[\\"n])*)"')
UNESCAPE = {"\\\\": "\\", '\\"': '"', "\\n": "\n"}


def labels(text):
    """name="value",... as a dict, the values unescaped."""
    found, at = {}, 0
    while at < len(text):
        m = LABEL.match(text, at)
        assert m, text
        assert m.group(1) not in found, text
        found[m.group(1)] = re.sub(r"\\.", lambda e: UNESCAPE[e.group(0)], m.group(2))
        at = m.end()
        if at < len(text):
            assert text[at] == ",", text
            at += 1
    return found


def parse(text):
    """The text exposition format as far as a file of one program uses it:
    every family's # HELP and # TYPE once, before its samples; a sample is
    the family's name, its labels and a value; lines end with a line feed.
    {family: (type, help, {frozenset of label pairs: value})}; a line out of
    form fails an assertion."""
    assert text.endswith("\n"), text
    families, current = {}, None
    for line in text[:-1].split("\n"):
        if line.startswith("# HELP "):
            name, _, help_text = line[len("# HELP "):].partition(" ")
            assert re.fullmatch(NAME, name) and name not in families and help_text, line
            families[name] = [None, help_text, {}]
            current = name
        elif line.startswith("# TYPE "):
            name, _, kind = line[len("# TYPE "):].partition(" ")
            assert name == current and families[name][0] is None, line
            assert kind in ("counter", "gauge", "histogram", "summary", "untyped"), line
            families[name][0] = kind
        else:
            m = SAMPLE.fullmatch(line)
            assert m and m.group(1) == current and families[current][0], line
            key = frozenset(labels(m.group(2) or "").items())
            assert key not in families[current][2], line
            families[current][2][key] = float(m.group(3))
    return {name: tuple(f) for name, f in families.items()}


def figures(path, channel):
    """The file's families, checked against Prometheus's naming rules, as
    {name: value} for the channel's samples and the state that is 1."""
    with open(path) as f:
        families = parse(f.read())
    values, state = {}, []
    for name, (kind, _, samples) in families.items():
        assert name.startswith("snemko_"), name
        assert name.endswith("_total") == (kind == "counter"), name
        assert not re.search(r"milli|micro|kilo|mega|_k?b_|_ms\b|minutes|hours", name), name
        for key, value in samples.items():
            pairs = dict(key)
            assert pairs.pop("channel") == channel, key
            if name == "snemko_state":
                assert set(pairs) == {"state"} and value in (0, 1), key
                if value == 1:
                    state.append(pairs["state"])
            else:
                assert pairs == {}, key
                values[name] = value
    assert len(state) == 1, state
    values["state"] = state[0]
    return values


def record(options, channel, past, future, during=None):
    """Records channel with --metrics into a directory of its own; during,
    when given, is called with (process, directory, metrics file) while it
    runs. The run's metrics file is in notes["metrics"]."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    metrics = os.path.join(cwd, "metrike", "snemko.prom")
    os.mkdir(os.path.dirname(metrics))
    t0 = time.time()
    p, out, err = start(["--metrics", metrics] + options + ["z", channel, d, str(past), str(future)],
                        cwd)
    notes = {"metrics": metrics}
    if during:
        notes.update(during(p, d, metrics))
    return finish(p, out, err, d, t0, notes)


def says(metrics, text):
    try:
        with open(metrics) as f:
            return text in f.read()
    except FileNotFoundError:
        return False


def wait_and_stop(p, d, metrics):
    """Until the file says "waiting" (the channel stands still), then
    SIGTERM."""
    seen = until(lambda: says(metrics, 'state="waiting"} 1'))
    p.send_signal(signal.SIGTERM)
    return {"waiting": seen}


def take_the_directory_away(p, d, metrics):
    """Once the first chunk is kept, the metrics file's directory goes."""
    seen = until(lambda: (listed(d) or []) != [])
    shutil.rmtree(os.path.dirname(metrics))
    return {"taken": seen}


JOBS = {
    "plain": lambda: record([], "hitri", 3, 2),
    "jobs": lambda: record(["--jobs", "3"], "hitri", 4, 1),
    "retried": lambda: record(["--retry", "2"], "petsto", 3, 3),
    "resolved": lambda: record(["--retry", "2"], "zeton", 1, 8),
    "lost": lambda: record(["--retry", "20"], "poteka6", 0, 6),
    "waiting": lambda: record([], "zamrznjen", 1, 1000, wait_and_stop),
    "taken_away": lambda: record([], "hitri", 1, 4, take_the_directory_away),
}
_parallel = Parallel()
setUpModule, tearDownModule, result = _parallel.module_hooks(JOBS)


def count(r, number):
    return sum(b":%d " % number in l for l in r.main_lines())


class Metrics(Checks):
    def assertFigures(self, key, channel, state="ended"):
        """The figures agree with the recording on disk: chunks, bytes, the
        newest and its time; only the file itself is left beside it."""
        r = result(key)
        path = r.notes["metrics"]
        self.assertEqual(os.listdir(os.path.dirname(path)), [os.path.basename(path)])
        v = figures(path, channel)
        pairs = self.assertDirectoryMatchesPlaylist(r, channel)
        self.assertEqual(v["state"], state)
        self.assertEqual(v["snemko_chunks_recorded_total"], len(pairs))
        self.assertEqual(v["snemko_written_bytes_total"],
                         sum(os.path.getsize(os.path.join(r.d, n)) for n in listed(r.d)))
        if pairs:
            self.assertEqual(v["snemko_newest_chunk"], max(n for n, _ in pairs))
            self.assertTrue(int(r.t0) <= v["snemko_newest_chunk_timestamp_seconds"] <= r.t1)
        if PROMTOOL:
            with open(path, "rb") as f:
                p = subprocess.run([PROMTOOL, "check", "metrics"], stdin=f, capture_output=True,
                                   timeout=60)
            self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))
        return r, v

    def test_a_finished_recording(self):
        for key in ("plain", "jobs"):
            with self.subTest(key=key):
                r, v = self.assertFigures(key, "hitri")
                self.assertEqual(r.status, 0, r.err[-2000:])
                self.assertEqual((v["snemko_resolutions_total"], v["snemko_chunks_lost_total"],
                                  v["snemko_chunks_retried_total"]), (1, 0, 0))

    def test_tries_resolutions_and_lost_chunks_are_those_the_diagnostics_name(self):
        r, v = self.assertFigures("retried", "petsto")
        self.assertEqual(r.status, 0, r.err[-2000:])
        self.assertGreater(count(r, 843), 0)
        self.assertEqual(v["snemko_chunks_retried_total"], count(r, 843))
        r, v = self.assertFigures("resolved", "zeton")
        self.assertEqual(r.status, 0, r.err[-2000:])
        self.assertGreater(count(r, 847), 0)
        self.assertEqual(v["snemko_resolutions_total"], 1 + count(r, 847))
        r, v = self.assertFigures("lost", "poteka6")
        self.assertEqual(r.status, 0, r.err[-2000:])
        ranges = re.findall(rb":845 kosi (\d+) do (\d+) so potekli", r.err)
        self.assertTrue(ranges, r.err[-2000:])
        lost = sum(int(b) - int(a) + 1 for a, b in ranges) + count(r, 971)
        self.assertEqual(v["snemko_chunks_lost_total"], lost)
        # The number the last lines before the summary give.
        self.assertIn(b":977 izgubljenih kosov: %d\n" % lost, r.err)

    def test_an_overdue_chunk_makes_it_wait_and_a_signal_ends_it(self):
        r = result("waiting")
        self.assertTrue(r.notes["waiting"], r.err[-2000:])
        self.assertEqual(r.status, -signal.SIGTERM)
        # The interruption leaves the state "ended", with the figures as they
        # were.
        r, v = self.assertFigures("waiting", "zamrznjen")
        self.assertEqual(v["snemko_chunks_recorded_total"], 1)

    def test_a_file_that_cannot_be_replaced(self):
        # At the start: nothing is asked for or recorded.
        d = workdir()
        r = record_unwritable(d)
        self.assertEqual(r.status, 5)
        self.assertEqual(r.err, ("[NAPAKA] main@snemko:952 ne morem zapisati datoteke metrik %s: "
                                 "No such file or directory\n" % r.notes["metrics"]).encode())
        self.assertEqual((r.out, os.listdir(r.d)), (b"", []))
        # Later: one warning, and the recording goes on to its end.
        r = result("taken_away")
        self.assertTrue(r.notes["taken"])
        self.assertEqual(r.status, 0, r.err[-2000:])
        self.assertEqual(count(r, 953), 1, r.err[-2000:])
        self.assertEqual(len(self.assertDirectoryMatchesPlaylist(r, "hitri")), 5)


def record_unwritable(cwd):
    d = os.path.join(cwd, "zivo")
    metrics = os.path.join(cwd, "ni", "snemko.prom")
    t0 = time.time()
    p, out, err = start(["-q", "--metrics", metrics, "z", "hitri", d, "1", "1"], cwd)
    return finish(p, out, err, d, t0, {"metrics": metrics})


if __name__ == "__main__":
    unittest.main()
