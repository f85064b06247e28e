"""End-to-end tests of the stand-in broadcaster itself, with Python's own HTTP
client and plain sockets: it answers as tools/README.md says, its scenarios do
what the table claims, its live channels count in real time, and its request
log holds the exact bytes."""
import gzip
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
import uuid
import http.client

import harness

TOOLS = os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools")
sys.path.insert(0, TOOLS)
import standin_content as content  # noqa: E402
import standin_log  # noqa: E402
import standin_scenarios as sc  # noqa: E402

PORT = harness.STANDIN_PORT
CID = harness.CLIENT_ID
HERE = "127.0.0.1:%d" % PORT


def get(path, port=PORT):
    """(status, headers, body) of one GET with http.client."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    try:
        conn.request("GET", path)
        r = conn.getresponse()
        return r.status, r.headers, r.read()
    finally:
        conn.close()


def get_url(url):
    m = re.fullmatch(r"http://(127\.0\.0\.1|localhost):(\d+)(/.*)", url)
    assert m, url
    return get(m.group(3), int(m.group(2)))


def raw_get(path, wait=None):
    """Sends a bare HTTP/1.0 request and reads until the server closes.
    Returns (bytes, how it ended: "close", "reset" or "open" when `wait`
    seconds passed with the connection still open)."""
    s = socket.create_connection(("127.0.0.1", PORT), timeout=20)
    s.sendall(b"GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" % path.encode())
    if wait is not None:
        s.settimeout(wait)
    out = b""
    try:
        while True:
            data = s.recv(65536)
            if not data:
                return out, "close"
            out += data
    except ConnectionResetError:
        return out, "reset"
    except socket.timeout:
        return out, "open"
    finally:
        s.close()


def read_some(path, limit, wait, port=PORT):
    """Sends a bare request and reads up to `limit` bytes or for `wait`
    seconds, whichever comes first, then closes. Returns (bytes, the time of
    the close as time.monotonic() gives it)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(b"GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" % path.encode())
    deadline = time.monotonic() + wait
    out = b""
    try:
        while len(out) < limit and time.monotonic() < deadline:
            s.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                data = s.recv(65536)
            except socket.timeout:
                break
            if not data:
                break
            out += data
    finally:
        s.close()
    return out, time.monotonic()


