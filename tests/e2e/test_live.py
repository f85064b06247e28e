"""The live mode against the stand-in broadcaster's channels: the two loops,
their budgets, the playlist file, the chunk files, the summary, the failures
and an interrupted recording.

Every recording of this file is started at once in setUpModule, each in its
own thread, so the whole file takes about as long as its longest recording;
the tests then examine the results.
"""
import os
import re
import signal
import sys
import time
import unittest

from harness import (API_HOST, CHUNK_NAME, CLIENT_ID, DEADLINE, HEADER, PLAYLIST, SNEMKO, STANDIN,
                     STANDIN_LOG, Checks, Parallel, chunk_files, chunk_path, finish, listed, record,
                     start, until, waits_written, workdir)

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_log  # noqa: E402
import standin_scenarios as sc  # noqa: E402

# What the descriptor count runs until: this many waits for the chunk, and
# more counts than this.
DESCRIPTOR_WAITS, DESCRIPTOR_COUNTS = 4, 50


def interrupted(channel, sig, past=0):
    """Stops a recording of a channel whose chunks drip slowly while a chunk
    is half downloaded, after at least one future chunk was listed."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    t0 = time.time()
    p, out, err = start(["z", channel, d, str(past), "1000"], cwd)

    def half_chunk():
        names = listed(d) or []
        return any(n not in names and os.path.getsize(os.path.join(d, n)) > 0
                   for n in chunk_files(d))

    caught = until(lambda: len(listed(d) or []) >= 1) and until(half_chunk)
    files_then = chunk_files(d)
    p.send_signal(sig)
    return finish(p, out, err, d, t0, {"caught": caught, "files_then": files_then})


def stopped(args, directory, linger=0):
    """A run in a fresh working directory, stopped with SIGTERM linger
    seconds after its playlist (in directory, relative to it) exists."""
    cwd = workdir()
    d = os.path.join(cwd, directory)
    t0 = time.time()
    p, out, err = start(args, cwd)
    made = until(lambda: listed(d) is not None)
    time.sleep(linger)
    p.send_signal(signal.SIGTERM)
    return finish(p, out, err, d, t0, {"made": made, "cwd": os.listdir(cwd)})


def descriptors(channel):
    """Counts the open descriptors of a recording that meets nothing but
    404s followed by connection resets, until it has waited for the chunk
    DESCRIPTOR_WAITS times and the descriptors were counted more than
    DESCRIPTOR_COUNTS times (a loaded machine takes longer for either)."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    t0 = time.time()
    p, out, err = start(["z", channel, d, "0", "1000"], cwd)
    counts = []
    until(lambda: listed(d) is not None)
    end = time.time() + DEADLINE
    while time.time() < end and p.poll() is None:
        try:
            counts.append(len(os.listdir("/proc/%d/fd" % p.pid)))
        except FileNotFoundError:
            break
        if len(counts) > DESCRIPTOR_COUNTS and waits_written(cwd) >= DESCRIPTOR_WAITS:
            break
        time.sleep(0.02)
    p.send_signal(signal.SIGTERM)
    return finish(p, out, err, d, t0, {"counts": counts})


def sigint_ignored(channel):
    """A recording started with SIGINT ignored, as a shell starts a
    background job: a SIGINT leaves it running, SIGTERM then stops it."""
    cwd = workdir()
    d = os.path.join(cwd, "zivo")
    t0 = time.time()
    # The shell ignores SIGINT and execs snemko, which inherits that.
    p, out, err = start(["z", channel, d, "0", "1000"], cwd,
                        ["sh", "-c", "trap '' INT; exec \"$0\" \"$@\"", SNEMKO])
    made = until(lambda: listed(d) is not None)
    p.send_signal(signal.SIGINT)
    time.sleep(1)
    running = p.poll() is None
    p.send_signal(signal.SIGTERM)
    return finish(p, out, err, d, t0, {"made": made, "running": running})


def with_requests(targets, job):
    """Runs job and notes, per target, how many requests for it the stand-in
    logged meanwhile (its log also holds the requests of earlier runs)."""
    before = {t: len(standin_log.find_requests(STANDIN_LOG, t)) for t in targets}
    r = job()
    r.notes["asked"] = {t: len(standin_log.find_requests(STANDIN_LOG, t)) - n
                        for t, n in before.items()}
    return r


def blocked(d):
    open(d, "w").close()


def with_other_file(d):
    os.mkdir(d)
    with open(os.path.join(d, "drugo.txt"), "wb") as f:
        f.write(b"ostane\n")


