"""--metrics FILE: the live recording's health in Prometheus's text format,
replaced as a whole after each chunk, when a chunk is overdue, and at the
end. The file is read with a small parser of that format (and promtool
where it is installed) and its figures are held against what the recording
did: the playlist, the chunk files and the diagnostics.

Every recording is started at once in setUpModule."""
import json
import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from harness import SNEMKO, SNEMKO_SHORT, Checks, Parallel, finish, listed, start, until, workdir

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
    {name: value} for the channel's samples, the state that is 1 and, when
    it is "ended", its reason (None for one without)."""
    with open(path) as f:
        families = parse(f.read())
    values, state, reason = {}, [], None
    for name, (kind, _, samples) in families.items():
        assert name.startswith("snemko_"), name
        assert name.endswith("_total") == (kind == "counter"), name
        assert not re.search(r"milli|micro|kilo|mega|_k?b_|_ms\b|minutes|hours", name), name
        for key, value in samples.items():
            pairs = dict(key)
            assert pairs.pop("channel") == channel, key
            if name == "snemko_state":
                # Only the state "ended", and only at 1, has a reason.
                assert value in (0, 1), key
                assert set(pairs) == {"state"} or (set(pairs) == {"state", "reason"} and value == 1
                                                   and pairs["state"] == "ended"), key
                if value == 1:
                    state.append(pairs["state"])
                    reason = pairs.get("reason")
            else:
                assert pairs == {}, key
                values[name] = value
    assert len(state) == 1, state
    values["state"] = state[0]
    values["reason"] = reason
    return values


def record(options, channel, past, future, during=None, cwd=None, command=(SNEMKO,)):
    """Records channel with --metrics into a directory of its own (of cwd,
    when given, again); during, when given, is called with (process,
    directory, metrics file) while it runs. The run's metrics file is in
    notes["metrics"]."""
    cwd = cwd or workdir()
    d = os.path.join(cwd, "zivo")
    metrics = os.path.join(cwd, "metrike", "snemko.prom")
    os.makedirs(os.path.dirname(metrics), exist_ok=True)
    t0 = time.time()
    p, out, err = start(["--metrics", metrics] + options + ["z", channel, d, str(past), str(future)],
                        cwd, command)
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
    # A second and more after the last replacement, so that the time of
    # writing that the interruption puts in is its own.
    time.sleep(1.5)
    signalled = time.time()
    p.send_signal(signal.SIGTERM)
    return {"waiting": seen, "signalled": signalled}


def take_the_directory_away(p, d, metrics):
    """Once the first chunk is kept, the metrics file's directory goes."""
    seen = until(lambda: (listed(d) or []) != [])
    shutil.rmtree(os.path.dirname(metrics))
    return {"taken": seen}


def kill_after_two(p, d, metrics):
    """SIGKILL once two chunks are kept: the file as the killed run left it."""
    seen = until(lambda: says(metrics, "snemko_chunks_recorded_total{channel=\"hitri\"} 2\n"))
    p.send_signal(signal.SIGKILL)
    p.wait()
    with open(metrics) as f:
        return {"killed": seen, "text": f.read(), "listed": listed(d)}


def written_while_waiting(p, d, metrics):
    """The times of writing that the file shows while the channel stands
    still, for four periods of the tests' build (3 s), then SIGTERM."""
    until(lambda: says(metrics, 'state="waiting"} 1'))
    seen, end = [], time.time() + 13
    while time.time() < end:
        try:
            seen.append(figures(metrics, "zamrznjen")["snemko_metrics_written_timestamp_seconds"])
        except (FileNotFoundError, AssertionError):
            pass
        time.sleep(0.2)
    p.send_signal(signal.SIGTERM)
    return {"written": seen}


def continued():
    """A recording killed by SIGKILL after two chunks, then taken up again
    by the same command."""
    cwd = workdir()
    options = ["--continue"]
    first = record(options, "hitri", 1, 5, kill_after_two, cwd)
    again = record(options, "hitri", 1, 5, None, cwd)
    again.notes["first"] = first
    return again