def closed_by_standin(test, target, within):
    """Checks that the stand-in closed the connection of `target` (a unique
    path) within `within` seconds of now (polling its log of times)."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        if standin_log.intervals(harness.STANDIN_LOG, target):
            return
        time.sleep(0.05)
    test.fail("the stand-in still holds the connection of %s" % target)


def split_answer(out):
    head, _, body = out.partition(b"\r\n\r\n")
    return head.decode("latin-1").split("\r\n"), body


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def https_to_http(url):
    return url[:4] + url[5:] if len(url) > 4 and url[4] == "s" else url


def api_json(kind, subject, token=None, client_id=CID):
    path = {"meta": "/ava/getRecordingDrm/%s?client_id=%s",
            "media": "/ava/getMedia/%s/?client_id=%s",
            "live": "/ava/getLiveStream/tv.%s?client_id=%s"}[kind] % (subject, client_id)
    if token is not None:
        path += "&jwt=" + token
    return get(path)


def metadata(show_id):
    """The metadata text (read with a bare socket: one scenario's status line
    is beyond http.client)."""
    out, _ = raw_get("/ava/getRecordingDrm/%d?client_id=%s" % (show_id, CID))
    lines, body = split_answer(out)
    assert lines[0] in ("HTTP/1.1 200 OK", "HTTP/1.1 abc Neznano"), (show_id, lines[0])
    return body.decode()


def token_of(show_id):
    m = re.search(r'"jwt":"([^"]*)"', metadata(show_id))
    return m.group(1) if m else ""


# The key scan that the API's answers are shaped for: the first occurrence of
# the quoted key in the whole text, the value two characters behind it.
def scan(text, key, end='"'):
    i = text.find('"%s"' % key)
    if i < 0:
        return None
    start = i + len(key) + 4
    j = text.find(end, start)
    return text[start:j] if j >= 0 else None


def scan_inside(text, key, depth, name="addaptiveMedia"):
    """The restricted form: only between the "{" right after the object's
    name and the next "}"; depth is a one-item list carried between calls."""
    quoted = '"%s"' % key
    for i, c in enumerate(text):
        if c == "}" and depth[0] > 0:
            depth[0] -= 1
        if c == "{" and i >= len(name) + 2 and text[i - len(name) - 2:i - 2] == name:
            depth[0] += 1
        if depth[0] > 0 and text.startswith(quoted, i):
            start = i + len(quoted) + 2
            j = text.find('"', start)
            return text[start:j] if j >= 0 else None
    return None


def recording_address(text, change=True):
    """The four-stage search for the recording address in a media answer
    (with the https-to-http change where a stage asks for it)."""
    depth = [0]
    stages = ((lambda: scan_inside(text, "http", depth), False),
              (lambda: scan_inside(text, "https", depth), True),
              (lambda: scan(text, "http"), False),
              (lambda: scan(text, "https"), True))
    for stage, https in stages:
        found = stage()
        if found:
            return https_to_http(found) if change and https else found
    return ""


META_KEYS = ("title", "showId", "genre", "description", "showDescription", "duration", "jwt",
             "showName", "source", "publishDate", "mediaType", "orig", "broadcastDate", "file")
# Longer keys that end in the letters of a key, and stand before it.
LOOKALIKES = (("subtitle", "title"), ("subgenre", "genre"), ("resource", "source"),
              ("profile", "file"))


# API faults whose metadata answer carries the plain text at once.
PLAIN_META = (None, "meta_status_nan", "meta_lengths", "media_header_cut", "media_status_nan")


def plain_metadata(show):
    return (show["api_fault"] or (None,))[0] in PLAIN_META


def without_session(url):
    """A download address with its session segment (/vod/ID/sN/) taken out."""
    return re.sub(r"(/vod/\d+/)s\d+/", r"\1", url)


def host_of(show):
    return {"ip": HERE, "localhost": "localhost:%d" % PORT}.get(show["host"])


def expected_file_url(show, kind, scheme="http"):
    name = show["names"][sc.KINDS.index(kind)]
    return "%s://%s/vod/%d/%s" % (scheme, host_of(show), show["id"], name)


class ShowApi(unittest.TestCase):

    def test_metadata_of_every_show_is_compact_and_complete(self):
        for row in sc.SHOWS:
            show = sc.show(row["key"])
            if not plain_metadata(show):
                continue  # MetadataFaults
            with self.subTest(show=show["key"]):
                text = metadata(show["id"])
                # json.dumps would write the escapes, and the control bytes, otherwise
                if show["key"] not in ("escapes", "thumb_esc", "thumb_control"):
                    self.assertEqual(compact(json.loads(text)), text)
                wanted = () if show["meta"] == "none" else META_KEYS
                for key in META_KEYS:
                    i = text.find('"%s"' % key)
                    if key not in wanted or key in show["omit"]:
                        self.assertEqual(i, -1, key)
                        continue
                    self.assertGreater(i, 0, key)
                    opener = "[" if key == "genre" else '"'
                    if show["numbers"] == "bare" and key in ("showId", "duration"):
                        opener = show["duration" if key == "duration" else "show_id"][0]
                    self.assertEqual(text[i + len(key) + 2:i + len(key) + 4], ":" + opener, key)
                if show["meta"] == "none":
                    continue
                for longer, key in LOOKALIKES:
                    if key not in show["omit"]:
                        self.assertLess(text.index('"%s"' % longer), text.index('"%s"' % key))
                self.assertEqual(len(scan(text, "jwt")), show["token"])
                self.assertEqual(scan(text, "mediaType"), show["media_type"])
                self.assertEqual(scan(text, "genre", "]"),
                                 ",".join('"%s"' % g for g in show["genre"]))
                if show["host"] != "dead":
                    for kind, key in (("thumbnail", "orig"), ("subtitles", "file")):
                        if key not in show["omit"]:
                            self.assertEqual(without_session(scan(text, key)),
                                             expected_file_url(show, kind, show["scheme"]))

    def test_default_show_is_a_video_with_every_download(self):
        show = sc.show("default")
        self.assertEqual(show["id"], sc.DEFAULT_SHOW)
        text = metadata(show["id"])
        self.assertEqual(scan(text, "mediaType"), "video")
        media = api_json("media", show["id"], scan(text, "jwt"))[2].decode()
        addresses = {"recording": recording_address(media), "subtitles": scan(text, "file"),
                     "thumbnail": scan(text, "orig")}
        for kind, url in addresses.items():
            with self.subTest(kind=kind):
                status, headers, body = get_url(url)
                self.assertEqual(status, 200)
                self.assertEqual(int(headers["Content-Length"]), len(body))
                if kind == "recording":
                    self.assertEqual(body, content.recording_bytes(show["id"], 0, show["size"]))
                elif kind == "subtitles":
                    self.assertTrue(body.startswith(b"WEBVTT\n\n"))
                else:
                    self.assertEqual(body[:2], b"\xff\xd8")
                    self.assertEqual(body[-2:], b"\xff\xd9")
                    sof = body.index(b"\xff\xc0")
                    self.assertEqual(body[sof + 5:sof + 9], b"\x00\x10\x00\x10")  # 16x16

    def test_every_media_answer_leads_to_its_recording(self):
        for row in sc.SHOWS:
            show = sc.show(row["key"])
            if show["api_fault"] and show["api_fault"][0] in ("media_header_cut", "media_status_nan"):
                continue  # test_api_faults
            if not plain_metadata(show):
                continue  # MetadataFaults
            with self.subTest(show=show["key"]):
                status, _, body = api_json("media", show["id"], token_of(show["id"]))
                self.assertEqual(status, 200)
                text = body.decode()
                self.assertEqual(compact(json.loads(text)), text)
                found = recording_address(text)
                if show["media"] == "none":
                    self.assertEqual(found, "")
                    continue
                if show["host"] == "dead":
                    self.assertRegex(found, r"^http://127\.0\.0\.1:\d+/vod/%d/" % show["id"])
                    continue
                self.assertEqual(without_session(found), expected_file_url(show, "recording"))
                if show["fault"] is None and show["size"] < 1 << 20:
                    status, _, body = get_url(found)
                    self.assertEqual(status, 200)
                    self.assertEqual(body, content.recording_bytes(show["id"], 0, show["size"]))

    def test_recording_address_placement(self):
        # Where each layout puts the real address, and which decoys it keeps.
        cases = (
            ("default", "inside addaptiveMedia under http, decoys before and after"),
            ("https", "inside addaptiveMedia under https only"),
            ("outside_http", "outside addaptiveMedia"),
            ("depth_carry", "before addaptiveMedia, whose http is empty"),
        )
        for key, _ in cases:
            show = sc.show(key)
            with self.subTest(show=key):
                text = api_json("media", show["id"], token_of(show["id"]))[2].decode()
                obj = re.search(r'"addaptiveMedia":\{([^}]*)\}', text)
                self.assertIsNotNone(obj)
                inside, real = obj.group(1), "/vod/%d/" % show["id"]
                before, after = text[:obj.start()], text[obj.end():]
                if key == "default":
                    self.assertIn('"http":"http://%s%s' % (HERE, real), inside)
                    self.assertIn('"http":', before)
                    self.assertIn('"http":', after)
                elif key == "https":
                    self.assertNotIn('"http":', inside)
                    self.assertIn('"https":"https://%s%s' % (HERE, real), inside)
                    self.assertIn('"http":', after)
                elif key == "outside_http":
                    self.assertNotIn(real, inside)
                    self.assertIn(real, after)
                else:
                    self.assertIn('"http":""', inside)
                    self.assertIn(real, before)

    def test_tokens_differ_between_shows(self):
        tokens = [token_of(sc.show_id(k)) for k in ("default", "audio", "no_orig", "https")]
        self.assertEqual(len(set(tokens)), len(tokens))
        for t in tokens:
            self.assertRegex(t, r"^[A-Za-z0-9_-]{44}$")

    def test_refusals(self):
        show = sc.DEFAULT_SHOW
        good = token_of(show)
        cases = (
            ("wrong client id, metadata", lambda: api_json("meta", show, client_id="0" * 32), 403),
            ("wrong client id, media", lambda: api_json("media", show, good, client_id="0" * 32), 403),
            ("wrong client id, live", lambda: api_json("live", sc.DEFAULT_CHANNEL, client_id="x"), 403),
            ("no client id", lambda: get("/ava/getRecordingDrm/%d" % show), 403),
            # The last character changed (tokens differ from run to run).
            ("wrong token", lambda: api_json("media", show, good[:-1] + ("B" if good[-1] == "A" else "A")),
             403),
            ("no token", lambda: api_json("media", show), 403),
            ("token of another show", lambda: api_json("media", show,
                                                       token_of(sc.show_id("audio"))), 403),
            ("unknown show, metadata", lambda: api_json("meta", 1), 404),
            ("unknown show, media", lambda: api_json("media", 1, good), 404),
            ("unknown channel", lambda: api_json("live", "neobstaja"), 404),
            ("unknown file", lambda: get("/vod/%d/posnetek.avi" % show), 404),
            ("file of an unknown show", lambda: get("/vod/1/posnetek.mp4"), 404),
        )
        for what, call, code in cases:
            with self.subTest(what):
                status, headers, body = call()
                self.assertEqual(status, code)
                if what.startswith(("wrong", "no ", "token", "unknown show", "unknown channel")):
                    self.assertEqual(headers["Content-Type"].split(";")[0], "application/json")
                    self.assertEqual(json.loads(body)["error"]["code"], str(code))

    def test_address_forms(self):
        def addresses(key):
            show = sc.show(key)
            text = metadata(show["id"])
            media = api_json("media", show["id"], scan(text, "jwt"))[2].decode()
            return [recording_address(media, False), scan(text, "file"), scan(text, "orig")]

        def after_host(url):
            return url.split("/", 3)[3]

        cases = (
            ("no_dot", lambda u: "." not in u and u.startswith("http://localhost:")),
            ("dot_in_host", lambda u: "." not in after_host(u) and u.startswith("http://127.0.0.1:")),
            ("long_extension", lambda u: len(u) - u.rindex(".") > len(".mp4")),
            ("host_name", lambda u: u.startswith("http://localhost:%d/" % PORT)),
            ("dot_in_query", lambda u: u.endswith("?v=1.5")),
            ("https", lambda u: u.startswith("https://")),
        )
        for key, check in cases:
            with self.subTest(show=key):
                urls = addresses(key)
                for url in urls:
                    self.assertTrue(check(url), url)
                for url in urls:
                    self.assertEqual(get_url(https_to_http(url))[0], 200, url)

    def test_dead_port_refuses(self):
        urls = [scan(metadata(sc.show_id("dead_port")), "orig")]
        port = int(re.match(r"http://127\.0\.0\.1:(\d+)/", urls[0]).group(1))
        self.assertNotEqual(port, PORT)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=5).close()


class Transport(unittest.TestCase):

    def recording(self, key):
        show = sc.show(key)
        return show, content.recording_bytes(show["id"], 0, show["size"])

    def test_download_faults(self):
        def length_line(lines):
            return [line for line in lines if line.lower().startswith("content-length:")]

        # key: (status line, Content-Length line or None, body the client
        # gets given the full recording, how the connection ends)
        cases = {
            "not_found": ("HTTP/1.1 404 Not Found", True, None, "close"),
            "no_length": ("HTTP/1.1 200 OK", None, lambda full: full, "close"),
            "lower_length": ("HTTP/1.1 200 OK", "content-length", lambda full: full, "close"),
            "truncated": ("HTTP/1.1 200 OK", True, lambda full: full[:len(full) // 2], "close"),
            "overlong": ("HTTP/1.1 200 OK", True, lambda full: full + sc.OVERLONG_TAIL, "close"),
            "zero_length": ("HTTP/1.1 200 OK", "Content-Length: 0", lambda full: b"", "close"),
        }
        for key, (status_line, length, body_of, ending) in cases.items():
            show, full = self.recording(key)
            with self.subTest(show=key):
                out, end = raw_get("/vod/%d/%s" % (show["id"], show["names"][0]))
                self.assertEqual(end, ending)
                lines, body = split_answer(out)
                self.assertEqual(lines[0], status_line)
                if length is None:
                    self.assertEqual(length_line(lines), [])
                elif length is True:
                    self.assertEqual(length_line(lines), ["Content-Length: %d" % len(
                        body if body_of is None else full)])
                elif length == "content-length":
                    self.assertEqual(length_line(lines), ["content-length: %d" % len(full)])
                else:
                    self.assertEqual(length_line(lines), [length])
                if body_of is not None:
                    self.assertEqual(body, body_of(full))

    def test_connection_faults(self):
        show = sc.show("header_cut")
        out, end = raw_get("/vod/%d/%s" % (show["id"], show["names"][2]))
        self.assertEqual(end, "close")
        self.assertTrue(out.startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertNotIn(b"\r\n\r\n", out)
        self.assertNotIn(b"\n\n", out)
        show = sc.show("reset")
        self.assertEqual(raw_get("/vod/%d/%s" % (show["id"], show["names"][1])), (b"", "reset"))

    def test_slow_body_arrives_whole(self):
        show, full = self.recording("slow")
        start = time.monotonic()
        out, end = raw_get("/vod/%d/%s" % (show["id"], show["names"][0]))
        self.assertGreater(time.monotonic() - start, 2.5)
        self.assertEqual((split_answer(out)[1], end), (full, "close"))

    def test_stall_holds_back_the_rest(self):
        show, full = self.recording("stall")
        out, end = raw_get("/vod/%d/%s" % (show["id"], show["names"][0]), wait=1.5)
        self.assertEqual(end, "open")
        self.assertEqual(split_answer(out)[1], full[:sc.show("stall")["fault"][1]])

    def test_api_faults(self):
        out, _ = raw_get("/ava/getRecordingDrm/%d?client_id=%s" % (sc.show_id("meta_status_nan"), CID))
        self.assertTrue(out.startswith(b"HTTP/1.1 abc Neznano\r\n"))
        self.assertIn(b'"jwt":"', out)
        show = sc.show_id("media_header_cut")
        out, end = raw_get("/ava/getMedia/%d/?client_id=%s&jwt=%s" % (show, CID, token_of(show)))
        self.assertEqual(end, "close")
        self.assertTrue(out.startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertNotIn(b"\r\n\r\n", out)
        show = sc.show_id("media_status_nan")
        out, _ = raw_get("/ava/getMedia/%d/?client_id=%s&jwt=%s" % (show, CID, token_of(show)))
        self.assertTrue(out.startswith(b"HTTP/1.1 abc Neznano\r\n"))
        self.assertIn(b'"addaptiveMedia":{', out)


def resolve(name):
    """Follows a channel's addresses as the live mode does: the API answer,
    the master playlist's first variant, the chunk playlist. Returns the
    streamer (http), the chunk playlist's text and its chunk lines."""
    status, _, body = api_json("live", name)
    assert status == 200, (name, status)
    text = body.decode()
    streamer = https_to_http(scan(text, "streamer"))
    master_url = https_to_http((scan(text, "streamer") + (scan(text, "file") or "")).split("?")[0])
    status, _, master = get_url(master_url)
    assert status == 200, (name, master_url, status)
    variant = re.split(r"\r|\n", master.decode().split("\n", 1)[1])
    first = next(line for line in variant if not line.startswith("#"))
    variant_url = urllib.parse.urljoin(streamer + "/", first)
    status, headers, playlist = get_url(variant_url)
    if headers.get("Content-Encoding") == "gzip":
        playlist = gzip.decompress(playlist)
    playlist = playlist.decode()
    lines = [line for line in playlist.splitlines()[1:] if line and not line.startswith("#")]
    return {"api": text, "streamer": streamer, "master": master.decode(), "status": status,
            "playlist": playlist, "lines": lines, "variant": variant_url,
            "urls": [urllib.parse.urljoin(variant_url, line) for line in lines]}


