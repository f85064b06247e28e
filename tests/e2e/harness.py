"""Shared helpers of the end-to-end tests: where the binary and the stand-in
are, how to run the binary, what kind of build it is, and what the tests of
more than one file look for in its output and its recordings. No test file
imports another; what two of them share lives here."""
import fcntl
import os
import pty
import re
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_content as content  # noqa: E402
import standin_scenarios as sc  # noqa: E402

SNEMKO = os.environ["SNEMKO_BIN"]
# The same program built with a time limit of 3 seconds in place of 69, for
# the tests of servers that hold a request.
SNEMKO_SHORT = os.environ["SNEMKO_SHORT_BIN"]
SHORT_TIME_LIMIT = 3
API_HOST = os.environ["SNEMKO_API_HOST"]
WEB_HOST = os.environ["SNEMKO_WEB_HOST"]
CLIENT_ID = os.environ["SNEMKO_CLIENT_ID"]
STANDIN_PORT = int(os.environ["SNEMKO_STANDIN_PORT"])
STANDIN_LOG = os.environ["SNEMKO_STANDIN_LOG"]
TEST_TMP = os.environ["SNEMKO_TEST_TMP"]
STANDIN = "http://127.0.0.1:%d" % STANDIN_PORT

# The sanitizer the build runs under, as CMake tells it: "address" (with
# UndefinedBehaviorSanitizer), "thread", or "" for none. A sanitizer keeps
# shadow memory of its own, so that no bound of the program's own on its
# memory holds there.
SANITIZER = os.environ.get("SNEMKO_SANITIZER", "")


def version():
    """The program's name and version, as the first line of snemko -V
    says it (b"snemko X.Y.Z"): the tests take it from the binary rather
    than writing it."""
    p = subprocess.run([SNEMKO, "-V"], stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    line = p.stdout.split(b"\n", 1)[0]
    assert p.returncode == 0 and re.fullmatch(rb"snemko \d+\.\d+\.\d+", line), p
    return line


VERSION = version()
# The version alone (X.Y.Z), as the package's name and control file carry it.
VERSION_NUMBER = VERSION.split(b" ", 1)[1].decode()
# The first line of every playlist file a recording writes.
HEADER = b"# generirano z " + VERSION + b"\n"
# What every request of snemko's says before its build tag.
AGENT = b"User-Agent: Mozilla/5.0 equivalent (" + VERSION + b";"


def workdir():
    """A fresh directory for one test's files."""
    os.makedirs(TEST_TMP, exist_ok=True)
    return tempfile.mkdtemp(dir=TEST_TMP)


def file_size_limit(size):
    """For run(limit=...): files past size bytes cannot be written, the way a
    full disk refuses them (the write fails; no signal)."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def run(args, cwd=None, timeout=120, limit=None, binary=SNEMKO):
    """Runs snemko (or binary) with args; returns (status, stdout bytes,
    stderr bytes). limit, when given, runs in the child before snemko starts."""
    p = subprocess.run([binary] + [os.fsencode(a) if isinstance(a, str) else a for a in args],
                       cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=timeout, preexec_fn=limit)
    return p.returncode, p.stdout, p.stderr


class Parallel:
    """A module's slow runs, all started at once in threads when the module
    starts (setUpModule) and waited for when it ends; each test takes its
    run's result by key."""

    def __init__(self):
        self.runs = {}
        self.pool = None

    def start(self, jobs):
        import concurrent.futures
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=len(jobs))
        for key, job in jobs.items():
            self.runs[key] = self.pool.submit(job)

    def stop(self):
        self.pool.shutdown(wait=True)

    def result(self, key):
        return self.runs[key].result()

    def module_hooks(self, jobs):
        """setUpModule, tearDownModule and result for a test module whose
        runs are jobs."""
        return (lambda: self.start(jobs)), self.stop, self.result


# The show modes' messages.

TRACE_ID = "[HROSC] main@snemko:634 Ta način potrebuje ID oddaje, sedaj ga nastavljam.\n".encode()
HINT = b"preberi README.md pred uporabo programa, saj vsebuje navodila in ostalo.\n"
NO_ID = b"IDja oddaje ni uspelo dobiti. preverite vnos.\n"

