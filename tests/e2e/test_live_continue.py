"""-c/--continue: a recording taken up again after a crash or a stop, and
--hls: its own HLS playlist. The saved plan, the refusals, a continue that
back-fills a gap, one after the plan's end, one whose gap has partly
expired, recordings killed at random moments and continued, and the HLS
playlist's lines (parsed as a player reads them).

The channel nadaljuj keeps its chunks for 15 minutes, so a recording of it
stopped and taken up again within a test can always get every chunk of its
plan: its end result does not depend on when the kills came.
"""
import os
import random
import re
import signal
import sys
import time
import unittest

import harness
from harness import Parallel, Player, Watcher, workdir

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_content as content  # noqa: E402
import standin_scenarios as sc  # noqa: E402

PLAN, HLS, REQUESTED, plan_of, numbers, plan_text = (harness.PLAN, harness.HLS, harness.REQUESTED,
                                                      harness.plan_of, harness.numbers, harness.plan_text)
CHANNEL = "nadaljuj"
KEPT = re.compile(rb"main@snemko:(?:823|872) prenesel kos (\d+) iz ")


def snapshot(d):
    """Every file of a directory with its bytes (None for a directory)."""
    out = {}
    for n in sorted(os.listdir(d)):
        if os.path.isdir(os.path.join(d, n)):
            out[n] = None
            continue
        with open(os.path.join(d, n), "rb") as f:
            out[n] = f.read()
    return out


def run_in(d, args, kill_after=None, until=None, sig=signal.SIGKILL):
    """snemko args into directory d (a fresh working directory beside it);
    killed with sig (SIGKILL) kill_after seconds after until() became true
    (or after its start), when given. A harness.Run."""
    cwd = workdir()
    t0 = time.time()
    p, out, err = harness.start(args, cwd)
    if kill_after is not None:
        if until is not None:
            harness.until(lambda: p.poll() is not None or until(), 10)
        time.sleep(kill_after)
        p.send_signal(sig)
    return harness.finish(p, out, err, d, t0)


def args_for(d, channel, past, future, opts=("-c",)):
    return list(opts) + ["z", channel, d, str(past), str(future)]


class Checks(unittest.TestCase):
    def assertWhole(self, d, channel, plan_range=None, hls=False):
        """The directory holds the playlist, the plan (and the HLS playlist)
        and exactly the chunks listed, once each, ascending, each with its
        chunk's bytes; with plan_range, they are every chunk of it. Returns
        the listed names."""
        names = harness.listed(d)
        self.assertIsNotNone(names)
        got = numbers(names)
        self.assertEqual(got, sorted(set(got)), "ascending, once each")
        others = [harness.PLAYLIST, PLAN] + ([HLS] if hls else [])
        self.assertEqual(sorted(os.listdir(d)), sorted(names + others))
        size = sc.channel(channel)["size"]
        for name, n in zip(names, got):
            with open(os.path.join(d, name), "rb") as f:
                self.assertEqual(f.read(), content.chunk_bytes(channel, n, size), name)
        if plan_range is not None:
            self.assertEqual(got, list(plan_range))
        if hls:
            self.assertHlsAgrees(d, names, channel)
        return names

    def assertHlsAgrees(self, d, names, channel):
        """The HLS playlist lists the playlist's chunks, with a discontinuity
        exactly after a missing chunk, each chunk's duration as the stream's
        playlist gave it or the chunk length, and its program date and time
        where the stream gave one."""
        with open(os.path.join(d, HLS), "rb") as f:
            p = Player(f.read())
        ch = sc.channel(channel)
        self.assertEqual([s["uri"] for s in p.segments], names)
        got = numbers(names)
        self.assertEqual(p.head["#EXT-X-VERSION"], "3")
        self.assertEqual(p.head["#EXT-X-PLAYLIST-TYPE"], "EVENT")
        self.assertEqual(int(p.head["#EXT-X-MEDIA-SEQUENCE"]), got[0] if got else 0)
        target = int(p.head["#EXT-X-TARGETDURATION"])
        for k, (s, n) in enumerate(zip(p.segments, got)):
            self.assertEqual(s["discontinuity"], k > 0 and n != got[k - 1] + 1, s)
            self.assertIn(s["duration"], (ch["extinf"].replace("{length}", str(ch["length"])),
                                          str(ch["length"])), s)
            self.assertLessEqual(round(float(s["duration"])), target)
            if s["time"] is not None:
                self.assertEqual(s["time"], content.date_time(ch, n))
        return p