def chunk_number(ch, line):
    pattern = re.escape(ch["chunk"]).replace(re.escape("{b}"), r"\d+")
    return int(re.search(pattern.replace(re.escape("{n}"), r"(\d+)") + "$", line).group(1))


def chunk_url(ch, streamer, number):
    line = content.chunk_name(ch, number, sc.VARIANTS[0][0])
    return "%s/%s" % (streamer, line)


def newest_listed(ch):
    r = resolve(ch["name"])
    return r, chunk_number(ch, r["lines"][-1])


class Live(unittest.TestCase):

    def test_every_channel_serves_its_newest_chunk(self):
        for row in sc.CHANNELS:
            ch = sc.channel(row["name"])
            with self.subTest(channel=ch["name"]):
                if ch["api_once"]:
                    get("/nadzor/znova/tv." + ch["name"])
                    self.assertEqual(api_json("live", ch["name"])[0], ch["api_once"])
                r = resolve(ch["name"])
                self.assertEqual(compact(json.loads(r["api"])), r["api"])
                if ch["chunklist_status"] != 200:
                    self.assertEqual(r["status"], ch["chunklist_status"])
                    continue
                self.assertEqual(r["status"], 200)
                self.assertEqual(len(r["lines"]), ch["window"])
                numbers = [chunk_number(ch, line) for line in r["lines"]]
                self.assertEqual(numbers, list(range(numbers[0], numbers[0] + ch["window"])))
                if ch["sequence"] == "number":
                    self.assertIn("#EXT-X-MEDIA-SEQUENCE:%d%s" % (numbers[0], ch["eol"]),
                                  r["playlist"])
                url = r["urls"][-1]
                if ch["drip"]:
                    continue  # test_slow_chunks
                status, headers, body = get_url(url)
                if ch["fail_once"] == "all":
                    self.assertEqual(status, 500)
                    status, headers, body = get_url(url)
                self.assertEqual(status, 200)
                self.assertEqual(body, content.chunk_bytes(ch["name"], numbers[-1], ch["size"]))
                self.assertTrue(body.startswith(b"KOS %s %d\n" % (ch["name"].encode(), numbers[-1])))

    def test_playlist_forms(self):
        cases = (
            ("hitri", lambda r: "#EXT-X-TARGETDURATION:1\n" in r["playlist"]
             and r["playlist"].count("#EXTINF:1.000,\n") == 5),
            ("crlf", lambda r: r["playlist"].count("\r\n") == r["playlist"].count("\n")
             and r["master"].count("\r\n") == r["master"].count("\n")),
            ("extinf", lambda r: "TARGETDURATION" not in r["playlist"]
             and "#EXTINF:9.600,\n" in r["playlist"]),
            ("brezdolzine", lambda r: "TARGETDURATION" not in r["playlist"]
             and "#EXTINF" not in r["playlist"]),
            ("brezsekv", lambda r: "MEDIA-SEQUENCE" not in r["playlist"]),
            ("praznasekv", lambda r: "#EXT-X-MEDIA-SEQUENCE:\n" in r["playlist"]),
            ("nic", lambda r: "#EXT-X-TARGETDURATION:0\n" in r["playlist"]),
            ("dva", lambda r: "#EXT-X-TARGETDURATION:2\n" in r["playlist"]),
            ("bitrate", lambda r: "#EXT-X-MEDIA-SEQUENCE:15000\n" in r["playlist"]
             and all("15000" in line.split("_")[1] for line in r["lines"])),
            ("seg", lambda r: all(re.fullmatch(r"seg_\d+_1080p\.ts", line) for line in r["lines"])),
            ("naslovi", lambda r: all(line.startswith("http://%s/zivo/naslovi/" % HERE)
                                      for line in r["lines"])),
            ("okno", lambda r: r["streamer"] == "http://%s/zivo/okno/od502118" % HERE
             and "#EXT-X-MEDIA-SEQUENCE:502118\n" in r["playlist"]),
            ("primer", lambda r: r["lines"] == ["media_w5_812.ts", "media_w5_813.ts",
                                                "media_w5_814.ts"]
             and "#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:812\n" in r["playlist"]),
            ("brezdatoteke", lambda r: '"file"' not in r["api"]
             and "#EXT-X-MEDIA-SEQUENCE:1234567\n" in r["playlist"]),
            ("praznavrst", lambda r: r["master"].split("\n")[2] == ""),
            ("prvavrst", lambda r: not r["master"].startswith("#")),
            ("varni", lambda r: scan(r["api"], "streamer").startswith("https://%s/" % HERE)),
            ("odstotek", lambda r: all("%s%n%%" in line for line in r["lines"])),
            ("dvanajstznak", lambda r: r["streamer"] == "http://%s/zivo/dvanajstznak" % HERE),
            ("zacetek", lambda r: r["lines"] == ["media_b1500000_%d.ts" % n for n in range(3)]
             and "#EXT-X-MEDIA-SEQUENCE:0\n" in r["playlist"]),
            ("dolgi", lambda r: "#EXT-X-TARGETDURATION:2147483648\n" in r["playlist"]
             and r["playlist"].count("#EXTINF:2147483648.000,\n") == 3),
            ("brezpike", lambda r: all(re.fullmatch(r"media_b1500000_\d+", line)
                                       for line in r["lines"])
             and "." not in r["streamer"].split("/", 3)[3]),
            ("podmapa", lambda r: r["variant"] == r["streamer"] + "/v0/chunks.m3u8"
             and all(re.fullmatch(r"seg_\d+\.ts", line) for line in r["lines"])
             and all(u.startswith(r["streamer"] + "/v0/seg_") for u in r["urls"])),
            ("absvar", lambda r: re.findall(r"\n(http://.*)\n", r["master"])
             == ["http://%s/zivo/absvar/chunklist_b%d.m3u8" % (HERE, b) for b, _ in sc.VARIANTS]),
            ("abskos", lambda r: all(re.fullmatch(r"http://%s/zivo/abskos/seg_\d+\.ts"
                                                  % re.escape(HERE), line) for line in r["lines"])),
            ("gostkos", lambda r: all(re.fullmatch(r"/zivo/gostkos/seg_\d+\.ts", line)
                                      for line in r["lines"])),
            ("konec", lambda r: r["playlist"].endswith("\n#EXT-X-ENDLIST\n")
             and r["lines"] == ["media_b1500000_%d.ts" % n for n in range(271824, 271829)]),
            ("zeton", lambda r: re.fullmatch(r"http://%s/zivo/zeton/s\d+/t[0-9a-f]{20}"
                                             % re.escape(HERE), r["streamer"])),
            ("odsoten", lambda r: re.fullmatch(r"http://127\.0\.0\.1:(?!%d/)\d+/zivo/odsoten/s\d+"
                                               % PORT, r["streamer"])),
            ("luknja", lambda r: re.fullmatch(r"http://%s/zivo/luknja/s\d+" % re.escape(HERE),
                                              r["streamer"])),
            (sc.DEFAULT_CHANNEL, lambda r: "#EXT-X-TARGETDURATION:6\n" in r["playlist"]
             and r["master"].count("#EXT-X-STREAM-INF:") == len(sc.VARIANTS)),
        )
        for name, check in cases:
            with self.subTest(channel=name):
                self.assertTrue(check(resolve(name)))
        for ch in sc.CHANNELS:
            self.assertLessEqual(len(ch["name"]), 12)

    def test_gzip_chunk_playlist(self):
        status, headers, body = get("/zivo/gzip/chunklist_b1500000.m3u8")
        self.assertEqual((status, headers["Content-Encoding"]), (200, "gzip"))
        self.assertEqual(int(headers["Content-Length"]), len(body))
        self.assertNotIn(b"#EXT", body)
        self.assertIn(b"#EXT-X-MEDIA-SEQUENCE:", gzip.decompress(body))

    def test_numbering_runs_in_real_time(self):
        ch = sc.channel("hitri")
        began = time.monotonic()
        r, first = newest_listed(ch)
        time.sleep(2.2)
        r, newest = newest_listed(ch)
        self.assertGreaterEqual(newest - first, 2)
        self.assertLessEqual(newest - first, time.monotonic() - began + 1)
        cases = (
            # Far enough inside the horizon that a slow machine stays within
            # it meanwhile (its edge on a clock that holds still: mirni).
            (newest, 200), (newest - ch["horizon"] + 10, 200),
            # Far enough ahead that a slow machine cannot reach it meanwhile.
            (newest + 30, 404), (newest - ch["horizon"] - 1, 404),
        )
        for number, code in cases:
            with self.subTest(number=number - newest):
                status, _, body = get_url(chunk_url(ch, r["streamer"], number))
                self.assertEqual(status, code)
                if code == 200:
                    self.assertEqual(body, content.chunk_bytes(ch["name"], number, ch["size"]))

    def test_channels_that_do_not_advance(self):
        names = [ch["name"] for ch in sc.CHANNELS if "advances" in ch]
        before = {name: newest_listed(sc.channel(name))[1] for name in names}
        time.sleep(1.2)
        for name in names:
            ch = sc.channel(name)
            with self.subTest(channel=name):
                self.assertEqual((before[name], newest_listed(ch)[1]), (ch["base"], ch["base"]))

    def test_future_and_past_answers(self):
        # channel: (offset from the newest chunk, status, ended by)
        cases = (
            ("napaka500", 3, "HTTP/1.1 500 ", "close"),
            ("ponastavi", 3, "HTTP/1.1 404 ", "reset"),
            ("ponastavi", -40, "HTTP/1.1 404 ", "reset"),
            ("zamrznjen", 1, "HTTP/1.1 404 ", "reset"),
            ("hitri", 3, "HTTP/1.1 404 ", "close"),
            ("obzorje", -4, "HTTP/1.1 404 ", "close"),
            ("dolgi", -6, "HTTP/1.1 404 ", "close"),
            ("konec", 1, "HTTP/1.1 404 ", "close"),
        )
        for name, offset, status_line, ending in cases:
            ch = sc.channel(name)
            with self.subTest(channel=name, offset=offset):
                r, newest = newest_listed(ch)
                path = "/" + chunk_url(ch, r["streamer"], newest + offset).split("/", 3)[3]
                out, end = raw_get(path)
                self.assertEqual(end, ending)
                lines, body = split_answer(out)
                self.assertTrue(lines[0].startswith(status_line))
                self.assertIn("Content-Length: %d" % len(body), lines)

    def test_slow_chunks(self):
        ch = sc.channel("pocasni")
        r, newest = newest_listed(ch)
        start = time.monotonic()
        status, _, body = get_url(chunk_url(ch, r["streamer"], newest))
        self.assertGreater(time.monotonic() - start, 2.5)
        self.assertEqual((status, body), (200, content.chunk_bytes(ch["name"], newest, ch["size"])))

    def test_unknown_chunk_names(self):
        for path in ("/zivo/hitri/media_b1500000_x.ts", "/zivo/hitri/chunklist_b1.m3u8",
                     "/zivo/neobstaja/playlist.m3u8"):
            with self.subTest(path=path):
                self.assertEqual(get(path)[0], 404)