def playlist_is_a_directory(d):
    os.makedirs(os.path.join(d, PLAYLIST))


JOBS = {
    "zero": lambda: record("hitri", 0, 0, "novi"),
    "primer": lambda: record("primer", 25, 0, prepare=with_other_file),
    "mirni": lambda: record("mirni", 3, 2),
    "dva": lambda: record("dva", 5, 5),
    "napaka500": lambda: record("napaka500", 1, 10),
    "obzorje": lambda: record("mirnoobzorje", 100, 0),
    "odstotek": lambda: record("odstotek", 2, 1),
    "zacetek": lambda: with_requests([chunk_path("zacetek", 0), chunk_path("zacetek", 4294967295)],
                                     lambda: record("zacetek", 1000000, 0)),
    "dolgi": lambda: record("dolgi", 4294967295, 0),
    "brezpike": lambda: record("brezpike", 3, 0),
    "nicle": lambda: record("nicle", 3, 2),
    "poizvedba": lambda: record("poizvedba", 2, 1),
    "nic": lambda: record("nic", 3, 1),
    "long_name": lambda: record("dvanajstznakXYZ", 0, 0),
    "blocked": lambda: record("hitri", 0, 0, prepare=blocked),
    "no_parent": lambda: record("hitri", 3, 0, "manjka/zivo"),
    "playlist_fails": lambda: record("primer", 25, 0, prepare=playlist_is_a_directory),
    "unknown": lambda: record("neobstojec", 0, 0),
    "unknown_kept": lambda: record("neobstojec", 0, 0, prepare=os.makedirs),
    # Budgets read by their leading digits: "1h 2m" is 1 and 2 seconds.
    "units": lambda: record("hitri", "1h", "2m"),
    "default_channel": lambda: stopped(["z"], "slo1"),
    "default_long_name": lambda: stopped(["z", "dvanajstznakXYZ"], "dvanajstznak"),
    "descriptors": lambda: descriptors("zamrznjen"),
    "sigint": lambda: interrupted("pocasni", signal.SIGINT),
    "sigterm": lambda: interrupted("pocasni", signal.SIGTERM),
    "sigint_ignored": lambda: sigint_ignored("hitri"),
}
setUpModule, tearDownModule, result = Parallel().module_hooks(JOBS)


class Budgets(Checks):
    def test_zero_budgets_download_nothing(self):
        r = result("zero")
        self.assertEqual(r.status, 0)
        self.assertEqual(r.main_lines(), [
            "[INFO] main@snemko:807 končal preteklost: kosov: 0, sekund: 0.".encode(),
            "[INFO] main@snemko:841 končal prihodnost: kosov: 0, sekund: 0.".encode(),
        ])
        self.assertEqual(listed(r.d), [])
        self.assertEqual(os.listdir(r.d), [PLAYLIST])
        self.assertIn(b"\nprenesenih_kosov_preteklost: 0\nprenesenih_kosov_prihodnost: 0\n", r.out)

    def test_budgets_count_whole_chunks(self):
        # Chunks of 10 seconds and a budget of 25: totals 0, 10 and 20 lie
        # below it, so three chunks.
        r = result("primer")
        self.assertRecording(r, "primer", 3, 0, others=["drugo.txt"])
        self.assertEqual(r.main_lines(), [
            b"[INFO] main@snemko:823 prenesel kos 814 iz preteklosti",
            b"[INFO] main@snemko:823 prenesel kos 813 iz preteklosti",
            b"[INFO] main@snemko:823 prenesel kos 812 iz preteklosti",
            "[INFO] main@snemko:807 končal preteklost: kosov: 3, sekund: 30.".encode(),
            "[INFO] main@snemko:841 končal prihodnost: kosov: 0, sekund: 0.".encode(),
        ])

    def test_two_second_chunks_and_budgets_of_five(self):
        r = result("dva")
        self.assertRecording(r, "dva", 3, 3)
        lines = r.main_lines()
        self.assertIn("[INFO] main@snemko:807 končal preteklost: kosov: 3, sekund: 6.".encode(), lines)
        self.assertEqual(lines[-1], "[INFO] main@snemko:841 končal prihodnost: kosov: 3, sekund: 6.".encode())

    def test_chunk_lengths_out_of_bounds_are_not_recorded(self):
        # A chunk length of 0 would walk the past down to chunk 0 and never
        # end the future; one of 2147483648 s would wait as long for a chunk.
        # Neither stream is recorded: status 4 after the resolution, no chunk
        # asked for, and the directory the run made is gone again.
        for channel, length in (("nic", 0), ("dolgi", 2147483648)):
            with self.subTest(channel=channel):
                r = result(channel)
                self.assertEqual((r.status, r.out), (4, b""), r.err[-2000:])
                self.assertEqual(r.main_lines(), [
                    ("[NAPAKA] main@snemko:1150 pretok navaja kose po %d s, dovoljeno je od 1 do 3600 s: "
                     "takega pretoka ne snemam." % length).encode()])
                self.assertFalse(os.path.exists(r.d))