class Plan(Checks):
    def test_first_run_saves_the_plan_before_its_first_chunk(self):
        d = os.path.join(workdir(), "zivo")
        r = run_in(d, args_for(d, "dva", 5, 5))
        self.assertEqual(r.status, 0, r.err[-2000:])
        s = r.sedanjost()
        plan = plan_of(d)
        self.assertEqual(plan, {"program": "dva", "dolzina": 2, "preteklost": 5, "prihodnost": 5,
                                "sedanjost": s, "prvi": s - 2, "zadnji": s + 3})
        self.assertWhole(d, "dva", range(s - 2, s + 4))
        lines = r.main_lines()
        saved = "[INFO] main@snemko:1002 shranil načrt %s/%s: kosi %d do %d." % (d, PLAN, s - 2, s + 3)
        self.assertEqual(lines[0], saved.encode())
        self.assertLess(r.err.index(saved.encode()), REQUESTED.search(r.err).start())
        self.assertTrue(r.out.endswith(b"\nmanjkajocih_kosov: 0\n"), r.out)


def fixture(d, files):
    """Directory d with files (name: bytes; None makes a directory)."""
    os.makedirs(d)
    for name, data in files.items():
        if data is None:
            os.mkdir(os.path.join(d, name))
            continue
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


HEADER = harness.HEADER


class Refusals(Checks):
    # what, the directory's files, the message (with DIR for the directory)
    CASES = (
        ("another channel's recording",
         {PLAN: plan_text("dva", 2, 4, 4, 500, 499, 502), harness.PLAYLIST: HEADER},
         "[NAPAKA] main@snemko:990 v direktoriju DIR je snemanje programa dva s kosi po 2 s, ne "
         "programa hitri s kosi po 1 s: za novo snemanje izberite drug direktorij."),
        ("another chunk length",
         {PLAN: plan_text("hitri", 7, 4, 4, 500, 499, 502)},
         "[NAPAKA] main@snemko:990 v direktoriju DIR je snemanje programa hitri s kosi po 7 s, ne "
         "programa hitri s kosi po 1 s: za novo snemanje izberite drug direktorij."),
        ("a playlist without a saved plan",
         {harness.PLAYLIST: HEADER + b"271828-1766692800.ts\n", "271828-1766692800.ts": b"kos"},
         "[NAPAKA] main@snemko:991 v direktoriju DIR je seznam seznam_predvajanja.m3u8 brez načrta "
         "snemko_nacrt.txt (posneto brez --continue), zato ga ni mogoče nadaljevati: izberite drug "
         "direktorij ali snemajte brez --continue."),
        ("a stream renumbered below the last chunk kept",
         {PLAN: plan_text("hitri", 1, 4, 4, 4000000000, 3999999999, 4000000002),
          harness.PLAYLIST: HEADER + b"4000000000-1766692800.ts\n", "4000000000-1766692800.ts": b"kos"},
         "[NAPAKA] main@snemko:992 najnovejši kos pretoka NEWEST je starejši od zadnjega shranjenega "
         "kosa 4000000000 (pretok je preštevilčen): snemanje nadaljujte v drugem direktoriju."),
        ("a damaged plan",
         {PLAN: plan_text("hitri", 1, 4, 4, 500, 499, 502)[:-3], harness.PLAYLIST: HEADER},
         "[NAPAKA] main@snemko:993 načrt DIR/snemko_nacrt.txt ni veljaven (vrstica 8): popravite ga "
         "ali za novo snemanje izberite drug direktorij."),
        ("a plan that is a directory",
         {PLAN: None, harness.PLAYLIST: HEADER},
         "[NAPAKA] main@snemko:1142 DIR/snemko_nacrt.txt ni navadna datoteka (je povezava, cev, naprava "
         "ali direktorij), zato je ne berem: odstranite jo ali za novo snemanje izberite drug direktorij."),
        ("a playlist that is not this recording's",
         {PLAN: plan_text("hitri", 1, 4, 4, 500, 499, 502),
          harness.PLAYLIST: HEADER + b"500-1.ts\n499-2.ts\n"},
         "[NAPAKA] main@snemko:995 seznam DIR/seznam_predvajanja.m3u8 ni seznam tega snemanja "
         "(vrstica 3): popravite ga ali za novo snemanje izberite drug direktorij."),
    )

    def test_refused_with_the_way_out_and_nothing_changed(self):
        for what, files, message in self.CASES:
            with self.subTest(what=what):
                d = os.path.join(workdir(), "zivo")
                fixture(d, files)
                before = snapshot(d)
                for opts in (("-c",), ("-c", "--hls", "--jobs", "4")):
                    r = run_in(d, args_for(d, "hitri", 4, 4, opts))
                    self.assertEqual((r.status, r.out), (5, b""), r.err[-2000:])
                    expected = message.replace("DIR", d).replace("NEWEST", str(r.sedanjost()))
                    self.assertEqual(r.main_lines(), [expected.encode()])
                    self.assertIsNone(REQUESTED.search(r.err), "no chunk was asked for")
                    self.assertEqual(snapshot(d), before)