# Per download mode: what it downloads and the line numbers of its messages.
DOWNLOADS = {
    "o": dict(kind="recording", meta=657, open=669, ok=675, fail=678),
    "p": dict(kind="subtitles", meta=746, open=758, ok=764, fail=767),
    "s": dict(kind="thumbnail", meta=718, open=730, ok=736, fail=739),
}
METADATA = dict(meta=685, open=697)


def saved(line):
    return ("[INFO] main@snemko:%d uspešno shranjeno.\n" % line).encode()


def download_failed(line):
    return ("[NAPAKA] main@snemko:%d Nekaj je spodletelo pri http_get()\n" % line).encode()


def main_lines(err):
    """The lines that main itself wrote, in order."""
    return [line + b"\n" for line in err.split(b"\n") if b" main@snemko:" in line]


def served(key, kind):
    """The bytes the stand-in serves for a show's recording, subtitles or
    thumbnail."""
    show = sc.show(key)
    if kind == "recording":
        return content.recording_bytes(show["id"], 0, show["size"])
    if kind == "subtitles":
        return content.subtitles_text(show["id"])
    return content.thumbnail_jpeg(show["id"])


# The status line on a terminal.

ERASE = b"\r\x1b[K"


def run_on_terminal(args, cwd, timeout=60, columns=None, environment=None):
    """Runs snemko with standard error on a raw pseudo-terminal (of columns
    columns when given); returns (status, stdout, what the terminal
    received). environment, when given, is called with the terminal's
    os.stat() and gives variables to add."""
    master, slave = pty.openpty()
    tty.setraw(slave)  # no "\n" to "\r\n" translation
    if columns is not None:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    env = dict(os.environ, **environment(os.fstat(slave))) if environment else None
    p = subprocess.Popen([SNEMKO] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=slave, env=env)
    os.close(slave)
    received = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the last writer has closed the terminal
            break
        if not chunk:
            break
        received += chunk
    os.close(master)
    out = p.stdout.read()
    p.stdout.close()
    return p.wait(timeout=10), out, received


# The live mode: a recording run in the background, its directory and its
# playlist.

PLAYLIST = "seznam_predvajanja.m3u8"
CHUNK_NAME = re.compile(rb"(\d+)-(\d+)(.*)")
# The saved plan and the HLS playlist of a recording with --continue, --hls.
PLAN = "snemko_nacrt.txt"
HLS = "posnetek.m3u8"
# A chunk asked for, as the trace of the request names it.
REQUESTED = re.compile(rb"http_get@snemko:285 http://[^\n]*_(\d+)\.ts\n")
# Seconds any one recording may take: several times what the longest takes
# (about 15 s), so that a loaded machine stays within it.
DEADLINE = 90


class Run:
    """One finished recording: exit status, output, its directory, and the
    wall-clock times just before it started and just after it ended."""

    def __init__(self, status, out, err, d, t0, t1, notes=None):
        self.status, self.out, self.err, self.d = status, out, err, d
        self.t0, self.t1 = t0, t1
        self.notes = notes or {}

    def main_lines(self):
        """The live mode's own diagnostics."""
        return [l for l in self.err.split(b"\n") if b" main@snemko:" in l]

    def sedanjost(self):
        m = re.search(rb"rtv_zivo_izpolni@snemko:595 sedanjost je (\d+)\n", self.err)
        return int(m.group(1))


def start(args, cwd, command=(SNEMKO,)):
    """snemko with its output going to files (a long recording writes more
    than a pipe holds)."""
    out = open(os.path.join(cwd, ".out"), "w+b")
    err = open(os.path.join(cwd, ".err"), "w+b")
    p = subprocess.Popen(list(command) + args, cwd=cwd, stdin=subprocess.DEVNULL,
                         stdout=out, stderr=err)
    return p, out, err


def finish(p, out, err, d, t0, notes=None):
    try:
        status = p.wait(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        p.kill()
        status = p.wait()
    t1 = time.time()
    out.seek(0)
    err.seek(0)
    r = Run(status, out.read(), err.read(), d, t0, t1, notes)
    out.close()
    err.close()
    return r


def record(channel, past, future, directory="zivo", prepare=None):
    """Records channel into a fresh directory (named directory inside a
    fresh working directory; prepare(path) may make it beforehand)."""
    cwd = workdir()
    d = os.path.join(cwd, directory)
    if prepare:
        prepare(d)
    t0 = time.time()
    p, out, err = start(["z", channel, d, str(past), str(future)], cwd)
    return finish(p, out, err, d, t0)


def until(condition, seconds=DEADLINE):
    """Waits (bounded) until condition() is true; returns whether it was."""
    end = time.time() + seconds
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.05)
    return False