class PastLoop(Checks):
    def test_horizon_ends_the_past_loop(self):
        # On the session's clock the horizon holds still while the loop walks
        # down to it: exactly its 3 chunks, however slow the run.
        r = result("obzorje")
        self.assertEqual(r.status, 0)
        lines = r.main_lines()
        self.assertIn("[INFO] main@snemko:816 ni več kosov v preteklosti".encode(), lines)
        self.assertFalse(any(b":807 " in l for l in lines))
        pairs = self.assertDirectoryMatchesPlaylist(r, "mirnoobzorje")
        self.assertEqual(len(pairs), sc.channel("mirnoobzorje")["horizon"], pairs)
        s = r.sedanjost()
        self.assertEqual([n for n, _ in pairs], list(range(s - len(pairs) + 1, s + 1)))

    def test_chunk_0_ends_the_past_loop(self):
        # Nothing lies below chunk 0: after it the loop ends as at a missing
        # chunk, without asking for chunk 0 - 1 wrapped round to 4294967295.
        r = result("zacetek")
        self.assertEqual(r.sedanjost(), 2)
        self.assertRecording(r, "zacetek", 3, 0)
        self.assertEqual(r.main_lines(), [
            b"[INFO] main@snemko:823 prenesel kos 2 iz preteklosti",
            b"[INFO] main@snemko:823 prenesel kos 1 iz preteklosti",
            b"[INFO] main@snemko:823 prenesel kos 0 iz preteklosti",
            "[INFO] main@snemko:816 ni več kosov v preteklosti".encode(),
            "[INFO] main@snemko:841 končal prihodnost: kosov: 0, sekund: 0.".encode(),
        ])
        asked = r.notes["asked"]
        self.assertGreaterEqual(asked[chunk_path("zacetek", 0)], 1)
        self.assertEqual(asked[chunk_path("zacetek", 4294967295)], 0)


class FutureLoop(Checks):
    def test_a_missing_chunk_is_asked_again_under_a_new_time(self):
        r = result("mirni")
        pairs = self.assertRecording(r, "mirni", 3, 2)
        # On the session's clock the first future chunk is not there when
        # it is first asked for, however slow the run, so at least one 404
        # came; the chunk after it carries the time of the attempt that
        # succeeded, a second or more later.
        times = dict(pairs)
        waited, previous, retried = False, None, []
        for l in r.main_lines():
            if b":862 " in l:
                self.assertEqual(l, "[INFO] main@snemko:862 kos ne obstaja, čakam 1 sekund.".encode())
                waited = True
            m = re.search(rb":(?:823|872) prenesel kos (\d+)", l)
            if m:
                n = int(m.group(1))
                if waited and b":872 " in l:
                    retried.append(n)
                    self.assertGreaterEqual(times[n], times[previous] + 1)
                waited, previous = False, n
        self.assertTrue(retried)

    def test_another_answer_ends_the_mode_without_summary(self):
        r = result("napaka500")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.out, b"")
        self.assertEqual(r.main_lines()[-1],
                         "[NAPAKA] main@snemko:852 strežnik odvrnil 500 namesto 200/404.".encode())
        # The failed attempt's file is gone: only listed chunks remain.
        pairs = self.assertDirectoryMatchesPlaylist(r, "napaka500")
        self.assertEqual(pairs[0][0], r.sedanjost())


