"""Servers that trickle, flood, lie or refuse: the stand-in's fault scenarios
end to end, with the exit status, the transport's messages for the request
that meets the fault, and the bytes of the file. Cases that wait for a time
limit run the short-limit build (3 seconds in place of 69)."""
import os
import re
import sys
import time
import unittest

from harness import (DOWNLOADS, METADATA, SANITIZER, SHORT_TIME_LIMIT, SNEMKO, SNEMKO_SHORT, TRACE_ID,
                     download_failed, main_lines, run, saved, served, workdir)

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_content as content  # noqa: E402
import standin_scenarios as sc  # noqa: E402

PEAK_MEMORY = os.environ["SNEMKO_PEAK_MEMORY_BIN"]
# A sanitizer keeps memory of its own: the peak says nothing there.
PEAK_MEASURED = not SANITIZER
MIB = 1 << 20

SENT = ("[HROSC] http_get@snemko:292 Povezan na strežnik.\n"
        "[HROSC] http_get@snemko:297 Pošiljam N bajtov ...\n"
        "[HROSC] http_get@snemko:304 Uspešno poslano.\n")
BODY_START = "[HROSC] http_get@snemko:330 Začetek telesa odgovora. Berem in pišem.\n"
NO_LENGTH = "[HROSC] http_get@snemko:328 Manjka Content-Length, berem do konca.\n"
BODY_DONE = "[HROSC] http_get@snemko:339 Prejel in uspešno shranil/prebral HTTP odgovor.\n"
CLOSED = "read_until@./tcp:99 read(): server closed connection\n"
RESET = "read_until@./tcp:95 read(): Connection reset by peer-1\n"
HEADER_FAILED = "[NAPAKA] http_get@snemko:316 Branje headerja ni uspelo!\n"
BODY_FAILED = "[NAPAKA] http_get@snemko:336 Branje in pisanje telesa odgovora ni uspelo!\n"
OVER_CAP = "[NAPAKA] http_get@snemko:333 odgovor je večji od 4 MiB\n"
REFUSED = "connect: Connection refused\n[NAPAKA] http_get@snemko:288 TCP povezava ni uspela!\n"
RESOLVED = "localhost is not an IPv4, trying to resolve ...\nresolved to  127.0.0.1.\n"
# The time-limit line: the limit passed when the monotonic seconds count had
# advanced by one more than the limit.
TIMEOUT = object()
# A run that waits out no time limit takes less than this many seconds: short
# of the product's limit of 69 seconds, and several times the longest such
# run (the 10 seconds of the stall), so that a loaded machine stays within it.
NO_LIMIT_WAITED = 45


def length(n):
    return "[HROSC] http_get@snemko:322 Pridobil %d bajtni odgovor.\n" % n


def pattern(pieces):
    """A regular expression for the lines of pieces: texts as they stand,
    TIMEOUT for the time-limit line."""
    out = []
    for piece in pieces:
        if piece is TIMEOUT:
            out.append(r"read_until@\./tcp:121 E_TIMEOUT (\d+)-(\d+)>%d\n" % SHORT_TIME_LIMIT)
        else:
            out.append(re.escape(piece.encode()))
    return b"".join(p if isinstance(p, bytes) else p.encode() for p in out)


def last_request(err):
    """The transport's lines of the last request: after its trace 285 up to
    the first line of a procedure above it, the request's length shown as N."""
    start = err.rfind(b"[HROSC] http_get@snemko:285 ")
    text = err[err.index(b"\n", start) + 1:]
    above = re.search(rb"^\[[A-Z]+\] (?!http_get@)\S+@snemko:", text, re.M)
    text = text[:above.start()] if above else text
    return re.sub(rb"(:297 Po\xc5\xa1iljam )\d+ ", rb"\1N ", text)


def peak_run(binary, args, cwd):
    """run() through the peak memory measure: (status, stderr, peak MiB)."""
    status, _, err = run([binary] + args, cwd=cwd, binary=PEAK_MEMORY)
    m = re.search(rb"peak_memory_kib (\d+)\n$", err)
    return status, err[:m.start()], int(m.group(1)) / 1024.0


