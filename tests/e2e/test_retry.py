"""--retry N against the stand-in's failing channels and shows: a server
away for a few seconds, addresses that stop working until the stream is
resolved again (403, 410), the stream's end, chunks that expire during an
outage, chunks answered 500 once and 503 for ever; the show modes with a
download and an API answer that are 503 once. Each with and without the
option.

Every recording is started at once in setUpModule, each in its own thread,
so the file takes about as long as its longest recording.
"""
import os
import re
import signal
import sys
import time
import unittest
import urllib.request

from harness import (STANDIN_PORT, Checks, Parallel, finish, listed, run, served, start, until,
                     waits_written, workdir)

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_content as content  # noqa: E402
import standin_scenarios as sc  # noqa: E402


def record(options, channel, past, future):
    """Records channel with the options before the mode into a fresh
    directory."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    t0 = time.time()
    p, out, err = start(options + ["z", channel, d, str(past), str(future)], cwd)
    return finish(p, out, err, d, t0)


def has_line(d, text):
    with open(os.path.join(os.path.dirname(d), ".err"), "rb") as f:
        return text in f.read()


def stopped_after(options, channel, waits, line=b"main@snemko:862 "):
    """A recording that would not end by itself, stopped with SIGTERM once
    it has waited for a chunk (862, or the line given) `waits` times,
    however long a loaded machine takes for them; notes whether it was
    still running then."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    t0 = time.time()
    p, out, err = start(options + ["z", channel, d, "1", "1000"], cwd)
    until(lambda: p.poll() is not None or waits_written(cwd, line) >= waits)
    running = p.poll() is None
    p.send_signal(signal.SIGTERM)
    return finish(p, out, err, d, t0, {"running": running})


def stopped_in_a_wait(channel):
    """A recording stopped with SIGTERM while it waits to try a chunk
    again."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    t0 = time.time()
    p, out, err = start(["--retry", "5", "z", channel, d, "0", "1000"], cwd)
    caught = until(lambda: listed(d) is not None and has_line(d, b":843 kos "))
    p.send_signal(signal.SIGTERM)
    return finish(p, out, err, d, t0, {"caught": caught})


JOBS = {
    "odsoten": lambda: record(["--retry", "10"], "odsoten", 2, 10),
    "odsoten_1": lambda: record(["--retry", "1"], "odsoten", 2, 10),
    "odsoten_bare": lambda: record([], "odsoten", 2, 10),
    # poteka6 serves 6 chunks, so the oldest listed after the outage stays
    # for seconds, not less than one, while a slow run asks for it.
    "poteka": lambda: record(["--retry", "20"], "poteka6", 0, 6),
    "poteka_bare": lambda: record([], "poteka", 0, 6),
    "zeton": lambda: record(["--retry", "2"], "zeton", 1, 8),
    "zeton410": lambda: record(["--retry", "2"], "zeton410", 1, 8),
    "zeton_bare": lambda: record([], "zeton", 1, 8),
    "zeton410_bare": lambda: record([], "zeton410", 1, 8),
    "konec": lambda: record(["--retry", "1"], "konec", 2, 5),
    "konec_bare": lambda: stopped_after([], "konec", 4),
    "petsto": lambda: record(["--retry", "1"], "petsto", 3, 3),
    "petsto_bare": lambda: record([], "petsto", 3, 3),
    # Stopped in the outage's second wait, of 8 s.
    "zaprt": lambda: stopped_after(["--retry", "3"], "zaprt", 2, b"main@snemko:970 "),
    "zaprt_bare": lambda: record([], "zaprt", 1, 4),
    "interrupted": lambda: stopped_in_a_wait("petsto"),
}
setUpModule, tearDownModule, result = Parallel().module_hooks(JOBS)


# What a try at a port where nothing listens gives, named by its cause,
# depending on when the refusal shows: a refused connection, or a failed
# send or header on a connection that was being set up.
AWAY = {"povezava zavrnjena", "zahteve ni bilo mogoče poslati", "povezava prekinjena pred odgovorom",
        "strežnik je zaprl povezavo brez odgovora", "neveljavna glava odgovora"}
CAUSE = rb"(HTTP \d+|[^,]+)"


def failed_with(code):
    return ("[NAPAKA] main@snemko:852 strežnik odvrnil %d namesto 200/404." % code).encode()


def cause(text):
    """A failure as a message names it: the status of "HTTP N" as a number,
    else the cause's text."""
    text = text.decode()
    return int(text[5:]) if text.startswith("HTTP ") else text