class Files(Checks):
    def test_playlist_byte_for_byte_and_other_files_untouched(self):
        r = result("primer")
        pairs = self.assertDirectoryMatchesPlaylist(r, "primer", others=["drugo.txt"])
        with open(os.path.join(r.d, PLAYLIST), "rb") as f:
            self.assertEqual(f.read(), HEADER + b"".join(b"%d-%d.ts\n" % p for p in pairs))
        with open(os.path.join(r.d, "drugo.txt"), "rb") as f:
            self.assertEqual(f.read(), b"ostane\n")

    def test_missing_directory_is_made_0755(self):
        r = result("zero")
        mask = os.umask(0)
        os.umask(mask)
        self.assertEqual(os.stat(r.d).st_mode & 0o7777, 0o755 & ~mask)

    def test_directory_path_that_names_a_file(self):
        r = result("blocked")
        self.assertEqual((r.status, r.out, r.err),
                         (5, b"", b"[NAPAKA] main@snemko:791 med iskanjem direktorija: Not a directory\n"
                                  b"[NAPAKA] main@snemko:788 direktorij snemanja: %s\n" % r.d.encode()))

    def test_directory_that_cannot_be_made(self):
        # The reason and the directory, and the recording stops there:
        # status 5 before any request, nothing written.
        r = result("no_parent")
        self.assertEqual((r.status, r.out, r.err),
                         (5, b"", b"[NAPAKA] main@snemko:787 med izdelavo direktorija: No such file or directory\n"
                                  b"[NAPAKA] main@snemko:788 direktorij snemanja: %s\n" % r.d.encode()))
        self.assertFalse(os.path.exists(os.path.dirname(r.d)))

    def test_budgets_with_text_after_their_digits(self):
        # Each is read by its leading digits, as before, and a warning names
        # it with the seconds it was read as.
        r = result("units")
        self.assertEqual(r.status, 0, r.err[-2000:])
        lines = r.main_lines()
        self.assertEqual(lines[:2], [
            '[OPOZORILO] main@snemko:786 preteklost "1h": šteje le število na začetku, prebrano kot 1 sekund.'
            .encode(),
            '[OPOZORILO] main@snemko:786 prihodnost "2m": šteje le število na začetku, prebrano kot 2 sekund.'
            .encode()])
        # 1-second chunks: one of the past and two of the future.
        self.assertEqual(len(listed(r.d)), 3)

    def test_playlist_that_cannot_be_made(self):
        r = result("playlist_fails")
        self.assertEqual(r.status, 5)
        self.assertEqual(r.out, b"")
        self.assertEqual(r.main_lines()[-1], b"[NAPAKA] main@snemko:828 ne morem ustvariti datoteke "
                         + os.path.join(r.d, PLAYLIST).encode() + b": Is a directory")
        # The past chunks already downloaded stay.
        self.assertEqual([CHUNK_NAME.fullmatch(n.encode()).group(1) for n in chunk_files(r.d)],
                         [b"812", b"813", b"814"])

    def test_zero_padded_chunk_numbers(self):
        # The pattern keeps the lines' width, so every chunk asked for, past
        # and future, is the server's own file; the chunk files keep the
        # plain numbers.
        r = result("nicle")
        self.assertIn(b"\nkos_format: " + STANDIN.encode() + b"/zivo/nicle/media_%07u.ts\n", r.out)
        pairs = self.assertRecording(r, "nicle", 3, 2)
        for number, _ in pairs:
            self.assertTrue(standin_log.find_requests(STANDIN_LOG, chunk_path("nicle", number)), number)
        self.assertNotIn(b"/zivo/nicle/media_%d.ts" % pairs[0][0], r.err)

    def test_chunk_names_without_the_query(self):
        # The chunk addresses keep their query; the files' extension ends
        # where it begins, even with a "." in it.
        r = result("poizvedba")
        self.assertIn(b"\nkos_format: " + STANDIN.encode() + b"/zivo/poizvedba/media_%u.ts?v=1.5\n", r.out)
        self.assertRecording(r, "poizvedba", 2, 1)
        self.assertEqual([n for n in os.listdir(r.d) if "?" in n], [])

    def test_chunk_names_without_extension(self):
        # The last "." of the chunk address pattern is in the host, and what
        # follows it holds a "/": the chunk files get no extension, and
        # nothing is made outside the directory.
        r = result("brezpike")
        self.assertIn(b"\nkos_format: " + STANDIN.encode() + b"/zivo/brezpike/media_b1500000_%u\n",
                      r.out)
        pairs = self.assertRecording(r, "brezpike", 3, 0, extension=b"")
        with open(os.path.join(r.d, PLAYLIST), "rb") as f:
            self.assertEqual(f.read(), HEADER + b"".join(b"%d-%d\n" % p for p in pairs))
        cwd = os.path.dirname(r.d)
        made = [os.path.relpath(os.path.join(top, n), cwd)
                for top, dirs, files in os.walk(cwd) for n in dirs + files]
        self.assertEqual(sorted(made), sorted([".err", ".out", "zivo", os.path.join("zivo", PLAYLIST)]
                                              + [os.path.join("zivo", "%d-%d" % p) for p in pairs]))

    def test_percent_in_the_pattern_stays_literal(self):
        r = result("odstotek")
        self.assertRecording(r, "odstotek", 2, 1)
        self.assertIn(b"\nkos_format: " + STANDIN.encode() + b"/zivo/odstotek/media_%s%n%%_%u.ts\n", r.out)