# The downloads of a show (its recording, mode o) whose server misbehaves:
# show key, binary, exit status, the download request's lines, and the file
# the status leaves ("whole", "empty", "half", or the most bytes of a prefix).
WHOLE, EMPTY, HALF = "whole", "empty", "half"
DOWNLOAD_CASES = [
    ("truncated", SNEMKO, 6, [SENT, length(262147), BODY_START, CLOSED, BODY_FAILED], HALF),
    ("header_cut", SNEMKO, 6, [SENT, CLOSED, HEADER_FAILED], EMPTY),
    # A reset connection has ended: closing it warns of nothing.
    ("reset", SNEMKO, 6, [SENT, RESET, HEADER_FAILED], EMPTY),
    ("dead_port", SNEMKO, 6, [REFUSED], EMPTY),
    ("host_name", SNEMKO, 0, [RESOLVED, SENT, length(262147), BODY_START, BODY_DONE], WHOLE),
    ("no_length", SNEMKO, 0, [SENT, NO_LENGTH, CLOSED, BODY_DONE], WHOLE),
    ("lower_length", SNEMKO, 0, [SENT, length(262147), BODY_START, BODY_DONE], WHOLE),
    ("overlong", SNEMKO, 0, [SENT, length(262147), BODY_START, BODY_DONE], WHOLE),
    ("zero_length", SNEMKO, 0, [SENT, length(0), BODY_START, BODY_DONE], EMPTY),
    # Ten seconds of silence are within the product's limit, not the short one's.
    ("stall", SNEMKO, 0, [SENT, length(131072), BODY_START, BODY_DONE], WHOLE),
    ("stall", SNEMKO_SHORT, 6, [SENT, length(131072), BODY_START, TIMEOUT, BODY_FAILED], 65536),
    ("stall_long", SNEMKO_SHORT, 6, [SENT, length(131072), BODY_START, TIMEOUT, BODY_FAILED], 65536),
    # A byte a second is no progress; a slow body that brings KiB after KiB is.
    ("trickle", SNEMKO_SHORT, 6, [SENT, length(1024), BODY_START, TIMEOUT, BODY_FAILED],
     SHORT_TIME_LIMIT + 2),
    ("slow", SNEMKO_SHORT, 0, [SENT, length(49157), BODY_START, BODY_DONE], WHOLE),
    # Headers without end or past their bounds fail on their size, at once.
    ("endless_line", SNEMKO, 6, [SENT, HEADER_FAILED], EMPTY),
    ("endless_lines", SNEMKO, 6, [SENT, HEADER_FAILED], EMPTY),
    ("many_lines", SNEMKO, 6, [SENT, HEADER_FAILED], EMPTY),
    ("long_line", SNEMKO, 6, [SENT, HEADER_FAILED], EMPTY),
    # Content-Length values that are no plain number, or that disagree.
    ("length_abc", SNEMKO, 6, [SENT, HEADER_FAILED], EMPTY),
    ("length_empty", SNEMKO, 6, [SENT, HEADER_FAILED], EMPTY),
    ("length_hex", SNEMKO, 6, [SENT, HEADER_FAILED], EMPTY),
    ("length_negative", SNEMKO, 6, [SENT, HEADER_FAILED], EMPTY),
    ("length_huge", SNEMKO, 6, [SENT, HEADER_FAILED], EMPTY),
    ("lengths_differ", SNEMKO, 6, [SENT, length(1024), HEADER_FAILED], EMPTY),
    ("length_blanks", SNEMKO, 0, [SENT, length(1024), BODY_START, BODY_DONE], WHOLE),
    ("lengths_same", SNEMKO, 0, [SENT, length(1024), length(1024), BODY_START, BODY_DONE], WHOLE),
    # A status code past 32 bits is no code: the download is no success, and
    # the file keeps the body as it keeps an error page.
    ("status_huge", SNEMKO, 6, [SENT, length(1024), BODY_START, BODY_DONE], WHOLE),
]

# The metadata request (mode m) of a show whose API answer misbehaves: show
# key, binary, the request's lines, the result it fails with, and whether
# the peak memory is measured.
METADATA_CASES = [
    ("meta_endless", SNEMKO, [SENT, NO_LENGTH, OVER_CAP], 7, True),
    ("meta_big", SNEMKO, [SENT, length(5 * MIB), BODY_START, OVER_CAP], 7, True),
    ("meta_trickle", SNEMKO_SHORT, [SENT, length(3072), BODY_START, TIMEOUT, BODY_FAILED], 7, False),
    ("meta_length_abc", SNEMKO, [SENT, HEADER_FAILED], 6, False),
]