def retries(r):
    """The chunk, the failure and the wait of every retry warning, in order."""
    return [(int(n), cause(c), int(wait)) for n, c, wait in
            re.findall(rb":843 kos (\d+): " + CAUSE + rb", poskusim znova \xc4\x8dez (\d+) s", r.err)]


def resolutions(r):
    """The chunk and the failure of every new resolution, in order."""
    return [(int(n), cause(c)) for n, c in re.findall(rb":847 kos (\d+): " + CAUSE + rb", pretok", r.err)]


class WithoutRetry(Checks):
    """Without the option every one of these failures ends the run as it
    always did."""

    def test_failures_end_the_run(self):
        # Without the option the run ends as it always did, with the result's number.
        bare_away = {4, 5, 6}
        for key, channel, codes in [("odsoten_bare", "odsoten", bare_away), ("poteka_bare", "poteka", bare_away),
                                    ("zeton_bare", "zeton", {403}), ("zeton410_bare", "zeton410", {410}),
                                    ("petsto_bare", "petsto", {500}), ("zaprt_bare", "zaprt", {503})]:
            with self.subTest(channel=channel):
                r = result(key)
                self.assertEqual(r.status, 1, r.err[-2000:])
                self.assertEqual(r.out, b"")
                self.assertIn(r.main_lines()[-1], [failed_with(c) for c in codes])
                self.assertNotIn(b":843 ", r.err)
                self.assertNotIn(b":847 ", r.err)
                self.assertDirectoryMatchesPlaylist(r, channel)

    def test_a_chunk_failing_once_ends_the_past_loop(self):
        r = result("petsto_bare")
        self.assertEqual(r.main_lines()[0], "[INFO] main@snemko:816 ni več kosov v preteklosti".encode())
        self.assertEqual(listed(r.d), [])

    def test_the_stream_s_end_is_waited_for_for_ever(self):
        r = result("konec_bare")
        self.assertTrue(r.notes["running"])
        self.assertEqual(r.status, -signal.SIGTERM)
        self.assertNotIn(b":848 ", r.err)
        self.assertGreaterEqual(sum(b":862 " in l for l in r.main_lines()), 4)
        self.assertDirectoryMatchesPlaylist(r, "konec")


class PassingFailures(Checks):
    def test_chunks_answered_500_once(self):
        # Every chunk, past and future, fails once and is had at the second try.
        r = result("petsto")
        pairs = self.assertRecording(r, "petsto", 3, 3)
        numbers = [n for n, _ in pairs]
        asked = numbers[2::-1] + numbers[3:]  # the order of the downloads
        self.assertEqual(retries(r), [(n, 500, 1) for n in asked])
        self.assertIn(b"[OPOZORILO] main@snemko:843 kos %d: HTTP 500, poskusim znova " % asked[0]
                      + "čez 1 s (1/1).".encode(), r.main_lines())
        self.assertEqual(resolutions(r), [])

    def test_server_away_for_a_few_seconds(self):
        # Refused connections while the server is away; the waits stay at
        # the chunk length of 1 s; the chunk awaited is had when it is back.
        r = result("odsoten")
        self.assertRecording(r, "odsoten", 2, 10)
        tries = retries(r)
        self.assertGreaterEqual(len(tries), 2)
        self.assertEqual(len({n for n, _, _ in tries}), 1, tries)
        for _, code, wait in tries:
            self.assertIn(code, AWAY)
            self.assertEqual(wait, 1)
        self.assertEqual(resolutions(r), [])

    def test_tries_used_up_resolve_the_stream_again(self):
        # One try is not enough to outlast the outage: the stream is resolved
        # again, the new session's port answers, and the recording goes on.
        r = result("odsoten_1")
        self.assertRecording(r, "odsoten", 2, 10)
        self.assertTrue(resolutions(r))
        # Each resolution follows the chunk's one try. Which of the AWAY
        # results a try meets depends on when in the connection's setup the
        # port closes, so the try's and the resolution's may differ.
        tried = [(n, wait) for n, code, wait in retries(r) if code in AWAY]
        for n, code in resolutions(r):
            self.assertIn(code, AWAY)
            self.assertIn((n, 1), tried)

    def test_waits_stay_within_a_quarter_of_the_window(self):
        # 2-second chunks whose next chunk answers 503 for ever: three tries
        # (waits 1, 2, 2: up to the chunk length), the stream resolved again,
        # and then the tries go on, each wait within a quarter of the 10 s
        # that the chunk playlist lists (and the test build's 2 s at most),
        # until the run is stopped.
        r = result("zaprt")
        self.assertTrue(r.notes["running"], r.err[-2000:])
        self.assertEqual(r.status, -signal.SIGTERM)
        n = sc.channel("zaprt")["base"] + 1
        self.assertEqual(retries(r), [(n, 503, 1), (n, 503, 2), (n, 503, 2)])
        self.assertEqual(resolutions(r), [(n, 503)])
        self.assertEqual(r.err.count(b"[HROSC] rtv_zivo_izpolni@snemko:595 sedanjost je"), 2)
        self.assertEqual([(int(c), int(w)) for c, w in re.findall(
            rb":970 kos %d: HTTP (\d+), \xc4\x8dakam (\d+) s" % n, r.err)], [(503, 2), (503, 2)])
        self.assertNotIn(b":852 ", r.err)
        pairs = self.assertDirectoryMatchesPlaylist(r, "zaprt")
        self.assertEqual([p for p, _ in pairs], [n - 1])

    def test_interrupted_while_waiting_to_try_again(self):
        r = result("interrupted")
        self.assertTrue(r.notes["caught"])
        self.assertEqual(r.status, -signal.SIGTERM)
        self.assertDirectoryMatchesPlaylist(r, "petsto")