def killed_then_continued(past, future, kill, wait, opts=("-c",), channel=CHANNEL, again=None):
    """A recording killed (SIGKILL) kill seconds after its playlist lists a
    chunk of the future, then taken up again wait seconds later with the
    same command (or with the budgets again). The two runs."""
    d = os.path.join(workdir(), "zivo")
    first_args = args_for(d, channel, past, future, opts)

    def a_future_chunk():
        names = harness.listed(d) or []
        return os.path.exists(os.path.join(d, PLAN)) and len(names) > past

    first = run_in(d, first_args, kill_after=kill, until=a_future_chunk)
    time.sleep(wait)
    second_args = first_args if again is None else args_for(d, channel, again[0], again[1], opts)
    second = run_in(d, second_args)
    return first, second


def watched(runs):
    """The runs (callables returning a harness.Run) one after the other, with
    the HLS playlist of the first's directory watched throughout: the runs
    and the texts it had."""
    d = os.path.join(workdir(), "zivo")
    w = Watcher(d)
    done = [run(d) for run in runs]
    return done, w.stop()


JOBS = {
    # Killed in the future, continued 3 s later: the chunks between come from the past.
    "gap": lambda: killed_then_continued(2, 8, 0.5, 3, ("-c", "--hls")),
    # Killed in the future, continued after the plan's end with other budgets.
    "after_end": lambda: killed_then_continued(2, 3, 0, 5, ("-c", "--hls"), again=(10, 10)),
    # A channel whose chunks last 3 s (on the session's clock, so that the
    # continued run walks its past against a horizon that holds still):
    # part of the gap has expired.
    "expired": lambda: killed_then_continued(0, 10, 0, 7, ("-c", "--hls"), channel="mirnoobzorje"),
    # The HLS playlist read at every change: a new run; one killed in its
    # future and continued, back-filling; one stopped by SIGTERM and continued
    # two seconds later (so that the watcher surely reads the ended playlist, even on a loaded machine).
    "grows_new": lambda: watched([lambda d: run_in(d, args_for(d, CHANNEL, 4, 3, ("--hls",)))]),
    "grows_backfill": lambda: watched([
        lambda d: run_in(d, args_for(d, CHANNEL, 3, 8, ("-c", "--hls", "--jobs", "3")), kill_after=0.5,
                         until=lambda: len(harness.listed(d) or []) > 4),
        lambda d: (time.sleep(3), run_in(d, args_for(d, CHANNEL, 3, 8, ("-c", "--hls", "--jobs", "3"))))[1]]),
    "grows_signal": lambda: watched([
        lambda d: run_in(d, args_for(d, CHANNEL, 2, 6, ("-c", "--hls")), kill_after=0.3,
                         until=lambda: len(harness.listed(d) or []) > 3, sig=signal.SIGTERM),
        lambda d: (time.sleep(2), run_in(d, args_for(d, CHANNEL, 2, 6, ("-c", "--hls"))))[1]]),
    # Killed in the future, continued 5 s later against a session whose
    # chunk 2 below its newest answers 404: a hole inside the back-fill.
    "hole": lambda: killed_then_continued(0, 10, 0, 5, ("-c",), channel="luknja2"),
}
setUpModule, tearDownModule, result = Parallel().module_hooks(JOBS)


