"""The stand-in's request log: the raw bytes of every request as they came in,
each after a separator line that carries their count, so the log can be read
back exactly whatever bytes a request holds.

    === request 7 from 127.0.0.1:51234 at 1700000000.123456, 212 bytes ===\\n
    <the 212 bytes>\\n
"""
import re
import threading
import time

_SEPARATOR = re.compile(rb"=== request (\d+) from (\S+) at ([0-9.]+), (\d+) bytes ===\n")

_lock = threading.Lock()
_state = {"file": None, "count": 0}


def open_log(path):
    if path:
        _state["file"] = open(path, "ab")


def close_log():
    with _lock:
        if _state["file"] is not None:
            _state["file"].close()
            _state["file"] = None


def log_request(peer, raw):
    """Appends one request; flushed at once, so a test finds it as soon as
    the answer has begun."""
    with _lock:
        _state["count"] += 1
        if _state["file"] is None:
            return
        head = b"=== request %d from %s:%d at %.6f, %d bytes ===\n" % (
            _state["count"], peer[0].encode(), peer[1], time.time(), len(raw))
        _state["file"].write(head + raw + b"\n")
        _state["file"].flush()


def read_requests(path):
    """Every request in the log, in order, as its raw bytes."""
    with open(path, "rb") as f:
        data = f.read()
    requests, pos = [], 0
    while pos < len(data):
        m = _SEPARATOR.match(data, pos)
        if m is None and b"\n" in data[pos:]:
            raise ValueError("no request separator at byte %d of %s" % (pos, path))
        if m is None or m.end() + int(m.group(4)) + 1 > len(data):
            break  # the stand-in is writing this one right now
        start = m.end()
        end = start + int(m.group(4))
        requests.append(data[start:end])
        pos = end + 1
    return requests


def find_requests(path, target):
    """The logged requests whose request line asks for `target` (bytes or
    str, the path with its query), in order."""
    if isinstance(target, str):
        target = target.encode()
    return [r for r in read_requests(path) if r.split(b"\n", 1)[0].split(b" ")[1:2] == [target]]