def kept_behind_a_hole(errpath, after=2):
    """Whether the run whose standard error is at errpath has skipped a hole
    (971) and kept the chunk after chunks above it."""
    with open(errpath, "rb") as f:
        text = f.read()
    m = re.search(rb":971 kos (\d+) manjka", text)
    return m is not None and b":872 prenesel kos %d " % (int(m.group(1)) + after) in text


def listed(d):
    """The chunk file names that the playlist lists, or None without a
    playlist. Its header is checked."""
    try:
        with open(os.path.join(d, PLAYLIST), "rb") as f:
            text = f.read()
    except FileNotFoundError:
        return None
    if len(text) < len(HEADER):  # caught between its creation and its header
        return None
    assert text.startswith(HEADER), text
    return text[len(HEADER):].decode().splitlines()


def plan_of(d):
    """The saved plan as a dict of its fields (numbers as ints)."""
    with open(os.path.join(d, PLAN)) as f:
        lines = f.read().split("\n")
    assert lines[0] == "# snemko nacrt 1" and lines[-1] == "", lines
    fields = dict(l.split(": ", 1) for l in lines[1:-1])
    return {k: (v if k == "program" else int(v)) for k, v in fields.items()}


def plan_text(program, length, past, future, newest, first, last):
    return ("# snemko nacrt 1\nprogram: %s\ndolzina: %d\npreteklost: %d\nprihodnost: %d\n"
            "sedanjost: %d\nprvi: %d\nzadnji: %d\n" % (program, length, past, future, newest, first,
                                                         last)).encode()


def numbers(names):
    """The chunk numbers of chunk file names."""
    return [int(CHUNK_NAME.fullmatch(n.encode()).group(1)) for n in names]


def chunk_files(d):
    return sorted(n for n in os.listdir(d) if CHUNK_NAME.fullmatch(n.encode()))


def waits_written(cwd, line=b"main@snemko:862 "):
    """How many waits for a chunk (862, or the line given) a run in cwd has
    written so far."""
    with open(os.path.join(cwd, ".err"), "rb") as f:
        return f.read().count(line)


def chunk_path(channel, number):
    """The request target of a chunk of a channel whose streamer path is
    /zivo/NAME, as the stand-in logs it."""
    return "/zivo/%s/%s" % (channel, content.chunk_name(sc.channel(channel), number,
                                                       sc.VARIANTS[0][0]))


class Checks(unittest.TestCase):
    """What every recording that got as far as the playlist must hold."""

    def assertDirectoryMatchesPlaylist(self, r, channel, others=(), extension=b".ts"):
        """The playlist lists exactly the chunk files on disk, each with the
        bytes of its number, named with a time within the run and the
        extension. Returns the listed (number, time) pairs in playlist
        order."""
        names = listed(r.d)
        self.assertIsNotNone(names, "no playlist")
        self.assertEqual(sorted(os.listdir(r.d)), sorted(names + [PLAYLIST] + list(others)))
        size = sc.channel(channel)["size"]
        pairs = []
        for name in names:
            m = CHUNK_NAME.fullmatch(name.encode())
            self.assertIsNotNone(m, name)
            number, t = int(m.group(1)), int(m.group(2))
            self.assertEqual(m.group(3), extension, name)
            self.assertTrue(int(r.t0) <= t <= r.t1, (name, r.t0, r.t1))
            with open(os.path.join(r.d, name), "rb") as f:
                self.assertEqual(f.read(), content.chunk_bytes(channel, number, size), name)
            pairs.append((number, t))
        return pairs

    def assertRecording(self, r, channel, past, future, others=(), extension=b".ts"):
        """A recording that ended at its future budget: past chunks
        ascending up to sedanjost, then future chunks in download order;
        each chunk's time follows the order in which it was downloaded."""
        self.assertEqual(r.status, 0, r.err[-2000:])
        s = r.sedanjost()
        pairs = self.assertDirectoryMatchesPlaylist(r, channel, others, extension)
        self.assertEqual([n for n, _ in pairs],
                         list(range(s - past + 1, s + 1)) + list(range(s + 1, s + future + 1)))
        past_times = [t for _, t in pairs[:past]]
        future_times = [t for _, t in pairs[past:]]
        download_order = past_times[::-1] + future_times
        self.assertEqual(download_order, sorted(download_order))
        lines = r.main_lines()
        self.assertEqual(sum(b":823 prenesel kos" in l for l in lines), past)
        self.assertEqual(sum(b":872 prenesel kos" in l for l in lines), future)
        return pairs