JOBS = {
    "plain": lambda: record([], "hitri", 3, 2),
    "jobs": lambda: record(["--jobs", "3"], "hitri", 4, 1),
    "retried": lambda: record(["--retry", "2"], "petsto", 3, 3),
    "resolved": lambda: record(["--retry", "2"], "zeton", 1, 8),
    "lost": lambda: record(["--retry", "20"], "poteka6", 0, 6),
    "waiting": lambda: record([], "zamrznjen", 1, 1000, wait_and_stop),
    "taken_away": lambda: record([], "hitri", 1, 4, take_the_directory_away),
    "stream": lambda: record(["--retry", "1"], "konec", 2, 5),
    "disk": lambda: record(["--min-free", "1000000G"], "hitri", 1, 2),
    "failure": lambda: record([], "napaka500", 1, 3),
    "killed": lambda: record([], "hitri", 0, 1000, kill_after_two),
    "refreshed": lambda: record(["-q"], "zamrznjen", 1, 1000, written_while_waiting, command=(SNEMKO_SHORT,)),
    "continued": continued,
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
        # The run's start and the file's writing, within the run and in order.
        self.assertTrue(int(r.t0) <= v["snemko_started_timestamp_seconds"]
                        <= v["snemko_metrics_written_timestamp_seconds"] <= r.t1)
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


    def test_the_end_carries_its_reason(self):
        cases = (
            ("plain", "hitri", 0, "budget"),
            ("stream", "konec", 0, "stream"),
            ("disk", "hitri", 5, "disk"),
            ("failure", "napaka500", 1, "failure"),
            ("waiting", "zamrznjen", -signal.SIGTERM, "signal"),
        )
        for key, channel, status, reason in cases:
            with self.subTest(key=key):
                r, v = self.assertFigures(key, channel)
                self.assertEqual(r.status, status, r.err[-2000:])
                self.assertEqual(v["reason"], reason)
        # The interruption put in the time it wrote the file.
        r = result("waiting")
        v = figures(r.notes["metrics"], "zamrznjen")
        self.assertGreaterEqual(v["snemko_metrics_written_timestamp_seconds"], int(r.notes["signalled"]))

    def test_a_killed_run_leaves_the_file_of_a_recording(self):
        r = result("killed")
        self.assertTrue(r.notes["killed"])
        self.assertEqual(r.status, -signal.SIGKILL)
        with open(r.notes["metrics"]) as f:
            self.assertEqual(f.read(), r.notes["text"])
        v = figures(r.notes["metrics"], "hitri")
        self.assertEqual((v["state"], v["reason"], v["snemko_chunks_recorded_total"]), ("recording", None, 2))
        # Its time of writing stays where the kill left it: what tells it stale.
        self.assertTrue(r.t0 - 1 <= v["snemko_metrics_written_timestamp_seconds"] <= r.t1)

    def test_a_waiting_recording_writes_its_file_each_period(self):
        # The tests' build's period is 3 s (SNEMKO_PROGRESS_EVERY).
        r = result("refreshed")
        self.assertEqual(r.status, -signal.SIGTERM, r.err[-2000:])
        written = sorted(set(r.notes["written"]))
        self.assertGreaterEqual(len(written), 4, written)
        self.assertLessEqual(max(b - a for a, b in zip(written, written[1:])), 3 + 1, written)
        self.assertEqual(figures(r.notes["metrics"], "zamrznjen")["state"], "ended")

    def test_a_continued_recording_counts_its_chunks_on(self):
        r = result("continued")
        first = r.notes["first"]
        self.assertTrue(first.notes["killed"])
        self.assertEqual((first.status, r.status), (-signal.SIGKILL, 0), r.err[-2000:])
        v = figures(r.notes["metrics"], "hitri")
        names = listed(r.d)
        kept_before = set(first.notes["listed"]) & set(names)
        self.assertGreaterEqual(len(kept_before), 2)
        # The chunks of both runs, the newest of them; the bytes and the
        # resolutions of this run alone.
        self.assertEqual((v["state"], v["reason"]), ("ended", "budget"))
        self.assertEqual(v["snemko_chunks_recorded_total"], len(names))
        self.assertEqual(v["snemko_newest_chunk"], max(int(n.split("-")[0]) for n in names))
        self.assertEqual(v["snemko_resolutions_total"], 1)
        self.assertEqual(v["snemko_written_bytes_total"],
                         sum(os.path.getsize(os.path.join(r.d, n)) for n in names if n not in kept_before))
        self.assertGreaterEqual(v["snemko_started_timestamp_seconds"],
                                figures(first.notes["metrics"], "hitri")["snemko_started_timestamp_seconds"])


def readme_rules():
    """The alert rules as the live mode's page gives them: the indented
    block that begins with "groups:"."""
    with open(os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "docs", "live.md")) as f:
        lines = f.read().split("\n")
    at = lines.index("    groups:")
    block = []
    for line in lines[at:]:
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    return "\n".join(block).rstrip() + "\n"


def series(path, channel, since):
    """The file's samples as promtool's input series, constant for an hour
    of scrapes a minute apart: its times counted from since, so that the
    test's clock, which starts at 0, stands at since."""
    with open(path) as f:
        families = parse(f.read())
    out = []
    for name, (_, _, samples) in families.items():
        for key, value in samples.items():
            if name.endswith("_timestamp_seconds") and value > 0:
                value -= since
            pairs = ",".join('%s="%s"' % kv for kv in sorted(key))
            out.append(("%s{%s}" % (name, pairs), "%gx60" % value))
    return out


def rules_test(cases):
    """promtool's test file: one test per case (input series, and the
    alerts expected at times in minutes: {minute: {alert: [labels]}})."""
    text = "rule_files:\n  - rules.yml\nevaluation_interval: 1m\ntests:\n"
    for inputs, expected in cases:
        text += "  - interval: 1m\n    input_series:\n"
        for name, values in inputs:
            text += "      - series: '%s'\n        values: '%s'\n" % (name, values)
        text += "    alert_rule_test:\n"
        for minute, alerts in sorted(expected.items()):
            for alert in RULES:
                text += "      - eval_time: %dm\n        alertname: %s\n        exp_alerts:\n" % (minute, alert)
                for labels in alerts.get(alert, []):
                    text += "          - exp_labels:\n"
                    for k, v in sorted(labels.items()):
                        text += "              %s: %s\n" % (k, v)
                    text += "            exp_annotations:\n              summary: %s\n" % (
                        json.dumps(SUMMARIES[alert].replace("{{ $labels.channel }}", labels["channel"])
                                   .replace("{{ $labels.reason }}", labels.get("reason", ""))))
                if not alerts.get(alert):
                    text = text.rstrip("\n") + " []\n"
    return text