class Continue(Checks):
    def test_a_gap_in_the_middle_is_back_filled(self):
        first, second = result("gap")
        self.assertEqual(first.status, -signal.SIGKILL)
        self.assertEqual(second.status, 0, second.err[-2000:])
        d = second.d
        plan = plan_of(d)
        self.assertEqual(plan["sedanjost"], first.sedanjost())
        kept_first = set(int(n) for n in KEPT.findall(first.err))
        self.assertWhole(d, CHANNEL, range(plan["prvi"], plan["zadnji"] + 1), hls=True)
        # No chunk that the first run kept is asked for again; the gap comes
        # oldest first from the past, each chunk by its number, the rest from
        # the future.
        asked = [int(n) for n in REQUESTED.findall(second.err)]
        self.assertFalse(set(asked) & kept_first, (asked, kept_first))
        back = [int(n) for n in re.findall(rb"main@snemko:823 prenesel kos (\d+)", second.err)]
        self.assertTrue(back, "nothing back-filled")
        self.assertEqual(back, sorted(back))
        self.assertLessEqual(max(back), second.sedanjost())
        self.assertIn(b"\nprenesenih_kosov_preteklost: 2\nprenesenih_kosov_prihodnost: 8\n", second.out)
        self.assertIn(b"\nsedanjost: %d\n" % plan["sedanjost"], second.out)
        self.assertTrue(second.out.endswith(b"\nmanjkajocih_kosov: 0\n"))
        with open(os.path.join(d, HLS), "rb") as f:
            p = Player(f.read())
        self.assertTrue(p.ended)
        # What the stream said of the first run's chunks, read back from its
        # HLS playlist, stays though they have left the stream's window.
        ch = sc.channel(CHANNEL)
        for s in p.segments:
            n = numbers([s["uri"]])[0]
            if n in kept_first:
                self.assertEqual((s["duration"], s["time"]), ("0.960", content.date_time(ch, n)), s)

    def test_a_hole_in_the_back_fill_is_lost_alone(self):
        # The back-fill asks for each chunk by its number, oldest first: the
        # one the server does not have is lost, and those before and after
        # it are had.
        first, second = result("hole")
        self.assertEqual(second.status, 0, second.err[-2000:])
        d = second.d
        plan = plan_of(d)
        hole = second.sedanjost() + sc.channel("luknja2")["missing"]
        kept_first = set(int(n) for n in KEPT.findall(first.err))
        self.assertGreater(hole, max(kept_first), "the hole is not inside the back-fill")
        got = set(numbers(self.assertWhole(d, "luknja2")))
        self.assertEqual(got, set(range(plan["prvi"], plan["zadnji"] + 1)) - {hole})
        back = [int(n) for n in re.findall(rb"main@snemko:823 prenesel kos (\d+)", second.err)]
        self.assertIn(hole - 1, back)
        self.assertIn(hole + 1, back)
        self.assertIn(("[OPOZORILO] main@snemko:999 kosov načrta ni več na strežniku: %d (kosov: 1)." % hole).encode(),
                      second.main_lines())
        self.assertTrue(second.out.endswith(b"\nmanjkajocih_kosov: 1\n"), second.out)

    def test_after_the_plans_end_only_the_back_fill(self):
        first, second = result("after_end")
        self.assertEqual(second.status, 0, second.err[-2000:])
        plan = plan_of(second.d)
        self.assertEqual((plan["preteklost"], plan["prihodnost"]), (2, 3))
        self.assertWhole(second.d, CHANNEL, range(plan["prvi"], plan["zadnji"] + 1), hls=True)
        lines = second.main_lines()
        self.assertIn(("[INFO] main@snemko:997 velja načrt prvega snemanja (preteklost 2 s, prihodnost "
                       "3 s: kosi %d do %d), ne proračuna tega ukaza (10 s, 10 s)."
                       % (plan["prvi"], plan["zadnji"])).encode(), lines)
        self.assertFalse([l for l in lines if b":872 " in l or b":862 " in l], "no future loop")
        asked = [int(n) for n in REQUESTED.findall(second.err)]
        self.assertTrue(asked)
        self.assertLessEqual(max(asked), plan["zadnji"])
        self.assertIn("[INFO] main@snemko:841 končal prihodnost: kosov: 0, sekund: 0.".encode(), lines)

    def test_a_gap_partly_expired_is_named(self):
        first, second = result("expired")
        self.assertEqual(second.status, 0, second.err[-2000:])
        d = second.d
        plan = plan_of(d)
        names = self.assertWhole(d, "mirnoobzorje", hls=True)
        got = set(numbers(names))
        wanted = range(plan["prvi"], plan["zadnji"] + 1)
        missing = [n for n in wanted if n not in got]
        self.assertTrue(missing, "nothing expired")
        self.assertTrue(got <= set(wanted))
        # The chunks gone are named as ranges in one warning and counted.
        ranges, k = [], 0
        while k < len(missing):
            j = k
            while j + 1 < len(missing) and missing[j + 1] == missing[j] + 1:
                j += 1
            ranges.append("%d" % missing[k] if j == k else "%d do %d" % (missing[k], missing[j]))
            k = j + 1
        warning = ("[OPOZORILO] main@snemko:999 kosov načrta ni več na strežniku: %s (kosov: %d)."
                   % (", ".join(ranges), len(missing))).encode()
        self.assertIn(warning, second.main_lines())
        self.assertTrue(second.out.endswith(b"\nmanjkajocih_kosov: %d\n" % len(missing)), second.out)
        self.assertIn(b"\nprenesenih_kosov_prihodnost: %d\n" % len(got), second.out)