def tagged(path):
    """The path with a query that makes it unique in the request log (the
    stand-in ignores the query of downloads and chunks)."""
    return path + ("&" if "?" in path else "?") + "k=" + uuid.uuid4().hex


def download_path(key, kind=0):
    show = sc.show(key)
    return "/vod/%d/%s" % (show["id"], show["names"][kind])


def header_lines(out):
    """The header lines of an answer (the status line first) and its body."""
    head, _, body = out.partition(b"\r\n\r\n")
    return head.split(b"\r\n"), body


class HostileHeaders(unittest.TestCase):

    def test_headers_that_end(self):
        def lengths(lines):
            return [line for line in lines if line.lower().startswith(b"content-length:")]

        # key: (status line, its Content-Length lines)
        cases = {
            "length_abc": (b"HTTP/1.1 200 OK", [b"Content-Length: abc"]),
            "length_empty": (b"HTTP/1.1 200 OK", [b"Content-Length: "]),
            "length_hex": (b"HTTP/1.1 200 OK", [b"Content-Length: 0x400"]),
            "length_negative": (b"HTTP/1.1 200 OK", [b"Content-Length: -5"]),
            "length_huge": (b"HTTP/1.1 200 OK", [b"Content-Length: 99999999999999999999"]),
            "length_blanks": (b"HTTP/1.1 200 OK", [b"Content-Length:    1024"]),
            "lengths_differ": (b"HTTP/1.1 200 OK", [b"Content-Length: 1024", b"Content-Length: 5"]),
            "lengths_same": (b"HTTP/1.1 200 OK", [b"Content-Length: 1024"] * 2),
            "status_huge": (b"HTTP/1.1 99999999999 OK", [b"Content-Length: 1024"]),
            "many_lines": (b"HTTP/1.1 200 OK", [b"Content-Length: 1024"]),
            "long_line": (b"HTTP/1.1 200 OK", [b"Content-Length: 1024"]),
        }
        for key, (status_line, length_lines) in cases.items():
            with self.subTest(show=key):
                out, end = raw_get(download_path(key))
                self.assertEqual(end, "close")
                lines, body = header_lines(out)
                self.assertEqual(lines[0], status_line)
                self.assertEqual(lengths(lines), length_lines)
                self.assertEqual(body, content.recording_bytes(sc.show_id(key), 0, sc.HOSTILE_SIZE))
                long_lines = [line for line in lines if len(line) > 1000]
                if key == "many_lines":
                    self.assertGreater(out.index(b"\r\n\r\n"), 65536)
                    self.assertTrue(all(len(line) < 8192 for line in lines))
                    self.assertEqual(len(long_lines), 0)
                    self.assertEqual(sum(line.startswith(b"X-Vrstica-") for line in lines), 80)
                elif key == "long_line":
                    self.assertEqual([len(line) for line in long_lines], [9216])
                    self.assertEqual(lines[1], long_lines[0])
                else:
                    self.assertEqual(long_lines, [])

    def test_headers_without_end(self):
        # key: the first bytes, the bytes every line after the status line is made of
        cases = {
            "endless_line": (b"HTTP/1.1 200 OK\r\nX-Endless: ccc", None),
            "endless_lines": (b"HTTP/1.1 200 OK\r\nX-N: v\r\n", b"X-N: v"),
        }
        for key, (start, line) in cases.items():
            with self.subTest(show=key):
                path = tagged(download_path(key))
                out, closed = read_some(path, 1 << 20, 20)
                self.assertGreaterEqual(len(out), 1 << 20)  # it keeps coming, and fast
                self.assertTrue(out.startswith(start))
                rest = out.split(b"\r\n", 1)[1]
                if line is None:
                    self.assertNotIn(b"\r", rest)
                    self.assertNotIn(b"\n", rest)
                    self.assertEqual(rest[len(b"X-Endless: "):].strip(b"c"), b"")
                else:
                    self.assertEqual(set(rest.split(b"\r\n")[:-1]), {line})
                closed_by_standin(self, path, 3)

    def test_trickle(self):
        path = tagged(download_path("trickle"))
        out, _ = read_some(path, sc.HOSTILE_SIZE, 2.5)
        lines, body = header_lines(out)
        self.assertEqual(lines[0], b"HTTP/1.1 200 OK")
        self.assertIn(b"Content-Length: 1024", lines)
        # one byte a second: the first at once, then one or two more
        self.assertIn(len(body), (2, 3, 4))
        self.assertEqual(body, content.recording_bytes(sc.show_id("trickle"), 0, len(body)))
        closed_by_standin(self, path, 3)

    def test_control_bytes_in_the_thumbnail_address(self):
        for key, byte in (("thumb_esc", b"\x1b"), ("thumb_control", b"\x07")):
            show = sc.show(key)
            with self.subTest(show=key):
                out, _ = raw_get("/ava/getRecordingDrm/%d?client_id=%s" % (show["id"], CID))
                name = b"slicica.j" + byte + b"pg"
                self.assertIn(b'/vod/%d/%s"' % (show["id"], name), out)  # the raw byte
                self.assertNotIn(b"\\u00", out)
                for asked in (name, b"slicica.j%%%02Xpg" % byte[0]):
                    s = socket.create_connection(("127.0.0.1", PORT), timeout=20)
                    s.sendall(b"GET /vod/%d/%s HTTP/1.0\r\n\r\n" % (show["id"], asked))
                    got = b""
                    while True:
                        data = s.recv(65536)
                        if not data:
                            break
                        got += data
                    s.close()
                    self.assertEqual(header_lines(got)[1], content.thumbnail_jpeg(show["id"]), asked)