class ExpiredAddresses(Checks):
    def test_403_and_410_resolve_the_stream_again(self):
        for key, code in [("zeton", 403), ("zeton410", 410)]:
            with self.subTest(channel=key):
                r = result(key)
                pairs = self.assertRecording(r, key, 1, 8)
                # The token is older than 5 s before the eighth future chunk
                # exists; each chunk refused is had with the new token. A run
                # slowed past the next 5 s meets a second refusal, and is
                # judged alike.
                self.assertTrue(resolutions(r))
                for n, answered in resolutions(r):
                    self.assertEqual(answered, code)
                    self.assertIn(n, [p for p, _ in pairs])
                self.assertEqual(retries(r), [])
                # The summary tells the recording from the first resolution,
                # with the addresses of the last one.
                patterns = re.findall(rb"rtv_zivo_izpolni@snemko:580 m->kos_format => (.*)\n", r.err)
                self.assertEqual(len(patterns), len(resolutions(r)) + 1)
                self.assertEqual(len(set(patterns)), len(patterns))
                self.assertIn(b"\nsedanjost: %d\n" % r.sedanjost(), r.out)
                self.assertIn(b"\nkos_format: " + patterns[1] + b"\n", r.out)
                self.assertIn(b"\nprenesenih_kosov_preteklost: 1\nprenesenih_kosov_prihodnost: 8\n",
                              r.out)


class PlaylistReadAgain(Checks):
    def test_the_stream_s_end(self):
        r = result("konec")
        self.assertEqual(r.status, 0, r.err[-2000:])
        ch = sc.channel("konec")
        lines = r.main_lines()
        self.assertEqual(lines[-2:], [
            ("[INFO] main@snemko:848 pretok je končan: kazalo ne navaja kosa %d." % (ch["base"] + 1)).encode(),
            "[INFO] main@snemko:841 končal prihodnost: kosov: 0, sekund: 0.".encode()])
        # The playlist is read again a chunk length after the resolution read
        # it: at most one wait for the chunk before the end is seen.
        self.assertLessEqual(sum(b":862 " in l for l in lines), 1)
        self.assertIn(b"\nprenesenih_kosov_preteklost: 2\nprenesenih_kosov_prihodnost: 0\n", r.out)
        pairs = self.assertDirectoryMatchesPlaylist(r, "konec")
        self.assertEqual([n for n, _ in pairs], [ch["base"] - 1, ch["base"]])

    def test_after_an_outage_every_chunk_is_asked_for_by_its_number(self):
        # poteka6 lists its 3 newest chunks and serves its 6 newest: after
        # the outage the chunks it no longer serves answer 404 and are lost,
        # one by one, and those it serves but no longer lists are kept.
        r = result("poteka")
        self.assertEqual(r.status, 0, r.err[-2000:])
        lost = [int(a) for a, b in re.findall(rb":845 kosi (\d+) do (\d+) so potekli", r.err) if a == b]
        self.assertTrue(lost, r.err[-2000:])
        self.assertEqual(lost, list(range(lost[0], lost[-1] + 1)))
        self.assertTrue(retries(r))
        pairs = self.assertDirectoryMatchesPlaylist(r, "poteka6")
        s = r.sedanjost()
        kept = [n for n, _ in pairs]
        self.assertEqual(kept, list(range(s + 1, lost[0])) + list(range(lost[-1] + 1, lost[-1] + 1 + 6 - (lost[0] - s - 1))))
        # The read after the outage that showed the chunks lost listed none
        # below the first one kept after them: that one was had by its number.
        oldest = re.findall(rb":449 kazalo: kosov \d+, od (\d+)", r.err.split(b":845 ", 1)[0])
        self.assertTrue(oldest, r.err[-3000:])
        self.assertLess(lost[-1] + 1, int(oldest[-1]))
        self.assertIn(b"\nmanjkajocih_kosov: %d\n" % len(lost), r.out)
        self.assertEqual(resolutions(r), [])