class RandomKills(Checks):
    """Killed with SIGKILL at random moments, several times in one
    recording, then continued to its end: exactly the chunks of an
    uninterrupted run, byte for byte, listed once in order."""
    SEED = 20261225
    KILLS = 6

    def test_random_kills(self):
        rng = random.Random(self.SEED)
        for opts in (("-c",), ("-c", "--hls", "--jobs", "4")):
            with self.subTest(opts=opts):
                d = os.path.join(workdir(), "zivo")
                args = args_for(d, CHANNEL, 8, 4, opts)
                cut_short = 0
                for k in range(self.KILLS):
                    # Every other kill comes while a chunk is under way.
                    under_way = (lambda: os.path.isdir(d) and bool(set(harness.chunk_files(d)) -
                                                                    set(harness.listed(d) or []))) \
                        if k % 2 else None
                    r = run_in(d, args, kill_after=rng.uniform(0, 0.05) if k % 2 else rng.uniform(0.05, 1.2),
                               until=under_way)
                    self.assertIn(r.status, (-signal.SIGKILL, 0), r.err[-2000:])
                    cut_short += len(set(harness.chunk_files(d)) - set(harness.listed(d) or []))
                    # The next attempt at a chunk cut short is named with
                    # another second, so its file cannot cover this one's.
                    time.sleep(1 - time.time() % 1 + 0.05)
                self.assertGreater(cut_short, 0, "no kill came in the middle of a chunk")
                r = run_in(d, args)
                self.assertEqual(r.status, 0, r.err[-2000:])
                plan = plan_of(d)
                self.assertEqual(plan["zadnji"] - plan["prvi"] + 1, 12)
                self.assertWhole(d, CHANNEL, range(plan["prvi"], plan["zadnji"] + 1), hls="--hls" in opts)
                self.assertIn(b"\nprenesenih_kosov_preteklost: 8\nprenesenih_kosov_prihodnost: 4\n", r.out)