class Summary(Checks):
    def test_summary_byte_for_byte(self):
        r = result("primer")
        s = STANDIN + "/zivo/primer"
        self.assertEqual(r.out.decode(), (
            "program: primer\nsedanjost: 814\nprvi: 812\ndolzina: 10\ndiskrepanca: 0\n"
            "prenesenih_kosov_preteklost: 3\nprenesenih_kosov_prihodnost: 0\n"
            "preteklost: 25\nprihodnost: 0\n"
            "seznam_predvajanja_url: %s/playlist.m3u8\n"
            "kazalo_url: %s/chunklist_b1500000.m3u8\n"
            "kos_format: %s/media_w5_%%u.ts\n"
            "api_url: http://%s/ava/getLiveStream/tv.primer?client_id=%s\n"
            % (s, s, s, API_HOST, CLIENT_ID)))

    def test_channel_name_longer_than_12_characters(self):
        r = result("long_name")
        self.assertEqual(r.status, 0)
        self.assertTrue(r.out.startswith(b"program: dvanajstznak\n"), r.out)
        self.assertIn(b"\napi_url: http://%s/ava/getLiveStream/tv.dvanajstznak?client_id=%s\n"
                      % (API_HOST.encode(), CLIENT_ID.encode()), r.out)

    def test_resolution_failure(self):
        # A channel that does not exist leaves no directory behind; one that
        # was there before stays.
        for name, left in (("unknown", False), ("unknown_kept", True)):
            with self.subTest(run=name):
                r = result(name)
                self.assertEqual(r.status, 4)
                self.assertEqual(r.out, b"")
                self.assertEqual(r.main_lines(),
                                 [b"[NAPAKA] main@snemko:796 Ni uspelo pridobiti metapodatkov pretoka."])
                self.assertEqual(os.path.isdir(r.d), left)


class Defaults(Checks):
    def test_default_channel_and_directory(self):
        r = result("default_channel")
        self.assertTrue(r.notes["made"])
        self.assertEqual(r.status, -signal.SIGTERM)
        self.assertIn(b"/ava/getLiveStream/tv.slo1?client_id=", r.err)
        self.assertEqual(sorted(r.notes["cwd"]), [".err", ".out", "slo1"])
        self.assertDirectoryMatchesPlaylist(r, "slo1")

    def test_default_directory_is_the_first_12_characters(self):
        r = result("default_long_name")
        self.assertTrue(r.notes["made"])
        self.assertEqual(sorted(r.notes["cwd"]), [".err", ".out", "dvanajstznak"])
        self.assertDirectoryMatchesPlaylist(r, "dvanajstznak")


class Interruption(Checks):
    def test_descriptors_stay_constant_over_404s_and_resets(self):
        r = result("descriptors")
        counts = r.notes["counts"]
        self.assertGreater(len(counts), DESCRIPTOR_COUNTS)
        # At most the connection and a chunk file above the quietest moment.
        self.assertLessEqual(max(counts) - min(counts), 2, counts)
        self.assertGreaterEqual(sum(b":862 " in l for l in r.main_lines()), DESCRIPTOR_WAITS)
        self.assertEqual(os.listdir(r.d), [PLAYLIST])

    def test_signal_in_the_middle_of_a_chunk(self):
        for key, sig in (("sigint", signal.SIGINT), ("sigterm", signal.SIGTERM)):
            with self.subTest(signal=sig):
                r = result(key)
                self.assertTrue(r.notes["caught"], "no chunk caught half downloaded")
                self.assertEqual(r.status, -sig)
                # A half chunk was on disk when the signal came; now the
                # directory holds exactly the listed, whole chunks.
                self.assertGreater(len(r.notes["files_then"]), len(listed(r.d)))
                pairs = self.assertDirectoryMatchesPlaylist(r, "pocasni")
                self.assertGreaterEqual(len(pairs), 1)

    def test_an_ignored_sigint_stays_ignored(self):
        r = result("sigint_ignored")
        self.assertTrue(r.notes["made"])
        self.assertTrue(r.notes["running"], "a SIGINT ended a run that ignores it")
        self.assertEqual(r.status, -signal.SIGTERM)
        self.assertDirectoryMatchesPlaylist(r, "hitri")


if __name__ == "__main__":
    unittest.main()
