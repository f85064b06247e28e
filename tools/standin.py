#!/usr/bin/env python3
"""The stand-in broadcaster: a small threaded HTTP server on 127.0.0.1 that
answers snemko's API, file, playlist and chunk requests the way the
broadcaster's servers do, with the scenarios of standin_scenarios.py selected
by the show ID or channel name asked for.

    python3 tools/standin.py [--port 8069] [--client-id CID] [--log FILE]

It prints one line saying where it listens, then serves until SIGTERM or
SIGINT and exits with 0. See tools/README.md.

State is kept per session or per round, never for the whole run (the tests
run in parallel against one stand-in): see standin_scenarios.py. Live
sessions start with every getLiveStream answer of a channel with a session
rule; their number travels in the streamer address (/zivo/NAME/sN). A
channel with an outage gives each session a listening port of its own, which
its own thread closes for the outage and opens again; it closes for good
SESSION_LIFE seconds after the API answer. A channel on the session's clock
holds the session's newest chunk still until the session asks for a newer
one. A show with a "once" fault gives a
session to the addresses of every API answer (/vod/ID/sN/NAME); a metadata
answer that fails once counts rounds per show ID (ONCE_ROUND seconds, or until
GET /nadzor/znova/ID).
"""
import sys

sys.dont_write_bytecode = True  # keep tools/ free of caches when run by hand

import argparse
import os
import random
import re
import select
import shutil
import signal
import socket
import struct
import tempfile
import itertools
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
IDLE_LINGER = 1          # seconds an idle connection closed by idle_close waits for its request

# Generated recordings, one file per show in the cache directory.
_recordings = {}
_recordings_lock = threading.Lock()

# Live sessions by number, the newest of each channel by name, and what has
# been asked once (key: time of the ask).
_sessions = {}
_newest_sessions = {}
_asked = {}
_state_lock = threading.Lock()
_session_numbers = itertools.count(1)


# ---- answers -----------------------------------------------------------------