class MetadataFaults(unittest.TestCase):

    def path(self, key):
        return tagged("/ava/getRecordingDrm/%d?client_id=%s" % (sc.show_id(key), CID))

    def test_endless_and_big_answers(self):
        path = self.path("meta_endless")
        out, _ = read_some(path, 1 << 20, 20)
        lines, body = header_lines(out)
        self.assertEqual(lines[0], b"HTTP/1.1 200 OK")
        self.assertFalse([line for line in lines if line.lower().startswith(b"content-length")])
        self.assertTrue(body.startswith(b'{"response":{'))
        self.assertGreater(len(body), 1000000)
        closed_by_standin(self, path, 3)

        out, end = raw_get(self.path("meta_big"))
        lines, body = header_lines(out)
        self.assertEqual(end, "close")
        self.assertIn(b"Content-Length: %d" % (5 << 20), lines)
        self.assertEqual(len(body), 5 << 20)
        text = body.rstrip(b" ")
        self.assertEqual(json.loads(text)["response"]["id"], str(sc.show_id("meta_big")))

    def test_slow_answer(self):
        path = self.path("meta_trickle")
        began = time.monotonic()
        # Six seconds bring about 300 bytes: at least 100 even when the
        # stand-in starts late on a loaded machine.
        out, closed = read_some(path, 1 << 20, 6)
        lines, body = header_lines(out)
        self.assertIn(b"Content-Length: 3072", lines)
        self.assertTrue(body.startswith(b'{"response":{'))
        self.assertLessEqual(len(body), 50 * (closed - began + 1))
        self.assertGreaterEqual(len(body), 100)
        closed_by_standin(self, path, 3)

    def test_length_that_is_no_number(self):
        out, end = raw_get(self.path("meta_length_abc"))
        lines, body = header_lines(out)
        self.assertEqual((lines[0], end), (b"HTTP/1.1 200 OK", "close"))
        self.assertIn(b"Content-Length: abc", lines)
        self.assertIn(b'"jwt":"', body)

    def test_metadata_fails_once_a_round(self):
        show = sc.show_id("meta_once")
        self.assertEqual(get("/nadzor/znova/%d" % show)[0], 200)
        statuses = [api_json("meta", show)[0] for _ in range(3)]
        self.assertEqual(statuses, [503, 200, 200])
        get("/nadzor/znova/%d" % show)
        status, headers, body = api_json("meta", show)
        self.assertEqual(status, 503)
        self.assertEqual(json.loads(body)["error"]["code"], "503")
        status, _, body = api_json("meta", show)
        self.assertEqual(status, 200)
        self.assertEqual(scan(body.decode(), "jwt"), token_of(show))

    def test_downloads_fail_once_a_session(self):
        show = sc.show("once_503")
        text = metadata(show["id"])
        thumbnail = scan(text, "orig")
        self.assertRegex(thumbnail, r"/vod/%d/s\d+/slicica\.jpg$" % show["id"])
        self.assertEqual([get_url(thumbnail)[0] for _ in range(2)], [503, 200])
        self.assertEqual(get_url(thumbnail)[2], content.thumbnail_jpeg(show["id"]))
        sessions = set()
        for _ in range(2):  # every media answer starts a session of its own
            media = api_json("media", show["id"], scan(text, "jwt"))[2].decode()
            recording = recording_address(media)
            sessions.add(recording)
            self.assertEqual(get_url(recording)[0], 503)
            status, _, body = get_url(recording)
            self.assertEqual((status, body), (200, content.recording_bytes(show["id"], 0, show["size"])))
        self.assertEqual(len(sessions), 2)


