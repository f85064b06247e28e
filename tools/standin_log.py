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
_state = {"file": None, "times": None, "count": 0}


def times_path(path):
    return path + ".times"


def open_log(path):
    """Opens the log for appending; the times start anew with a new log (the
    request numbers start at 1 with every run)."""
    if path:
        _state["file"] = open(path, "ab")
        _state["times"] = open(times_path(path), "a" if _state["file"].tell() else "w")


def close_log():
    with _lock:
        for key in ("file", "times"):
            if _state[key] is not None:
                _state[key].close()
                _state[key] = None


def log_request(peer, raw):
    """Appends one request; flushed at once, so a test finds it as soon as
    the answer has begun. Returns the request's number."""
    with _lock:
        _state["count"] += 1
        if _state["file"] is None:
            return _state["count"]
        head = b"=== request %d from %s:%d at %.6f, %d bytes ===\n" % (
            _state["count"], peer[0].encode(), peer[1], time.time(), len(raw))
        _state["file"].write(head + raw + b"\n")
        _state["file"].flush()
        return _state["count"]


def log_closed(number, accepted, closed):
    """Appends the times of a connection that has just been closed."""
    with _lock:
        if _state["times"] is None or number is None:
            return
        _state["times"].write("%d %.6f %.6f\n" % (number, accepted, closed))
        _state["times"].flush()


def _entries(path):
    """Every request in the log, in order, as (number, raw bytes)."""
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
        requests.append((int(m.group(1)), data[start:end]))
        pos = end + 1
    return requests


def read_requests(path):
    """Every request in the log, in order, as its raw bytes."""
    return [raw for _, raw in _entries(path)]


def _asks_for(raw, target):
    return raw.split(b"\n", 1)[0].split(b" ")[1:2] == [target]


def find_requests(path, target):
    """The logged requests whose request line asks for `target` (bytes or
    str, the path with its query), in order."""
    if isinstance(target, str):
        target = target.encode()
    return [r for r in read_requests(path) if _asks_for(r, target)]


def intervals(path, target, carrying=None):
    """(accepted, closed) of the connections whose request asked for `target`
    (bytes or str, the path with its query), in the order of the requests;
    connections not yet closed are left out. With `carrying` (bytes), only
    the requests that hold those bytes (one client's User-Agent, say)."""
    if isinstance(target, str):
        target = target.encode()
    with open(times_path(path)) as f:
        times = {int(n): (float(a), float(c)) for n, a, c in (line.split() for line in f
                                                              if line.endswith("\n"))}
    return [times[n] for n, raw in _entries(path)
            if _asks_for(raw, target) and n in times and (carrying is None or carrying in raw)]