def head_text(status, headers, reason=None):
    """A response header: status line, header lines, the empty line."""
    reasons = {200: "OK", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
               400: "Bad Request", 410: "Gone", 500: "Internal Server Error",
               429: "Too Many Requests", 503: "Service Unavailable"}
    lines = ["HTTP/1.1 %s %s" % (status, reason or reasons.get(status, "Status"))]
    lines += ["Server: stand-in", "Connection: close"]
    lines += ["%s: %s" % item for item in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def answer(conn, status, ctype, body, extra=()):
    headers = [("Content-Type", ctype), ("Content-Length", str(len(body)))] + list(extra)
    conn.sendall(head_text(status, headers) + body)


def answer_json(conn, status, text):
    answer(conn, status, "application/json; charset=utf-8", text.encode())


def answer_error(conn, status, message, extra=()):
    answer(conn, status, "application/json; charset=utf-8",
           content.error_json(status, message).encode(), extra)


def retry_after(seconds):
    """The header line that asks for a wait of seconds (a tuple of none or
    one), as extra header items."""
    return [("Retry-After", str(s)) for s in seconds]


def reset(conn):
    """Closes with SO_LINGER 0, so the kernel sends a reset."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


# ---- state -------------------------------------------------------------------

def first_time(key, round_seconds=None):
    """True the first time `key` is asked; again once round_seconds have
    passed since that first time (never again with None)."""
    now = time.monotonic()
    with _state_lock:
        then = _asked.get(key)
        if then is not None and (round_seconds is None or now - then < round_seconds):
            return False
        _asked[key] = now
        return True


def forget(key):
    with _state_lock:
        _asked.pop(key, None)


def new_session_number():
    with _state_lock:
        return next(_session_numbers)


def session_of(ch, rest):
    """The live session named by the "sN" segment of a path under
    /zivo/NAME (it must be one of this channel), or None."""
    for segment in (rest or "").split("/"):
        m = re.fullmatch(r"s(\d+)", segment)
        if m:
            with _state_lock:
                found = _sessions.get(int(m.group(1)))
            return found if found is not None and found["channel"] == ch["name"] else None
    return None


def token_fresh(ch, session, rest):
    """Whether a chunk request of a token channel carries its session's
    token, and that token is younger than the channel's limit."""
    if session is None or "t" + session["token"] not in (rest or "").split("/"):
        return False
    return time.monotonic() - session["started"] <= ch["token_age"][0]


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


def send_for_a_while(conn, first, piece, pause):
    """Sends first, then piece after piece, pause seconds apart, until the
    client closes or HOSTILE_LIMIT seconds have passed. A client that reads
    nothing holds a send up to that limit at most."""
    deadline = time.monotonic() + sc.HOSTILE_LIMIT
    conn.settimeout(sc.HOSTILE_LIMIT)
    conn.sendall(first)
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        conn.settimeout(left)
        conn.sendall(piece)
        if not wait_or_close(conn, min(pause, left)):
            return


def send_trickle(conn, body, step, interval):
    """Sends body `step` bytes at a time, `interval` seconds apart, until it
    is all sent, the client closes or HOSTILE_LIMIT seconds have passed."""
    deadline = time.monotonic() + sc.HOSTILE_LIMIT
    for offset in range(0, len(body), step):
        conn.sendall(body[offset:offset + step])
        left = deadline - time.monotonic()
        if offset + step >= len(body) or left <= 0:
            return
        if not wait_or_close(conn, min(interval, left)):
            return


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
    elif name == "trickle":
        if not isinstance(source, bytes):
            with open(source, "rb") as f:
                source = f.read(size)
        send_trickle(conn, source[:size], 1, fault[1])
    elif name != "zero_length":
        send_body_part(conn, source, 0, size)
        if name == "overlong":
            conn.sendall(sc.OVERLONG_TAIL)


def file_source(ctx, show, kind):
    """(source, content type, size) of a show's recording, subtitles or
    thumbnail; the source is a path (the recording) or bytes."""
    if kind == "recording":
        ctype = "audio/mpeg" if show["media_type"] == "audio" else "video/mp4"
        return recording_file(ctx, show), ctype, show["size"]
    if kind == "subtitles":
        source = content.subtitles_text(show["id"])
        return source, "text/vtt; charset=utf-8", len(source)
    source = content.thumbnail_jpeg(show["id"])
    return source, "image/jpeg", len(source)


def length_headers(fault, size):
    """The Content-Length lines of a download as its fault writes them."""
    name = fault[0] if fault else None
    if name == "no_length":
        return []
    if name == "lower_length":
        return [("content-length", str(size))]
    if name == "zero_length":
        return [("Content-Length", "0")]
    if name == "lengths":
        return [("Content-Length", value) for value in fault[1:]]
    return [("Content-Length", str(size))]


def extra_header_lines(fault):
    """Header lines that a fault puts before the usual ones (bytes, each
    with its line end)."""
    name = fault[0] if fault else None
    if name == "many_lines":
        return b"".join(b"X-Vrstica-%05d: " % k + b"v" * (fault[2] - len(b"X-Vrstica-00000: "))
                        + b"\r\n" for k in range(fault[1]))
    if name == "long_line":
        return b"X-Dolga: " + b"d" * (fault[1] - len(b"X-Dolga: ")) + b"\r\n"
    return b""


def serve_file(ctx, conn, show, kind, session):
    """A recording, subtitles or thumbnail download with the show's fault."""
    fault = show["fault"]
    name = fault[0] if fault else None
    if name == "reset":
        return "reset"
    if name == "once" and first_time(("vod", session, show["id"], kind),
                                      None if session else sc.ONCE_ROUND):
        name = "status"
        fault = ("status",) + fault[1:]
    if name == "status":
        answer(conn, fault[1], "text/html; charset=utf-8",
               content.error_html(fault[1], "Posnetek ni na voljo."), retry_after(fault[2:]))
        return None
    if name == "endless_line":
        send_for_a_while(conn, b"HTTP/1.1 200 OK\r\nX-Endless: ", b"c" * sc.ENDLESS_PIECE,
                         sc.ENDLESS_PAUSE)
        return None
    if name == "endless_lines":
        send_for_a_while(conn, b"HTTP/1.1 200 OK\r\n",
                         b"X-N: v\r\n" * (sc.ENDLESS_PIECE // len(b"X-N: v\r\n")), sc.ENDLESS_PAUSE)
        return None
    source, ctype, size = file_source(ctx, show, kind)
    if name == "header_cut":
        conn.sendall(head_text(200, [("Content-Type", ctype)])[:-2] + b"Content-Len")
        return None
    head = head_text(fault[1] if name == "status_text" else 200,
                     [("Content-Type", ctype)] + length_headers(fault, size),
                     "OK" if name == "status_text" else None)
    status_line, _, rest = head.partition(b"\r\n")
    conn.sendall(status_line + b"\r\n" + extra_header_lines(fault) + rest)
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


def with_session(show):
    """The show with a new session for the addresses of one API answer, where
    its downloads keep state."""
    if show["fault"] and show["fault"][0] == "once":
        show["session"] = new_session_number()
    return show


def answer_metadata_fault(ctx, conn, show, fault):
    """The metadata answer as the show's API fault shapes it."""
    name, text = fault[0], content.metadata_json(ctx, show)
    ctype = ("Content-Type", "application/json; charset=utf-8")
    if name == "meta_status_nan":
        answer_json_status_nan(conn, text)
    elif name == "meta_endless":
        send_for_a_while(conn, head_text(200, [ctype]) + text.encode(), b" " * sc.ENDLESS_PIECE,
                         sc.ENDLESS_PAUSE)
    elif name == "meta_big":
        conn.sendall(head_text(200, [ctype, ("Content-Length", str(fault[1]))]))
        body = content.filled(text, fault[1])
        for offset in range(0, len(body), IO_BLOCK):
            conn.sendall(body[offset:offset + IO_BLOCK])
    elif name == "meta_trickle":
        conn.sendall(head_text(200, [ctype, ("Content-Length", str(fault[2]))]))
        send_trickle(conn, content.filled(text, fault[2]), fault[1], 1)
    elif name == "meta_lengths":
        conn.sendall(head_text(200, [ctype, ("Content-Length", fault[1])]) + text.encode())
    elif name == "meta_once" and first_time(("meta", show["id"]), sc.ONCE_ROUND):
        answer_error(conn, fault[1], "Storitev trenutno ni na voljo.", retry_after(fault[2:]))
    else:
        answer_json(conn, 200, text)


def route_recording_drm(ctx, conn, match, query):
    show = api_subject(ctx, conn, query, sc.show_by_id(int(match.group(1))), "Posnetek ne obstaja.")
    if show is None:
        return
    show = with_session(show)
    if show["api_fault"]:
        answer_metadata_fault(ctx, conn, show, show["api_fault"])
    else:
        answer_json(conn, 200, content.metadata_json(ctx, show))


def route_media(ctx, conn, match, query):
    show = api_subject(ctx, conn, query, sc.show_by_id(int(match.group(1))), "Posnetek ne obstaja.")
    if show is None:
        return
    show = with_session(show)
    api_fault = show["api_fault"][0] if show["api_fault"] else None
    if query.get("jwt", [""])[0] != content.token(ctx["secret"], show):
        answer_error(conn, 403, "Neveljaven žeton.")
    elif api_fault == "media_header_cut":
        conn.sendall(head_text(200, [("Content-Type", "application/json")])[:-4] + b"\r\nConte")
    elif api_fault == "media_status_nan":
        answer_json_status_nan(conn, content.media_json(ctx, show))
    else:
        answer_json(conn, 200, content.media_json(ctx, show))


def route_vod(ctx, conn, match, query):
    """A download at /vod/ID/NAME, or /vod/ID/sN/NAME in a session; NAME as
    the API gives it, raw or with %-escapes."""
    show = sc.show_by_id(int(match.group(1)))
    session = int(match.group(2)) if match.group(2) else None
    name = match.group(3)
    if show is not None:
        for kind, listed in zip(sc.KINDS, show["names"]):
            if listed.split("?", 1)[0] in (name, urllib.parse.unquote(name)):
                return serve_file(ctx, conn, show, kind, session)
    answer(conn, 404, "text/html; charset=utf-8", content.error_html(404, "Datoteka ne obstaja."))
    return None


def route_decoy(ctx, conn, match, query):
    answer(conn, 404, "text/plain; charset=utf-8",
           b"vaba: ta naslov ni pravi (%s)\n" % match.group(0).encode())


def route_new_round(ctx, conn, match, query):
    """Starts a new round of the "once" faults of a show without a session."""
    show_id = int(match.group(1))
    forget(("meta", show_id))
    for kind in sc.KINDS:
        forget(("vod", None, show_id, kind))
    answer(conn, 200, "text/plain; charset=utf-8", b"nov krog\n")


def route_new_live_round(ctx, conn, match, query):
    """Starts a new round of a channel's first API answer (api_once)."""
    forget(("api", match.group(1)))
    answer(conn, 200, "text/plain; charset=utf-8", b"nov krog\n")


def route_archive_page(ctx, conn, match, query):
    show = sc.show_by_id(int(match.group(1)))
    if show is None:
        answer(conn, 404, "text/html; charset=utf-8", content.error_html(404, "Oddaja ne obstaja."))
    else:
        answer(conn, 200, "text/html; charset=utf-8", content.archive_page(show))


def route_live_api(ctx, conn, match, query):
    ch = api_subject(ctx, conn, query, sc.channel(match.group(1)), "Program ne obstaja.")
    if ch is None:
        return
    if ch["api_once"] and first_time(("api", ch["name"]), sc.ONCE_ROUND):
        answer_error(conn, ch["api_once"], "Storitev trenutno ni na voljo.")
        return
    with _state_lock:
        latest = _newest_sessions.get(ch["name"])
    now = time.monotonic()
    if ch["api_outage"] and latest is not None and in_outage(ch, latest, now):
        answer_error(conn, ch["api_outage"], "Storitev trenutno ni na voljo.")
        return
    if ch["outage_shared"] and latest is not None and not outage_over(ch, latest, now):
        session = latest
    else:
        session = new_session(ctx, ch) if sc.needs_session(ch) else None
    answer_json(conn, 200, content.live_json(ctx, ch, newest_now(ctx, ch, session), session))


def newest_now(ctx, ch, session=None):
    """The channel's newest chunk now: on the stand-in's clock, or on the
    session's own for a channel with clock "session"; for a session whose
    stream has ended, the newest at its end; less what a renumbered session
    has fallen back by."""
    now = time.monotonic()
    if session is not None and ch["clock"] == "session":
        return session_newest(ch, session, now) - renumbered_by(ch, session, now)
    back = renumbered_by(ch, session, now)
    if session is not None and stream_ended(ch, session, now):
        now = session["started"] + ch["ends_after"]
    return content.newest(ch, now - ctx["start"]) - back


def renumbered_by(ch, session, now):
    """How many chunks the session's numbers have fallen back by now."""
    if session is None or not ch["renumber"] or session["first_chunk"] is None:
        return 0
    delay, back = ch["renumber"]
    return back if now >= session["first_chunk"] + delay else 0


def stream_ended(ch, session, now):
    """Whether the session's stream has ended (ends_after)."""
    return session is not None and ch["ends_after"] is not None and now >= session["started"] + ch["ends_after"]


def hole_of(ch, session, now):
    """The number of the session's hole while it is unpublished, or None."""
    if session is None or ch["hole"] is None or session["newest"] is None:
        return None
    first = session["first_chunk"]
    if ch["hole_for"] is not None and first is not None and now >= first + ch["hole_for"]:
        return None
    return session["newest"] + ch["hole"]


def date_zero(ch, session):
    """The chunk dated DATE_TIME_BASE: counted from the session's newest
    with date_from, else chunk 0."""
    if ch["date_from"] is None or session is None or session["newest"] is None:
        return 0
    return session["newest"] + ch["date_from"]


def session_newest(ch, session, now):
    """The newest chunk on the session's clock: the newest at its API answer
    until the session first asked for a newer chunk, then one more per
    period since that ask."""
    since = session["moving_since"]
    if since is None:
        return session["held"]
    return session["held"] + int((now - since) // ch["period"])


def start_session_clock(ch, session, number):
    """A session on its own clock starts it with its first ask for a chunk
    newer than the one it holds."""
    if session is None or ch["clock"] != "session":
        return
    with _state_lock:
        if session["moving_since"] is None and number > session["held"]:
            session["moving_since"] = time.monotonic()


def new_session(ctx, ch):
    """A live session of the channel, begun by one API answer; a channel with
    an outage gets a listening port of its own for it."""
    number = new_session_number()
    session = {"number": number, "channel": ch["name"], "started": time.monotonic(),
               "newest": None, "token": content.session_token(ctx["secret"], number),
               "first_chunk": None, "port": None,
               "held": newest_now(ctx, ch), "moving_since": None}
    listener = None
    if ch["outage"] or ch["idle_close"]:
        listener = listening_socket(0)
        session["port"] = listener.getsockname()[1]
    with _state_lock:
        _sessions[number] = session
        _newest_sessions[ch["name"]] = session
    if listener is not None:
        threading.Thread(target=serve_session_port, args=(ctx, ch, session, listener),
                         daemon=True).start()
    return session


def in_outage(ch, session, now):
    first = session["first_chunk"]
    if first is None or not ch["outage"]:
        return False
    delay, length = ch["outage"]
    return first + delay <= now < first + delay + length


def outage_over(ch, session, now):
    """Whether the session's outage has come and gone."""
    first = session["first_chunk"]
    return first is not None and now >= first + sum(ch["outage"])


def serve_session_port(ctx, ch, session, listener):
    """Accepts the connections of one session's port; closes the port for
    the outage (so connecting is refused) and opens it again afterwards, and
    for good SESSION_LIFE seconds after the session began."""
    end = session["started"] + sc.SESSION_LIFE
    try:
        while time.monotonic() < end:
            if in_outage(ch, session, time.monotonic()):
                if listener is not None:
                    listener.close()
                    listener = None
                time.sleep(0.02)
                continue
            if listener is None:
                listener = listening_socket(session["port"], quiet=True)
                if listener is None:
                    time.sleep(0.05)  # the port is not free yet; try again
                    continue
            ready, _, _ = select.select([listener], [], [], 0.05)
            if ready:
                accept_one(ctx, listener, ch["idle_close"])
    finally:
        if listener is not None:
            listener.close()


def chunk_regex(ch):
    """The chunk names of a channel, with the chunk number as group 1 (a
    query of the chunk lines is no part of the name)."""
    pattern = re.escape(ch["chunk"].split("?")[0]).replace(re.escape("{b}"), r"\d+")
    return re.compile(pattern.replace(re.escape("{n}"), r"(\d+)"))


def note_newest(session, top):
    """Keeps the newest chunk of the session's first chunk playlist (the
    newest at its first chunk request, when that came first): the chunk the
    session's offsets count from."""
    with _state_lock:
        if session["newest"] is None:
            session["newest"] = top


def at_offset(ch, session, field, number):
    """Whether the chunk is the one the channel's `field` names, counted from
    the session's newest chunk."""
    return session is not None and ch[field] is not None and number == session["newest"] + ch[field]


def older_than_missing(ch, session, number):
    """Whether the chunk lies below the one the channel's `missing` names and
    the channel gives those a status of their own."""
    return (session is not None and ch["beyond_missing"] is not None and ch["missing"] is not None
            and number < session["newest"] + ch["missing"])


def fails_once(ch, session, number):
    if ch["fail_once"] is None:
        return False
    if ch["fail_once"] != "all" and not at_offset(ch, session, "fail_once", number):
        return False
    if session is None:
        return first_time(("kos", None, ch["name"], number), sc.ONCE_ROUND)
    return first_time(("kos", session["number"], number))


def refusal(ch, session, rest, number, top):
    """The status a chunk request gets instead of its chunk, or None."""
    if ch["token_age"] and not token_fresh(ch, session, rest):
        return ch["token_age"][1]
    if number == hole_of(ch, session, time.monotonic()):
        return 404
    if number > top:
        return ch["future"]
    if older_than_missing(ch, session, number):
        return ch["beyond_missing"]
    if number <= top - ch["horizon"] or at_offset(ch, session, "missing", number):
        return 404
    if fails_once(ch, session, number):
        return ch["once_status"]
    return None


def serve_chunk(ctx, conn, ch, number, session, rest):
    start_session_clock(ch, session, number)
    top = newest_now(ctx, ch, session)
    if session is not None:
        note_newest(session, top)
        if session["first_chunk"] is None:
            session["first_chunk"] = time.monotonic()
    status = refusal(ch, session, rest, number, top)
    if status is None:
        body = content.chunk_bytes(ch["name"], number, ch["size"])
        conn.sendall(head_text(200, [("Content-Type", "video/mp2t"),
                                     ("Content-Length", str(len(body)))]))
        if ch["chunk_delay"] and not wait_or_close(conn, ch["chunk_delay"]):
            return None
        if at_offset(ch, session, "cut", number):
            body = body[:len(body) // 2]
        send_body(conn, ("drip", ch["drip"]) if ch["drip"] else None, body, len(body))
        return None
    wait = (ch["once_retry_after"],) if status == ch["once_status"] and ch["once_retry_after"] else ()
    answer(conn, status, "text/html; charset=utf-8", content.error_html(status, "Kos ni na voljo."),
           retry_after(wait))
    if status == 404 and ch["reset_after_404"]:
        return "reset"
    return None


def variant_folder(folder):
    """The variant that a directory vK names, or None."""
    m = re.fullmatch(r"v(\d)", folder)
    return int(m.group(1)) if m and int(m.group(1)) < len(sc.VARIANTS) else None


def variant_of(ch, last, folder):
    """The bitrate of the chunk playlist that the last two path segments
    name, or None."""
    if last == "":
        return sc.VARIANTS[0][0]
    if ch["layout"] == "subdir":
        k = variant_folder(folder)
        return sc.VARIANTS[k][0] if k is not None and last == "chunks.m3u8" else None
    m = re.fullmatch(r"chunklist_b(\d+)\.m3u8", last)
    if m and int(m.group(1)) in [b for b, _ in sc.VARIANTS]:
        return int(m.group(1))
    return None


def route_live(ctx, conn, match, query):
    """Master playlist, chunk playlists and chunks under /zivo/NAME/...; any
    segments between the name and the last one are ignored (but for the
    variant directory of a channel with the "subdir" layout and the session
    and token segments of a session)."""
    ch = sc.channel(match.group(1))
    rest = match.group(2)
    segments = rest.split("/") if rest is not None else [None]
    last = segments[-1]
    folder = segments[-2] if len(segments) > 2 else ""
    playlist_type = "application/vnd.apple.mpegurl"
    if ch is None:
        answer(conn, 404, "text/plain", b"ni takega programa\n")
        return None
    session = session_of(ch, rest)
    streamer = content.streamer_url(ctx, ch, newest_now(ctx, ch, session), session)
    bitrate = variant_of(ch, last, folder) if last is not None else None
    chunk = chunk_regex(ch).fullmatch(last or "")
    if ch["layout"] == "subdir" and variant_folder(folder) is None:
        chunk = None
    if last is None or last == "playlist.m3u8":
        answer(conn, 200, playlist_type, content.master_playlist(ch, streamer))
    elif bitrate is not None:
        if ch["chunklist_status"] != 200:
            answer(conn, ch["chunklist_status"], "text/html; charset=utf-8",
                   content.error_html(ch["chunklist_status"], "Seznam ni na voljo."))
            return None
        top = newest_now(ctx, ch, session)
        if session is not None:
            note_newest(session, top)
        now = time.monotonic()
        hole = hole_of(ch, session, now)
        listed = dict(ch, endlist=True) if stream_ended(ch, session, now) else ch
        body = content.chunk_playlist(ctx, listed, top, bitrate, streamer, hole, date_zero(ch, session))
        extra = [("Content-Encoding", "gzip")] if ch["gzip"] else []
        answer(conn, 200, playlist_type, body, extra)
    elif chunk:
        return serve_chunk(ctx, conn, ch, int(chunk.group(1)), session, rest)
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
    (re.compile(r"/vod/(\d{1,10})/(?:s(\d+)/)?([^/]*)"), route_vod),
    (re.compile(r"/nadzor/znova/(\d{1,10})"), route_new_round),
    (re.compile(r"/nadzor/znova/tv\.([^/]*)"), route_new_live_round),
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


def idle_closed(conn, idle):
    """With idle (lo, hi): a connection on which no byte of a request has
    arrived within a time drawn from lo to hi seconds after it was accepted
    is closed unanswered, as a server closes an idle connection. A request
    already on its way then meets the close: the connection is closed as
    soon as it arrives (or after IDLE_LINGER seconds), its bytes unread, so
    the client sees a reset where it waits for the answer. Whether it was
    closed."""
    if idle is None:
        return False
    ready, _, _ = select.select([conn], [], [], random.uniform(*idle))
    if ready:
        return False
    select.select([conn], [], [], IDLE_LINGER)
    conn.close()
    return True


def handle(ctx, conn, peer, idle=None):
    accepted = time.monotonic()
    number = None
    try:
        if idle_closed(conn, idle):
            return
        raw = read_request(conn)
        number = standin_log.log_request(peer, raw)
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
    finally:
        if conn.fileno() >= 0:
            close_gracefully(conn)
        standin_log.log_closed(number, accepted, time.monotonic())


def accept_one(ctx, listener, idle=None):
    """Accepts one connection and answers it in a thread of its own (idle:
    see idle_closed)."""
    try:
        conn, peer = listener.accept()
    except OSError:
        return
    threading.Thread(target=handle, args=(ctx, conn, peer, idle), daemon=True).start()


def listening_socket(port, quiet=False):
    """A socket listening on 127.0.0.1:port (0: a free port); with quiet,
    None when the port cannot be had."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        s.close()
        if quiet:
            return None
        raise
    s.listen(128)
    return s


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

    try:
        listener = listening_socket(args.port)
    except OSError as e:
        print("stand-in: cannot listen on 127.0.0.1:%d: %s" % (args.port, e.strerror),
              file=sys.stderr)
        return 1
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
            accept_one(ctx, listener)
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