class Hls(Checks):
    def test_hls_alone_follows_the_playlist_and_ends(self):
        d = os.path.join(workdir(), "zivo")
        r = run_in(d, ["--hls", "z", CHANNEL, d, "3", "2"])
        self.assertEqual(r.status, 0, r.err[-2000:])
        names = harness.listed(d)
        self.assertEqual(sorted(os.listdir(d)), sorted(names + [harness.PLAYLIST, HLS]))
        with open(os.path.join(d, HLS), "rb") as f:
            text = f.read()
        p = Player(text)
        self.assertTrue(p.ended)
        self.assertEqual([s["uri"] for s in p.segments], names)
        # The chunks the stream's playlist listed have its duration and time.
        listed_now = [s for s in p.segments if s["time"] is not None]
        self.assertTrue(listed_now)
        for s in listed_now:
            self.assertEqual(s["duration"], "0.960")
        self.assertEqual(p.head["#EXT-X-TARGETDURATION"], "1")

    def test_a_signal_in_the_past_loop_makes_the_hls_playlist(self):
        # Without --continue nothing waits for a later run: the interruption
        # lists the past chunks kept so far in both playlists.
        cwd = workdir()
        d = os.path.join(cwd, "zivo")
        p, out, err = harness.start(["--hls", "z", CHANNEL, d, "40", "0"], cwd)
        self.assertTrue(harness.until(lambda: os.path.isdir(d) and len(harness.chunk_files(d)) >= 4))
        p.send_signal(signal.SIGTERM)
        r = harness.finish(p, out, err, d, time.time())
        self.assertEqual(r.status, -signal.SIGTERM, r.err[-2000:])
        self.assertIsNone(re.search(rb"main@snemko:807 ", r.err), "the past loop had not ended")
        names = harness.listed(d)
        self.assertGreaterEqual(len(names), 3)
        self.assertEqual(sorted(os.listdir(d)), sorted(names + [harness.PLAYLIST, HLS]))
        got = numbers(names)
        self.assertEqual(got, list(range(got[0], got[0] + len(got))))
        with open(os.path.join(d, HLS), "rb") as f:
            h = Player(f.read())
        self.assertTrue(h.ended)
        self.assertEqual([s["uri"] for s in h.segments], names)
        self.assertEqual(int(h.head["#EXT-X-MEDIA-SEQUENCE"]), got[0])

    def test_a_signal_ends_the_hls_playlist(self):
        cwd = workdir()
        d = os.path.join(cwd, "zivo")
        p, out, err = harness.start(["--hls", "-c", "z", CHANNEL, d, "1", "100"], cwd)
        self.assertTrue(harness.until(lambda: len(harness.listed(d) or []) >= 3))
        p.send_signal(signal.SIGTERM)
        r = harness.finish(p, out, err, d, time.time())
        self.assertEqual(r.status, -signal.SIGTERM)
        names = self.assertWhole(d, CHANNEL, hls=True)
        with open(os.path.join(d, HLS), "rb") as f:
            self.assertTrue(Player(f.read()).ended)
        self.assertGreaterEqual(len(names), 3)