# The show modes: what each download mode downloads and its messages' numbers.
DOWNLOADS = {
    "o": dict(kind="recording", ok=675, fail=678),
    "p": dict(kind="subtitles", ok=764, fail=767),
    "s": dict(kind="thumbnail", ok=736, fail=739),
}


def main_lines(err):
    return [line for line in err.split(b"\n") if b"@snemko:" in line and b"[HROSC]" not in line]


def new_round(show_id):
    with urllib.request.urlopen("http://127.0.0.1:%d/nadzor/znova/%d" % (STANDIN_PORT, show_id),
                                timeout=10) as f:
        f.read()


class ShowModes(unittest.TestCase):
    def test_download_503_once(self):
        show_id = sc.show_id("once_503")
        for mode, m in DOWNLOADS.items():
            for options in ([], ["--retry", "2"]):
                with self.subTest(mode=mode, options=options):
                    d = workdir()
                    path = os.path.join(d, "izhod")
                    status, _, err = run(options + [mode, str(show_id), path], cwd=d)
                    if not options:
                        self.assertEqual(status, 6)
                        self.assertEqual(main_lines(err), [
                            b"[NAPAKA] main@snemko:%d Nekaj je spodletelo pri http_get()" % m["fail"]])
                        continue
                    self.assertEqual(status, 0, err)
                    self.assertEqual(main_lines(err), [
                        "[OPOZORILO] main@snemko:682 prenos: HTTP 503, poskusim znova čez 1 s (1/2).".encode(),
                        b"[INFO] main@snemko:%d uspe\xc5\xa1no shranjeno." % m["ok"]])
                    # The failed try's error page is gone from the file.
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), served("once_503", m["kind"]))

    def test_api_answer_503_once(self):
        show_id = sc.show_id("meta_once_retry")
        new_round(show_id)
        d = workdir()
        status, _, err = run(["m", str(show_id)], cwd=d)
        self.assertEqual(status, 4)
        self.assertEqual(main_lines(err), [
            b"[NAPAKA] rtv_meta_izpolni@snemko:367 API zahteva je spodletela s kodo 503",
            b"[NAPAKA] main@snemko:685 Ni uspelo pridobiti metapodatkov oddaje."])
        self.assertEqual(os.listdir(d), [])

        new_round(show_id)
        for mode in ("m", "o"):
            with self.subTest(mode=mode):
                new_round(show_id)
                d = workdir()
                status, _, err = run(["--retry", "1", mode, str(show_id)], cwd=d)
                self.assertEqual(status, 0, err)
                lines = main_lines(err)
                self.assertRegex(lines[0], rb"^\[OPOZORILO\] odziv_beri@snemko:440 zahteva http://"
                                 rb"[^ ]*/%d\?[^ ]*: HTTP 503, poskusim znova " % show_id
                                 + "čez 1 s \\(1/1\\)\\.$".encode())
                self.assertEqual(len(lines), 2 if mode == "o" else 1, lines)
                self.assertEqual(len(os.listdir(d)), 1)


class RetryAfter(unittest.TestCase):
    """A 429 or 503 that asks for 2 seconds is tried again after 2 seconds
    where the doubling wait would be 1: a download's and an API answer's."""

    def test_show_modes_wait_what_the_server_asks(self):
        cases = [(mode, "once_429_after", 682, 429, b"[INFO] main@snemko:%d uspe\xc5\xa1no shranjeno." % m["ok"])
                 for mode, m in DOWNLOADS.items()] + [("m", "meta_once_after", 440, 503, None)]
        for mode, key, number, code, last in cases:
            with self.subTest(mode=mode, show=key):
                show_id = sc.show_id(key)
                new_round(show_id)
                d = workdir()
                t0 = time.monotonic()
                status, _, err = run(["--retry", "1", mode, str(show_id), os.path.join(d, "izhod")], cwd=d)
                self.assertEqual(status, 0, err)
                self.assertGreaterEqual(time.monotonic() - t0, 2)
                lines = main_lines(err)
                self.assertRegex(lines[0], rb":%d [^\n]*HTTP %d, poskusim znova " % (number, code)
                                 + "čez 2 s \\(1/1\\)\\.$".encode())
                self.assertEqual(lines[1:], [last] if last else [])


if __name__ == "__main__":
    unittest.main()
