"""Live recordings of the stand-in's channels whose playlists list their
variants and chunks in other forms than bare names beside the master: a
variant in a subdirectory, whole addresses, addresses from the host's "/",
a blank line before the first variant. Beside them the runs that must stop
before a chunk is asked for: an empty directory argument, chunk addresses too
long for the name buffer and chunk addresses with a control byte.

Every run is started at once in setUpModule, each in its own thread.
"""
import http.client
import os
import re
import unittest
import urllib.parse

import harness
from harness import STANDIN_LOG, run, workdir, Parallel

import standin_log  # noqa: E402  (harness put tools/ on the path)
import standin_scenarios as sc  # noqa: E402

PAST, FUTURE = 3, 2
HTTP_GET_TRACE = re.compile(rb"\[HROSC\] http_get@snemko:285 (.*)")

# Per channel, the chunk playlist and the chunk address pattern after the
# channel's streamer address.
LAYOUTS = {
    "podmapa": ("/v0/chunks.m3u8", "/v0/seg_%u.ts"),
    "absvar": ("/chunklist_b1500000.m3u8", "/media_b1500000_%u.ts"),
    "abskos": ("/chunklist_b1500000.m3u8", "/seg_%u.ts"),
    "naslovi": ("/chunklist_b1500000.m3u8", "/media_b1500000_%u.ts"),
    "gostkos": ("/chunklist_b1500000.m3u8", "/seg_%u.ts"),
    "praznavrst": ("/chunklist_b1500000.m3u8", "/media_b1500000_%u.ts"),
}
# A channel name that no other test asks for, so that the stand-in's log
# shows whether this one was asked for.
EMPTY_DIRECTORY_CHANNEL = "prazenimenik"


def empty_directory():
    cwd = workdir()
    before = len(standin_log.find_requests(
        STANDIN_LOG, "/ava/getLiveStream/tv.%s?client_id=%s" % (EMPTY_DIRECTORY_CHANNEL, harness.CLIENT_ID)))
    status, out, err = run(["z", EMPTY_DIRECTORY_CHANNEL, "", "3", "3"], cwd=cwd)
    return harness.Run(status, out, err, cwd, 0, 0, {"before": before, "cwd": sorted(os.listdir(cwd))})


JOBS = {name: (lambda name=name: harness.record(name, PAST, FUTURE)) for name in LAYOUTS}
JOBS["dolgavrst"] = lambda: harness.record("dolgavrst", PAST, FUTURE)
JOBS["kontrolni"] = lambda: harness.record("kontrolni", PAST, FUTURE)
JOBS["empty_directory"] = empty_directory
setUpModule, tearDownModule, result = Parallel().module_hooks(JOBS)


def summary_value(r, name):
    m = re.search(rb"\n" + name.encode() + rb": (.*)\n", r.out)
    return m.group(1).decode() if m else None


def served(url):
    """The status and body of url as the stand-in serves it."""
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=20)
    try:
        conn.request("GET", parts.path)
        answer = conn.getresponse()
        return answer.status, answer.read()
    finally:
        conn.close()


def requested(r):
    """The addresses snemko asked for, from its traces."""
    return [m.group(1) for m in map(HTTP_GET_TRACE.match, r.err.split(b"\n")) if m]


class Layouts(harness.Checks):
    def test_recordings_of_every_layout(self):
        for name, (kazalo, kos) in LAYOUTS.items():
            with self.subTest(channel=name):
                r = result(name)
                pairs = self.assertRecording(r, name, PAST, FUTURE)
                s = harness.STANDIN + "/zivo/" + name
                self.assertEqual(summary_value(r, "kazalo_url"), s + kazalo)
                self.assertEqual(summary_value(r, "kos_format"), s + kos)
                with open(os.path.join(r.d, harness.PLAYLIST), "rb") as f:
                    self.assertEqual(f.read(), harness.HEADER + b"".join(b"%d-%d.ts\n" % p for p in pairs))
                # Each chunk file holds what the stand-in serves at the
                # chunk's address.
                for number, t in pairs:
                    status, body = served((s + kos).replace("%u", str(number)))
                    self.assertEqual(status, 200, number)
                    with open(os.path.join(r.d, "%d-%d.ts" % (number, t)), "rb") as f:
                        self.assertEqual(f.read(), body, number)

    def test_subdirectory_chunks_are_not_beside_the_master(self):
        # The stand-in serves podmapa's chunks in their variant's directory
        # alone, so a recording there shows that the directory was used.
        r = result("podmapa")
        number = r.sedanjost()
        self.assertEqual(served(harness.STANDIN + "/zivo/podmapa/seg_%d.ts" % number)[0], 404)


class Refused(unittest.TestCase):
    def test_empty_directory(self):
        r = result("empty_directory")
        self.assertEqual((r.status, r.out, r.err), (5, b"", "[NAPAKA] main@snemko:785 prazno ime "
                         "direktorija: kosi bi šli v korenski direktorij.\n".encode()))
        self.assertEqual(r.notes["cwd"], [])
        after = len(standin_log.find_requests(
            STANDIN_LOG, "/ava/getLiveStream/tv.%s?client_id=%s" % (EMPTY_DIRECTORY_CHANNEL, harness.CLIENT_ID)))
        self.assertEqual(after, r.notes["before"])

    def test_chunk_addresses_that_cannot_work(self):
        # Both used to resolve: the 400-character lines gave addresses cut
        # to 419 characters, asked for in vain for ever; the control byte
        # gave addresses that every request refused.
        s = harness.STANDIN + "/zivo/"
        cases = (
            ("dolgavrst", "[NAPAKA] rtv_zivo_izpolni@snemko:586 naslovi kosov bi bili predolgi: "
                          "do %d znakov, dovoljenih je 419."
                          % len(s + "dolgavrst/" + "k" * 390 + "_4294967295.ts")),
            ("kontrolni", "[NAPAKA] rtv_zivo_izpolni@snemko:587 naslovi kosov niso uporabni: "
                          "kontrolni znak 0x0b na mestu %d." % len(s + "kontrolni/")),
        )
        for name, line in cases:
            with self.subTest(channel=name):
                r = result(name)
                self.assertEqual((r.status, r.out), (4, b""), r.err[-2000:])
                self.assertIn(line.encode() + b"\n", r.err)
                self.assertEqual(r.main_lines(),
                                 [b"[NAPAKA] main@snemko:796 Ni uspelo pridobiti metapodatkov pretoka."])
                # The API answer and the two playlists; no chunk.
                self.assertEqual(len(requested(r)), 3, requested(r))
                self.assertNotIn(b":261 ", r.err)
                # The directory this run made goes again.
                self.assertFalse(os.path.exists(r.d))


if __name__ == "__main__":
    unittest.main()