RULES = ("SnemkoMetricsStale", "SnemkoChunksLost", "SnemkoEndedEarly", "SnemkoRestartLoop")
SUMMARIES = {}


@unittest.skipIf(PROMTOOL is None, "promtool is not installed (Debian package prometheus)")
class AlertRules(unittest.TestCase):
    def test_the_readme_s_rules_tell_what_the_files_say(self):
        global SUMMARIES
        d = workdir()
        rules = readme_rules()
        with open(os.path.join(d, "rules.yml"), "w") as f:
            f.write(rules)
        SUMMARIES = dict(re.findall(r"- alert: (\w+)\n(?:.*\n)*?\s+summary: \"(.*)\"", rules))
        self.assertEqual(sorted(SUMMARIES), sorted(RULES))
        p = subprocess.run([PROMTOOL, "check", "rules", "rules.yml"], cwd=d, capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

        def written(key, channel):
            return figures(result(key).notes["metrics"], channel)["snemko_metrics_written_timestamp_seconds"]

        killed = result("killed").notes["metrics"]
        # A file left by SIGKILL: stale once ten minutes have passed since
        # it was written, not before.
        stale = {"channel": "hitri", "severity": "critical"}
        cases = [(series(killed, "hitri", written("killed", "hitri")), {9: {}, 11: {"SnemkoMetricsStale": [stale]}})]
        # A recording that ended at its budget: nothing, however old.
        cases.append((series(result("plain").notes["metrics"], "hitri", written("plain", "hitri")), {30: {}}))
        # Ended by a signal: ended early, never stale.
        early = {"channel": "zamrznjen", "state": "ended", "reason": "signal", "severity": "critical"}
        cases.append((series(result("waiting").notes["metrics"], "zamrznjen", written("waiting", "zamrznjen")),
                      {1: {"SnemkoEndedEarly": [early]}, 30: {"SnemkoEndedEarly": [early]}}))
        # Chunks lost: the counter from the start file's 0 to the end's.
        lost = series(result("lost").notes["metrics"], "poteka6", written("lost", "poteka6"))
        lost = [(n, "0 " + v.replace("x60", "x59")) if n.startswith("snemko_chunks_lost_total") else (n, v)
                for n, v in lost]
        cases.append((lost, {5: {"SnemkoChunksLost": [{"channel": "poteka6", "severity": "warning"}]}}))
        # Three starts within the hour (two changes), a minute apart: the
        # killed file's series with its start moved on twice.
        loop = [(n, "%g %g %gx58" % (float(v[:-3]), float(v[:-3]) + 60, float(v[:-3]) + 120))
                if n.startswith("snemko_started_timestamp_seconds") else (n, v)
                for n, v in series(killed, "hitri", written("killed", "hitri"))]
        cases.append((loop, {1: {}, 3: {"SnemkoRestartLoop": [{"channel": "hitri", "severity": "critical"}]}}))
        with open(os.path.join(d, "test.yml"), "w") as f:
            f.write(rules_test(cases))
        p = subprocess.run([PROMTOOL, "test", "rules", "test.yml"], cwd=d, capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)


class Labels(unittest.TestCase):
    def test_a_channel_name_cut_inside_a_character_gives_a_valid_label(self):
        # The name is kept to 12 bytes, which cuts its seventh character in
        # two: the label leaves the part out and stays valid UTF-8. The
        # stand-in knows no such channel, so the run ends after the file's
        # first and last writes.
        cwd = workdir()
        name = "a" + "\u010d" * 7
        metrics = os.path.join(cwd, "snemko.prom")
        p, out, err = start(["--metrics", metrics, "z", name, os.path.join(cwd, "zivo"), "0", "0"], cwd)
        r = finish(p, out, err, os.path.join(cwd, "zivo"), time.time())
        self.assertEqual(r.status, 4, r.err[-2000:])
        with open(metrics, "rb") as f:
            text = f.read().decode("utf-8")
        kept = name.encode()[:12].decode("utf-8", "ignore")
        self.assertEqual(kept, "a" + "\u010d" * 5)
        self.assertIn('{channel="%s"}' % kept, text)
        self.assertEqual(figures(metrics, kept)["state"], "ended")


def record_unwritable(cwd):
    d = os.path.join(cwd, "zivo")
    metrics = os.path.join(cwd, "ni", "snemko.prom")
    t0 = time.time()
    p, out, err = start(["-q", "--metrics", metrics, "z", "hitri", d, "1", "1"], cwd)
    return finish(p, out, err, d, t0, {"metrics": metrics})


if __name__ == "__main__":
    unittest.main()