class HostileDownloads(unittest.TestCase):
    def check_time_limit(self, lines, took):
        m = re.search(rb"E_TIMEOUT (\d+)-(\d+)>", lines)
        if m is None:
            return
        self.assertEqual(int(m.group(1)) - int(m.group(2)), SHORT_TIME_LIMIT + 1)
        self.assertGreaterEqual(took, SHORT_TIME_LIMIT)

    def test_recording_downloads(self):
        for key, binary, status, request, made in DOWNLOAD_CASES:
            with self.subTest(show=key, short=binary == SNEMKO_SHORT):
                d = workdir()
                show_id = sc.show_id(key)
                t0 = time.monotonic()
                got, out, err = run(["o", str(show_id), "posnetek"], cwd=d, binary=binary)
                took = time.monotonic() - t0
                self.assertEqual((got, out), (status, b""), err)
                m = DOWNLOADS["o"]
                self.assertEqual(main_lines(err), [TRACE_ID, saved(m["ok"]) if status == 0
                                                   else download_failed(m["fail"])])
                lines = last_request(err)
                self.assertRegex(lines, b"^" + pattern(request) + b"$")
                self.check_time_limit(lines, took)
                if TIMEOUT not in request:
                    self.assertLess(took, NO_LIMIT_WAITED)
                with open(os.path.join(d, "posnetek"), "rb") as f:
                    data = f.read()
                full = served(key, "recording")
                if made == WHOLE:
                    self.assertEqual(data, full)
                elif made == EMPTY:
                    self.assertEqual(data, b"")
                elif made == HALF:
                    self.assertEqual(data, full[:len(full) // 2])
                else:
                    self.assertLessEqual(len(data), made)
                    self.assertEqual(data, full[:len(data)])

    def test_metadata_answers(self):
        for key, binary, request, result, measured in METADATA_CASES:
            with self.subTest(show=key):
                d = workdir()
                show_id = sc.show_id(key)
                t0 = time.monotonic()
                if measured:
                    status, err, peak = peak_run(binary, ["m", str(show_id)], d)
                    if PEAK_MEASURED:
                        self.assertLess(peak, 8.0, "peak resident memory in MiB")
                else:
                    status, _, err = run(["m", str(show_id)], cwd=d, binary=binary)
                took = time.monotonic() - t0
                self.assertEqual(status, 4, err)
                self.assertTrue(err.endswith(
                    ("[NAPAKA] rtv_meta_izpolni@snemko:367 API zahteva je spodletela s kodo %d\n"
                     "[NAPAKA] main@snemko:%d Ni uspelo pridobiti metapodatkov oddaje.\n"
                     % (result, METADATA["meta"])).encode()), err)
                lines = last_request(err)
                self.assertRegex(lines, b"^" + pattern(request) + b"$")
                self.check_time_limit(lines, took)
                if TIMEOUT not in request:
                    self.assertLess(took, NO_LIMIT_WAITED)
                self.assertEqual(os.listdir(d), [])


class HostileLive(unittest.TestCase):
    def test_resets_after_404_end_the_past_and_are_waited_out_in_the_future(self):
        # Every 404 of the channel is followed by a reset: the answer has
        # arrived by then, so it reads as a 404 like any other. On the
        # session's clock the horizon holds still while the past loop walks
        # down to it, so the past is the whole horizon however slow the run.
        channel = "mirniponast"
        d = os.path.join(workdir(), "zivo")
        status, out, err = run(["z", channel, d, "60", "2"], timeout=60)
        self.assertEqual(status, 0, err)
        summary = dict(line.split(": ", 1) for line in out.decode().splitlines())
        past = int(summary["prenesenih_kosov_preteklost"])
        ch = sc.channel(channel)
        self.assertEqual(past, ch["horizon"])
        self.assertEqual(summary["prenesenih_kosov_prihodnost"], "2")
        self.assertIn("ni več kosov v preteklosti\n".encode(), err)
        self.assertNotIn("strežnik odvrnil".encode(), err)
        chunks = [n for n in os.listdir(d) if n != "seznam_predvajanja.m3u8"]
        self.assertEqual(len(chunks), past + 2)
        for name in chunks:
            number = int(name.split("-")[0])
            with open(os.path.join(d, name), "rb") as f:
                self.assertEqual(f.read(), content.chunk_bytes(channel, number, ch["size"]), name)


if __name__ == "__main__":
    unittest.main()