# Mounts a tmpfs of the given size on the directory, runs the command there
# and copies what it left to the other directory before the namespace (and
# with it the tmpfs) goes.
ON_TMPFS = ('mnt=$1 out=$2 size=$3; shift 3; '
            'mount -t tmpfs -o size="$size" tmpfs "$mnt" || exit 97; '
            '"$@"; s=$?; cp -a "$mnt/." "$out" || exit 98; exit $s')


class Tmpfs:
    """A work directory for a run on a tmpfs of its own: cwd, the
    recording's directory on the tmpfs (d), the one its copy is left in
    when the run ends (copy), and the command that runs the program there
    (for start's command)."""

    def __init__(self, size, program=SNEMKO):
        self.cwd = workdir()
        mnt, out = os.path.join(self.cwd, "mnt"), os.path.join(self.cwd, "kopija")
        os.mkdir(mnt)
        os.mkdir(out)
        self.d, self.copy = os.path.join(mnt, "zivo"), os.path.join(out, "zivo")
        self.command = ("unshare", "-m", "sh", "-c", ON_TMPFS, "sh", mnt, out, str(size), program)


def can_mount():
    """Whether a tmpfs may be mounted in a mount namespace of its own here."""
    d = workdir()
    try:
        p = subprocess.run(["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o size=4k tmpfs "$0"', d],
                           capture_output=True, timeout=30)
    except FileNotFoundError:
        return False
    return p.returncode == 0


class Player:
    """A media playlist as a player reads it: the tags before the first
    segment, the segments (uri, duration, program date and time,
    discontinuity before it) and whether it has ended."""

    def __init__(self, text):
        lines = text.decode().split("\n")
        assert lines[0] == "#EXTM3U", lines[:2]
        assert lines[-1] == "", "the last line has its line feed"
        self.head, self.segments, self.ended = {}, [], False
        pending = {}
        for line in lines[1:-1]:
            assert not self.ended, "a line after #EXT-X-ENDLIST"
            if line == "#EXT-X-ENDLIST":
                self.ended = True
            elif line == "#EXT-X-DISCONTINUITY":
                pending["discontinuity"] = True
            elif line.startswith("#EXTINF:"):
                assert line.endswith(","), line
                pending["duration"] = line[len("#EXTINF:"):-1]
            elif line.startswith("#EXT-X-PROGRAM-DATE-TIME:"):
                pending["time"] = line.split(":", 1)[1]
            elif line.startswith("#"):
                assert not self.segments and not pending, "a playlist tag among the segments: " + line
                key, _, value = line.partition(":")
                self.head[key] = value
            else:
                assert "duration" in pending, "a segment without #EXTINF: " + line
                self.segments.append(dict(uri=line, discontinuity=pending.get("discontinuity", False),
                                          duration=pending["duration"], time=pending.get("time")))
                pending = {}
        assert not pending, "tags without their segment"


class Watcher:
    """Reads the HLS playlist of directory d (or the file at path) at every
    change (its inode, size and modification time polled in a bounded loop)
    until stopped: the texts it had, in order."""

    def __init__(self, d=None, path=None):
        self.path = path if path is not None else os.path.join(d, HLS)
        self.texts, self.stopped = [], threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        seen = None
        end = time.time() + DEADLINE
        while not self.stopped.is_set() and time.time() < end:
            try:
                st = os.stat(self.path)
                key = (st.st_ino, st.st_size, st.st_mtime_ns)
                if key != seen:
                    with open(self.path, "rb") as f:
                        text = f.read()
                    seen = key
                    if not self.texts or self.texts[-1] != text:
                        self.texts.append(text)
            except FileNotFoundError:
                pass
            time.sleep(0.002)

    def stop(self):
        self.stopped.set()
        self.thread.join()
        # The last change may come after the loop's last look (a busy machine
        # leaves its thread unscheduled): once more, now that nothing writes.
        try:
            with open(self.path, "rb") as f:
                text = f.read()
            if not self.texts or self.texts[-1] != text:
                self.texts.append(text)
        except FileNotFoundError:
            pass
        return self.texts