class LiveSessions(unittest.TestCase):

    def test_subdirectory_layout(self):
        ch = sc.channel("podmapa")
        r = resolve("podmapa")
        newest = chunk_number(ch, r["lines"][-1])
        name = content.chunk_name(ch, newest, 0)
        cases = (
            (r["streamer"] + "/v0/" + name, 200),
            (r["streamer"] + "/v2/" + name, 200),
            (r["streamer"] + "/" + name, 404),
            (r["streamer"] + "/v7/" + name, 404),
            (r["streamer"] + "/chunklist_b1500000.m3u8", 404),
        )
        for url, code in cases:
            with self.subTest(url=url):
                status, _, body = get_url(url)
                self.assertEqual(status, code)
                if code == 200:
                    self.assertEqual(body, content.chunk_bytes("podmapa", newest, ch["size"]))
        self.assertEqual(get_url(r["streamer"] + "/v1/chunks.m3u8")[0], 200)

    def test_absolute_and_host_relative_lines(self):
        for name in ("absvar", "abskos", "gostkos"):
            ch = sc.channel(name)
            with self.subTest(channel=name):
                r = resolve(name)
                for url in r["urls"][-2:]:
                    status, _, body = get_url(url)
                    self.assertEqual((status, body), (200, content.chunk_bytes(
                        name, chunk_number(ch, url), ch["size"])))

    def test_outage(self):
        # Both channels at once: each session has its own port and its own outage.
        results = {}

        def watch(name):
            ch = sc.channel(name)
            r = resolve(name)
            port = int(re.match(r"http://127\.0\.0\.1:(\d+)/", r["streamer"]).group(1))
            before = chunk_number(ch, r["lines"][-1])
            first = time.monotonic()
            status = get_url(r["urls"][-1])[0]
            refused = back = None
            deadline = first + sum(ch["outage"]) + 10
            while time.monotonic() < deadline and back is None:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=5).close()
                    if refused is not None:
                        back = time.monotonic()
                except (ConnectionRefusedError, ConnectionResetError):
                    # A connection that the closing listener had queued but
                    # not taken is reset: the outage has begun all the same.
                    if refused is None:
                        refused = time.monotonic()
                time.sleep(0.05)
            after = get_url(r["variant"])[2].decode() if back else ""
            results[name] = (ch, status, first, refused, back, before, after, r)

        threads = [threading.Thread(target=watch, args=(name,)) for name in ("odsoten", "poteka")]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        for name, (ch, status, first, refused, back, before, after, r) in sorted(results.items()):
            delay, length = ch["outage"]
            with self.subTest(channel=name):
                self.assertEqual(status, 200)
                self.assertIsNotNone(refused)
                self.assertIsNotNone(back)
                self.assertGreater(refused - first, delay - 0.5)
                self.assertLess(refused - first, delay + 1.5)
                self.assertGreater(back - refused, length - 0.5)
                self.assertLess(back - refused, length + 1.5)
                listed = [chunk_number(ch, line) for line in after.splitlines()
                          if line and not line.startswith("#")]
                self.assertEqual(len(listed), ch["window"])
                if name == "poteka":
                    # the chunk awaited is older than the oldest listed, and gone
                    self.assertGreater(listed[0], before + 1)
                    self.assertEqual(get_url(chunk_url(ch, r["streamer"], before + 1))[0], 404)
        self.assertEqual(sorted(results), ["odsoten", "poteka"])

    def test_tokens_age(self):
        sessions = {name: resolve(name) for name in ("zeton", "zeton410")}
        began = time.monotonic()
        for name, r in sessions.items():
            self.assertEqual(get_url(r["urls"][-1])[0], 200)
            # a token that is not the session's
            forged = re.sub(r"/t[0-9a-f]+$", "/t" + "0" * 20, r["streamer"])
            self.assertEqual(get_url(forged + "/" + r["lines"][-1])[0], sc.channel(name)["token_age"][1])
        time.sleep(max(0, sc.channel("zeton")["token_age"][0] + 0.5 - (time.monotonic() - began)))
        for name, r in sessions.items():
            ch = sc.channel(name)
            with self.subTest(channel=name):
                self.assertEqual(get_url(r["urls"][-1])[0], ch["token_age"][1])
                self.assertEqual(get_url(r["variant"])[0], 200)  # playlists answer still
                fresh = resolve(name)
                self.assertNotEqual(fresh["streamer"], r["streamer"])
                self.assertEqual(get_url(fresh["urls"][-1])[0], 200)

    def test_chunks_that_fail_once(self):
        r = resolve("petsto")
        for url in r["urls"][-2:]:
            self.assertEqual([get_url(url)[0] for _ in range(3)], [500, 200, 200])
        # another session asks anew
        again = resolve("petsto")
        self.assertEqual(get_url(urllib.parse.urljoin(again["variant"], r["lines"][-1]))[0], 500)

        ch = sc.channel("petsto3")
        r = resolve("petsto3")
        newest = chunk_number(ch, r["lines"][-1])
        target = chunk_url(ch, r["streamer"], newest + ch["fail_once"])
        self.assertEqual([get_url(target)[0] for _ in range(2)], [500, 200])
        for offset in (-4, -2, 0):
            self.assertEqual(get_url(chunk_url(ch, r["streamer"], newest + offset))[0], 200, offset)

    def test_hole_and_cut_in_the_past(self):
        for name in ("luknja", "rezan"):
            ch = sc.channel(name)
            with self.subTest(channel=name):
                r = resolve(name)
                newest = chunk_number(ch, r["lines"][-1])
                bad = newest + (ch["missing"] if ch["missing"] is not None else ch["cut"])
                for number in (bad - 1, bad + 1):
                    self.assertEqual(get_url(chunk_url(ch, r["streamer"], number))[0], 200, number)
                out, end = raw_get("/" + chunk_url(ch, r["streamer"], bad).split("/", 3)[3])
                lines, body = split_answer(out)
                self.assertEqual(end, "close")
                if name == "luknja":
                    self.assertTrue(lines[0].startswith("HTTP/1.1 404 "))
                else:
                    self.assertEqual(lines[0], "HTTP/1.1 200 OK")
                    self.assertIn("Content-Length: %d" % ch["size"], lines)
                    self.assertEqual(body, content.chunk_bytes(name, bad, ch["size"])[:ch["size"] // 2])

    def test_outages_that_a_new_resolution_meets(self):
        # izpad: an API answer during the outage hands out the same session,
        # on the port that is away; izpadapi: the API answers 503 meanwhile.
        # After the outage the API answers as usual.
        for name in ("izpad-s", "izpadapi-s"):
            ch = sc.channel(name)
            with self.subTest(channel=name):
                r = resolve(name)
                first = time.monotonic()
                self.assertEqual(get_url(r["urls"][-1])[0], 200)
                time.sleep(max(0, first + ch["outage"][0] + 0.5 - time.monotonic()))
                with self.assertRaises(ConnectionRefusedError):
                    get_url(r["variant"])
                status, _, body = api_json("live", name)
                if ch["api_outage"]:
                    self.assertEqual(status, ch["api_outage"])
                else:
                    self.assertEqual((status, https_to_http(scan(body.decode(), "streamer"))),
                                     (200, r["streamer"]))
                time.sleep(max(0, first + sum(ch["outage"]) + 0.5 - time.monotonic()))
                self.assertEqual(get_url(r["variant"])[0], 200)
                fresh = resolve(name)
                self.assertNotEqual(fresh["streamer"], r["streamer"])

    def test_a_chunk_that_is_never_published(self):
        ch = sc.channel("vrzel")
        r = resolve("vrzel")
        newest = chunk_number(ch, r["lines"][-1])
        hole = newest + ch["hole"]
        time.sleep(ch["hole"] + 1.5)
        listed = [chunk_number(ch, line) for line in
                  get_url(r["variant"])[2].decode().splitlines() if line and not line.startswith("#")]
        self.assertIn(hole + 1, listed)
        self.assertNotIn(hole, listed)
        self.assertEqual(get_url(chunk_url(ch, r["streamer"], hole))[0], 404)
        self.assertEqual(get_url(chunk_url(ch, r["streamer"], hole + 1))[0], 200)

    def test_answers_that_ask_for_a_wait(self):
        ch = sc.channel("pocakaj")
        r = resolve("pocakaj")
        target = chunk_url(ch, r["streamer"], chunk_number(ch, r["lines"][-1]) + ch["fail_once"])
        time.sleep(ch["fail_once"] + 0.5)
        status, headers, _ = get_url(target)
        self.assertEqual((status, headers.get("Retry-After")), (429, "2"))
        self.assertEqual(get_url(target)[0], 200)
        show = sc.show("once_429_after")
        status, _, body = api_json("meta", show["id"])
        address = scan(body.decode(), "orig").replace("\\/", "/")
        status, headers, _ = get_url(address)
        self.assertEqual((status, headers.get("Retry-After")), (429, "2"))
        self.assertEqual(get_url(address)[0], 200)
        show_id = sc.show_id("meta_once_after")
        get("/nadzor/znova/%d" % show_id)
        status, headers, _ = get("/ava/getRecordingDrm/%d?client_id=%s" % (show_id, CID))
        self.assertEqual((status, headers.get("Retry-After")), (503, "2"))

    def test_idle_connections_are_closed(self):
        # Idle past the drawn time, the request gets a reset in place of an
        # answer; one sent at once is answered.
        r = resolve("nestrpen")
        port = int(re.match(r"http://127\.0\.0\.1:(\d+)/", r["streamer"]).group(1))
        path = "/" + r["urls"][-1].split("/", 3)[3]
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        try:
            time.sleep(sc.channel("nestrpen")["idle_close"][1] + 0.05)
            s.sendall(b"GET %s HTTP/1.0\r\n\r\n" % path.encode())
            with self.assertRaises(ConnectionResetError):
                s.recv(1)
        finally:
            s.close()
        self.assertEqual(get_url(r["urls"][-1])[0], 200)

    def test_wall_below_the_hole(self):
        ch = sc.channel("zid")
        r = resolve("zid")
        newest = chunk_number(ch, r["lines"][-1])
        for offset, status in ((0, 200), (-1, 404), (-2, 503), (-4, 503), (-40, 503)):
            with self.subTest(offset=offset):
                self.assertEqual(get_url(chunk_url(ch, r["streamer"], newest + offset))[0], status)

    def test_session_clock_holds_still_until_a_newer_chunk_is_asked(self):
        for name in ("mirni", "mirnoobzorje"):
            ch = sc.channel(name)
            with self.subTest(channel=name):
                r = resolve(name)
                held = chunk_number(ch, r["lines"][-1])
                time.sleep(ch["period"] + 0.5)  # the stand-in's own clock moves on meanwhile
                listed = get_url(r["variant"])[2].decode()
                self.assertEqual(chunk_number(ch, listed.rstrip().splitlines()[-1]), held)
                # The horizon counts from the chunk held, to the chunk.
                for offset, code in ((0, 200), (1 - ch["horizon"], 200), (-ch["horizon"], 404)):
                    self.assertEqual(get_url(chunk_url(ch, r["streamer"], held + offset))[0], code, offset)
                # A new session holds the newest of its own answer.
                self.assertGreater(newest_listed(ch)[1], held)
                # The first ask for a newer chunk finds it not there and starts
                # the session's clock: a period later the chunk is there.
                self.assertEqual(get_url(chunk_url(ch, r["streamer"], held + 1))[0], 404)
                time.sleep(ch["period"] + 0.2)
                self.assertEqual(get_url(chunk_url(ch, r["streamer"], held + 1))[0], 200)
                listed = get_url(r["variant"])[2].decode()
                self.assertGreater(chunk_number(ch, listed.rstrip().splitlines()[-1]), held)

    def test_parallel_connections_overlap(self):
        # All three requests are sent before any answer is read, so that
        # they overlap however late a thread of this test would start.
        ch = sc.channel("vzporedni")
        r = resolve("vzporedni")
        paths = [tagged("/" + url.split("/", 3)[3]) for url in r["urls"][-3:]]
        sockets = []
        for path in paths:
            s = socket.create_connection(("127.0.0.1", PORT), timeout=20)
            s.sendall(b"GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" % path.encode())
            sockets.append(s)
        for path, s in zip(paths, sockets):
            out = b""
            with s:
                for data in iter(lambda: s.recv(65536), b""):
                    out += data
            self.assertTrue(out.startswith(b"HTTP/1.1 200 "), out[:100])
            closed_by_standin(self, path, 10)
        spans = [standin_log.intervals(harness.STANDIN_LOG, path)[0] for path in paths]
        for accepted, closed in spans:
            self.assertGreaterEqual(closed - accepted, ch["chunk_delay"])
        self.assertLess(max(a for a, _ in spans), min(c for _, c in spans))  # all open at once


class RequestLog(unittest.TestCase):

    def test_raw_bytes_are_logged(self):
        tag = uuid.uuid4().hex
        cases = (
            ("one write", [b"GET /vaba/log-%s-1 HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                           b"X-Proba: a\tb \xc4\x8d\r\n\r\n" % tag.encode()]),
            ("two writes", [b"GET /vaba/log-%s-2 HTTP/1.0\r\nHo" % tag.encode(),
                            b"st: x\r\n\r\n"]),
            ("bare line feeds", [b"GET /vaba/log-%s-3?a=b HTTP/1.0\nAccept: */*\n\n" % tag.encode()]),
        )
        for what, pieces in cases:
            with self.subTest(what):
                s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
                for piece in pieces:
                    s.sendall(piece)
                    time.sleep(0.1)
                while s.recv(65536):
                    pass
                s.close()
                target = pieces[0].split(b" ")[1]
                self.assertEqual(standin_log.find_requests(harness.STANDIN_LOG, target),
                                 [b"".join(pieces)])

    def test_log_of_http_client_request(self):
        path = "/vaba/log-%s" % uuid.uuid4().hex
        before = time.monotonic()
        get(path)
        after = time.monotonic()
        logged = standin_log.find_requests(harness.STANDIN_LOG, path)
        self.assertEqual(len(logged), 1)
        self.assertTrue(logged[0].startswith(b"GET %s HTTP/1.1\r\n" % path.encode()))
        self.assertTrue(logged[0].endswith(b"\r\n\r\n"))
        # the connection's times, on the clock of this process too
        closed_by_standin(self, path, 10)
        [(accepted, closed)] = standin_log.intervals(harness.STANDIN_LOG, path)
        self.assertLessEqual(before, accepted)
        self.assertLessEqual(accepted, closed)
        self.assertLess(closed, time.monotonic())
        self.assertLess(accepted, after)


class Lifecycle(unittest.TestCase):

    def start(self, log):
        began = time.monotonic()
        proc = subprocess.Popen([sys.executable, os.path.join(TOOLS, "standin.py"), "--port", "0",
                                 "--client-id", CID, "--log", log],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        line = proc.stdout.readline().decode()
        return proc, line, time.monotonic() - began

    def test_start_serve_and_stop(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                log = os.path.join(harness.workdir(), "requests.log")
                proc, line, took = self.start(log)
                self.assertLess(took, 10.0)  # a bound for a loaded machine, not a speed figure
                m = re.fullmatch(r"stand-in broadcaster listening on http://127\.0\.0\.1:(\d+)\n", line)
                self.assertIsNotNone(m, line)
                port = int(m.group(1))
                self.assertEqual(listening_addresses(port), ["0100007F"])
                path = "/ava/getRecordingDrm/%d?client_id=%s" % (sc.DEFAULT_SHOW, CID)
                status, _, body = get(path, port)
                self.assertEqual(status, 200)
                # Another run hands out another token for the same show.
                self.assertNotEqual(scan(body.decode(), "jwt"), token_of(sc.DEFAULT_SHOW))
                self.assertEqual(len(standin_log.find_requests(log, path)), 1)
                proc.send_signal(sig)
                out, err = proc.communicate(timeout=10)
                self.assertEqual((proc.returncode, out, err), (0, b"", b""))


def listening_addresses(port):
    """Local addresses (hex, as /proc/net/tcp writes them) listening on port."""
    found = []
    with open("/proc/net/tcp") as f:
        for row in f.readlines()[1:]:
            local, state = row.split()[1], row.split()[3]
            address, hex_port = local.split(":")
            if int(hex_port, 16) == port and state == "0A":
                found.append(address)
    return found


class Readme(unittest.TestCase):

    def test_readme_shows_the_scenario_tables(self):
        with open(os.path.join(TOOLS, "README.md"), encoding="utf-8") as f:
            self.assertIn(sc.markdown_tables(), f.read())


if __name__ == "__main__":
    unittest.main()