class OnlyGrows(Checks):
    """The HLS playlist as a player watching it sees it: read at every
    change, each text is the one before with lines appended; only a
    continued run may first take off the end line that the last run left."""

    def assertOnlyGrew(self, texts, runs):
        self.assertTrue(texts, "never read")
        ends = 0
        for before, after in zip(texts, texts[1:]):
            if after.startswith(before):
                continue
            # A continued run takes the end line off; nothing else goes.
            self.assertTrue(before.endswith(b"#EXT-X-ENDLIST\n"), (before[-200:], after[-200:]))
            self.assertTrue(after.startswith(before[:-len(b"#EXT-X-ENDLIST\n")]), (before[-200:], after[-200:]))
            ends += 1
        self.assertLessEqual(ends, runs - 1)
        p = Player(texts[-1])
        self.assertTrue(p.ended)
        return p

    def assertStreamDurations(self, p, runs):
        """The chunks of each run's future loop, which the stream listed when
        they were kept, carry the stream's own duration."""
        newest = max(r.sedanjost() for r in runs)
        later = [s for s in p.segments if numbers([s["uri"]])[0] > newest]
        self.assertTrue(later)
        for s in later:
            self.assertEqual(s["duration"], "0.960", s)

    def test_a_new_run(self):
        (r,), texts = result("grows_new")
        self.assertEqual(r.status, 0, r.err[-2000:])
        p = self.assertOnlyGrew(texts, 1)
        self.assertEqual([s["uri"] for s in p.segments], harness.listed(r.d))
        s = r.sedanjost()
        self.assertEqual(numbers(harness.listed(r.d)), list(range(s - 3, s + 4)))
        self.assertEqual(int(p.head["#EXT-X-MEDIA-SEQUENCE"]), s - 3)
        self.assertEqual(p.head["#EXT-X-TARGETDURATION"], "1")
        self.assertStreamDurations(p, [r])
        # The playlist is made once the past loop has ended, with its chunks.
        first = [numbers([x["uri"]])[0] for x in Player(texts[0]).segments]
        self.assertEqual(first[:4], list(range(s - 3, s + 1)))

    def test_a_continued_run_that_back_fills(self):
        (first, second), texts = result("grows_backfill")
        self.assertEqual(first.status, -signal.SIGKILL)
        self.assertEqual(second.status, 0, second.err[-2000:])
        back = [int(n) for n in re.findall(rb"main@snemko:823 prenesel kos (\d+)", second.err)]
        self.assertTrue(back, "nothing back-filled")
        p = self.assertOnlyGrew(texts, 2)
        plan = plan_of(second.d)
        self.assertWhole(second.d, CHANNEL, range(plan["prvi"], plan["zadnji"] + 1), hls=True)
        self.assertEqual(int(p.head["#EXT-X-MEDIA-SEQUENCE"]), plan["prvi"])
        self.assertFalse([s for s in p.segments if s["discontinuity"]], "every chunk of the plan is there")
        self.assertStreamDurations(p, [first, second])
        self.assertIn(b"\nprvi: %d\n" % plan["prvi"], second.out)
        self.assertFalse(os.path.exists(os.path.join(second.d, "snemko_cakajoci.txt")))

    def test_an_interruption_and_its_continuation(self):
        (first, second), texts = result("grows_signal")
        self.assertEqual(first.status, -signal.SIGTERM)
        self.assertEqual(second.status, 0, second.err[-2000:])
        ended = [t for t in texts if t.endswith(b"#EXT-X-ENDLIST\n")]
        self.assertGreaterEqual(len(ended), 2, "the signal's end line, then the recording's")
        p = self.assertOnlyGrew(texts, 2)
        plan = plan_of(second.d)
        self.assertWhole(second.d, CHANNEL, range(plan["prvi"], plan["zadnji"] + 1), hls=True)
        self.assertEqual(len(p.segments), plan["zadnji"] - plan["prvi"] + 1)


if __name__ == "__main__":
    unittest.main()
