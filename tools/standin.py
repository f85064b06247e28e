#!/usr/bin/env python3
"""The stand-in broadcaster: a small threaded HTTP server on 127.0.0.1 that
answers snemko's API, file, playlist and chunk requests the way the
broadcaster's servers do, with the scenarios of standin_scenarios.py selected
by the show ID or channel name asked for.

    python3 tools/standin.py [--port 8069] [--client-id CID] [--log FILE]

It prints one line saying where it listens, then serves until SIGTERM or
SIGINT and exits with 0. See tools/README.md.
"""
import sys

sys.dont_write_bytecode = True  # keep tools/ free of caches when run by hand

import argparse
import os
import re
import select
import shutil
import signal
import socket
import struct
import tempfile
import threading
import time
import traceback
import urllib.parse

import standin_content as content
import standin_log
import standin_scenarios as sc

HEADER_LIMIT = 65536     # a request header longer than this is cut off
READ_TIMEOUT = 15        # seconds a client may take to send its request
DRAIN_TIMEOUT = 5        # seconds to wait for the client's close after an answer
IO_BLOCK = 1 << 20

# Generated recordings, one file per show in the cache directory.
_recordings = {}
_recordings_lock = threading.Lock()


# ---- answers -----------------------------------------------------------------

def head_text(status, headers, reason=None):
    """A response header: status line, header lines, the empty line."""
    reasons = {200: "OK", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
               400: "Bad Request", 500: "Internal Server Error"}
    lines = ["HTTP/1.1 %s %s" % (status, reason or reasons.get(status, "Status"))]
    lines += ["Server: stand-in", "Connection: close"]
    lines += ["%s: %s" % item for item in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def answer(conn, status, ctype, body, extra=()):
    headers = [("Content-Type", ctype), ("Content-Length", str(len(body)))] + list(extra)
    conn.sendall(head_text(status, headers) + body)


def answer_json(conn, status, text):
    answer(conn, status, "application/json; charset=utf-8", text.encode())


def answer_error(conn, status, message):
    answer_json(conn, status, content.error_json(status, message))


def reset(conn):
    """Closes with SO_LINGER 0, so the kernel sends a reset."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


# ---- recordings --------------------------------------------------------------

def recording_file(ctx, show):
    """The path of a show's recording in the cache directory, generated on
    first use (written in blocks, never held whole in memory)."""
    with _recordings_lock:
        lock = _recordings.setdefault(show["id"], threading.Lock())
    path = os.path.join(ctx["cache_dir"], "%d.bin" % show["id"])
    with lock:
        if not os.path.exists(path):
            pattern = content.recording_pattern(show["id"])
            block = pattern * (IO_BLOCK // content.RECORDING_PERIOD + 2)
            partial = path + ".part"
            with open(partial, "wb") as f:
                for offset in range(0, show["size"], IO_BLOCK):
                    start = offset % content.RECORDING_PERIOD
                    f.write(block[start:start + min(IO_BLOCK, show["size"] - offset)])
            os.rename(partial, path)
    return path


def wait_or_close(conn, seconds):
    """Waits up to `seconds`; returns False early when the client closed."""
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return True
        ready, _, _ = select.select([conn], [], [], left)
        if ready:
            try:
                if not conn.recv(4096, socket.MSG_PEEK):
                    return False
            except OSError:
                return False
            conn.recv(4096)  # a client sending more is ignored


def send_body_part(conn, source, offset, count):
    """Sends count bytes of source (a path: with sendfile; bytes: as they are)."""
    if count <= 0:
        return
    if isinstance(source, bytes):
        conn.sendall(source[offset:offset + count])
        return
    with open(source, "rb") as f:
        conn.sendfile(f, offset, count)


def send_body(conn, fault, source, size):
    """The body of a download, as the show's fault shapes it."""
    name = fault[0] if fault else None
    if name == "truncated":
        send_body_part(conn, source, 0, size // 2)
    elif name == "drip":
        pieces = max(1, int(fault[1] * 8))
        step = -(-size // pieces)
        for offset in range(0, size, step):
            send_body_part(conn, source, offset, min(step, size - offset))
            if offset + step < size and not wait_or_close(conn, fault[1] / pieces):
                return
    elif name == "stall":
        send_body_part(conn, source, 0, fault[1])
        if wait_or_close(conn, fault[2]):
            send_body_part(conn, source, fault[1], size - fault[1])
    elif name != "zero_length":
        send_body_part(conn, source, 0, size)
        if name == "overlong":
            conn.sendall(sc.OVERLONG_TAIL)


def serve_file(ctx, conn, show, kind):
    """A recording, subtitles or thumbnail download with the show's fault."""
    fault = show["fault"]
    name = fault[0] if fault else None
    if name == "reset":
        return "reset"
    if name == "status":
        answer(conn, fault[1], "text/html; charset=utf-8",
               content.error_html(fault[1], "Posnetek ni na voljo."))
        return None
    if kind == "recording":
        source, ctype = recording_file(ctx, show), "video/mp4"
        if show["media_type"] == "audio":
            ctype = "audio/mpeg"
        size = show["size"]
    elif kind == "subtitles":
        source, ctype = content.subtitles_text(show["id"]), "text/vtt; charset=utf-8"
        size = len(source)
    else:
        source, ctype = content.thumbnail_jpeg(show["id"]), "image/jpeg"
        size = len(source)
    if name == "header_cut":
        conn.sendall(head_text(200, [("Content-Type", ctype)])[:-2] + b"Content-Len")
        return None
    length = [("Content-Length", str(size))]
    if name == "no_length":
        length = []
    elif name == "lower_length":
        length = [("content-length", str(size))]
    elif name == "zero_length":
        length = [("Content-Length", "0")]
    conn.sendall(head_text(200, [("Content-Type", ctype)] + length))
    send_body(conn, fault, source, size)
    return None


# ---- routes ------------------------------------------------------------------

def api_subject(ctx, conn, query, subject, missing):
    """The show or channel an API request is about, or None after answering
    403 for a wrong client identifier or 404 for an unknown subject."""
    if query.get("client_id", [None])[0] != ctx["client_id"]:
        answer_error(conn, 403, "Napačen client_id.")
        return None
    if subject is None:
        answer_error(conn, 404, missing)
    return subject


def answer_json_status_nan(conn, text):
    """A JSON answer whose status line carries no number: "HTTP/1.1 abc Neznano"."""
    body = text.encode()
    conn.sendall(head_text("abc", [("Content-Type", "application/json"),
                                   ("Content-Length", str(len(body)))], "Neznano") + body)


def route_recording_drm(ctx, conn, match, query):
    show = api_subject(ctx, conn, query, sc.show_by_id(int(match.group(1))), "Posnetek ne obstaja.")
    if show is None:
        return
    if show["api_fault"] == "meta_status_nan":
        answer_json_status_nan(conn, content.metadata_json(ctx, show))
    else:
        answer_json(conn, 200, content.metadata_json(ctx, show))


def route_media(ctx, conn, match, query):
    show = api_subject(ctx, conn, query, sc.show_by_id(int(match.group(1))), "Posnetek ne obstaja.")
    if show is None:
        return
    if query.get("jwt", [""])[0] != content.token(ctx["secret"], show):
        answer_error(conn, 403, "Neveljaven žeton.")
    elif show["api_fault"] == "media_header_cut":
        conn.sendall(head_text(200, [("Content-Type", "application/json")])[:-4] + b"\r\nConte")
    elif show["api_fault"] == "media_status_nan":
        answer_json_status_nan(conn, content.media_json(ctx, show))
    else:
        answer_json(conn, 200, content.media_json(ctx, show))


def route_vod(ctx, conn, match, query):
    show = sc.show_by_id(int(match.group(1)))
    name = match.group(2)
    if show is not None:
        for kind, listed in zip(sc.KINDS, show["names"]):
            if listed.split("?", 1)[0] == name:
                return serve_file(ctx, conn, show, kind)
    answer(conn, 404, "text/html; charset=utf-8", content.error_html(404, "Datoteka ne obstaja."))
    return None


def route_decoy(ctx, conn, match, query):
    answer(conn, 404, "text/plain; charset=utf-8",
           b"vaba: ta naslov ni pravi (%s)\n" % match.group(0).encode())


def route_archive_page(ctx, conn, match, query):
    show = sc.show_by_id(int(match.group(1)))
    if show is None:
        answer(conn, 404, "text/html; charset=utf-8", content.error_html(404, "Oddaja ne obstaja."))
    else:
        answer(conn, 200, "text/html; charset=utf-8", content.archive_page(show))


def route_live_api(ctx, conn, match, query):
    ch = api_subject(ctx, conn, query, sc.channel(match.group(1)), "Program ne obstaja.")
    if ch is not None:
        answer_json(conn, 200, content.live_json(ctx, ch, newest_now(ctx, ch)))


def newest_now(ctx, ch):
    return content.newest(ch, time.monotonic() - ctx["start"])


def chunk_regex(ch):
    """The chunk names of a channel, with the chunk number as group 1."""
    pattern = re.escape(ch["chunk"]).replace(re.escape("{b}"), r"\d+")
    return re.compile(pattern.replace(re.escape("{n}"), r"(\d+)"))


def serve_chunk(ctx, conn, ch, number):
    top = newest_now(ctx, ch)
    if number > top:
        status = ch["future"]
    elif number <= top - ch["horizon"]:
        status = 404
    else:
        body = content.chunk_bytes(ch["name"], number, ch["size"])
        conn.sendall(head_text(200, [("Content-Type", "video/mp2t"),
                                     ("Content-Length", str(len(body)))]))
        send_body(conn, ("drip", ch["drip"]) if ch["drip"] else None, body, len(body))
        return None
    answer(conn, status, "text/html; charset=utf-8", content.error_html(status, "Kos ni na voljo."))
    if status == 404 and ch["reset_after_404"]:
        return "reset"
    return None


def route_live(ctx, conn, match, query):
    """Master playlist, chunk playlists and chunks under /zivo/NAME/...; any
    segments between the name and the last one are ignored."""
    ch = sc.channel(match.group(1))
    rest = match.group(2)
    last = rest.rsplit("/", 1)[-1] if rest is not None else None
    bitrates = [str(b) for b, _ in sc.VARIANTS]
    variant = re.fullmatch(r"chunklist_b(\d+)\.m3u8", last or "")
    chunk = chunk_regex(ch).fullmatch(last or "") if ch else None
    playlist_type = "application/vnd.apple.mpegurl"
    if ch is None:
        answer(conn, 404, "text/plain", b"ni takega programa\n")
    elif last is None or last == "playlist.m3u8":
        answer(conn, 200, playlist_type, content.master_playlist(ch))
    elif last == "" or (variant and variant.group(1) in bitrates):
        if ch["chunklist_status"] != 200:
            answer(conn, ch["chunklist_status"], "text/html; charset=utf-8",
                   content.error_html(ch["chunklist_status"], "Seznam ni na voljo."))
            return None
        bitrate = int(variant.group(1)) if variant else sc.VARIANTS[0][0]
        body = content.chunk_playlist(ctx, ch, newest_now(ctx, ch), bitrate)
        extra = [("Content-Encoding", "gzip")] if ch["gzip"] else []
        answer(conn, 200, playlist_type, body, extra)
    elif chunk:
        return serve_chunk(ctx, conn, ch, int(chunk.group(1)))
    else:
        answer(conn, 404, "text/html; charset=utf-8", content.error_html(404, "Ni takega kosa."))
        if ch["reset_after_404"]:
            return "reset"
    return None


def route_index(ctx, conn, match, query):
    answer(conn, 200, "text/plain; charset=utf-8",
           b"nadomestni strezenik: glej tools/README.md\n")


ROUTES = [
    (re.compile(r"/ava/getRecordingDrm/(\d{1,10})"), route_recording_drm),
    (re.compile(r"/ava/getMedia/(\d{1,10})/"), route_media),
    (re.compile(r"/ava/getLiveStream/tv\.([^/]*)"), route_live_api),
    (re.compile(r"/vod/(\d{1,10})/([^/]*)"), route_vod),
    (re.compile(r"/vaba/.*"), route_decoy),
    (re.compile(r"/arhiv/v/(\d{1,10})"), route_archive_page),
    (re.compile(r"/zivo/([^/]+)(?:(/.*))?"), route_live),
    (re.compile(r"/"), route_index),
]


def dispatch(ctx, conn, raw):
    """Answers one request; returns "reset" when the connection is to be
    reset instead of closed."""
    line = raw.split(b"\n", 1)[0].rstrip(b"\r").decode("latin-1")
    parts = line.split(" ")
    if len(parts) != 3 or not parts[1].startswith("/"):
        answer_error(conn, 400, "Nerazumljiva zahteva.")
        return None
    if parts[0] != "GET":
        answer_error(conn, 405, "Samo GET.")
        return None
    path, _, query_text = parts[1].partition("?")
    query = urllib.parse.parse_qs(query_text, keep_blank_values=True)
    for pattern, route in ROUTES:
        match = pattern.fullmatch(path)
        if match:
            return route(ctx, conn, match, query)
    answer_error(conn, 404, "Ni takega naslova.")
    return None


# ---- connections -------------------------------------------------------------

def read_request(conn):
    """The bytes up to and including the empty line that ends the header (and
    whatever came with them); fewer when the client stops or closes first."""
    conn.settimeout(READ_TIMEOUT)
    raw = b""
    while b"\r\n\r\n" not in raw and b"\n\n" not in raw and len(raw) < HEADER_LIMIT:
        try:
            data = conn.recv(HEADER_LIMIT)
        except OSError:
            break
        if not data:
            break
        raw += data
    return raw


def close_gracefully(conn):
    """Ends the answer with a FIN and waits a little for the client to close,
    so unread request bytes never turn the close into a reset."""
    try:
        conn.shutdown(socket.SHUT_WR)
        conn.settimeout(DRAIN_TIMEOUT)
        while conn.recv(4096):
            pass
    except OSError:
        pass
    conn.close()


def handle(ctx, conn, peer):
    try:
        raw = read_request(conn)
        standin_log.log_request(peer, raw)
        complete = b"\r\n\r\n" in raw or b"\n\n" in raw
        outcome = dispatch(ctx, conn, raw) if complete else None
        if outcome == "reset":
            reset(conn)
            return
    except OSError:
        pass  # the client went away in the middle of the answer
    except Exception:
        traceback.print_exc()
        sys.stderr.flush()
    close_gracefully(conn)


def dead_port_socket():
    """A loopback port where nothing listens: bound (so no one else gets it
    while the stand-in runs) but never listening, so connects are refused."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    return s


def stop(signum, frame):
    raise KeyboardInterrupt


def main(argv):
    parser = argparse.ArgumentParser(description="stand-in broadcaster for snemko's tests")
    parser.add_argument("--port", type=int, default=sc.DEFAULT_PORT)
    parser.add_argument("--client-id", default=sc.DEFAULT_CLIENT_ID)
    parser.add_argument("--log", default=None, help="file that gets the raw bytes of every request")
    args = parser.parse_args(argv)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", args.port))
    except OSError as e:
        print("stand-in: cannot listen on 127.0.0.1:%d: %s" % (args.port, e.strerror),
              file=sys.stderr)
        return 1
    listener.listen(128)
    dead = dead_port_socket()
    ctx = {
        "port": listener.getsockname()[1],
        "dead_port": dead.getsockname()[1],
        "client_id": args.client_id,
        "secret": os.urandom(32),
        "start": time.monotonic(),
        "cache_dir": tempfile.mkdtemp(prefix="snemko-standin-"),
    }
    standin_log.open_log(args.log)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("stand-in broadcaster listening on http://127.0.0.1:%d" % ctx["port"], flush=True)
    try:
        while True:
            conn, peer = listener.accept()
            threading.Thread(target=handle, args=(ctx, conn, peer), daemon=True).start()
    except KeyboardInterrupt:
        pass
    finally:
        listener.close()
        dead.close()
        standin_log.close_log()
        shutil.rmtree(ctx["cache_dir"], ignore_errors=True)
    return 0


if __name__ == "__main__":
    status = main(sys.argv[1:])
    sys.stdout.flush()
    sys.stderr.flush()
    # Connection threads may still be sending or sleeping; they end with the
    # process instead of racing the interpreter's shutdown.
    os._exit(status)
