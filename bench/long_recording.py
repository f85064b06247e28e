#!/usr/bin/env python3
"""Cost of a long live recording, run by hand (not by ctest or CI).

A recording of N chunks already on disk (made up: the plan, the playlist
and the HLS playlist of N chunks, and N empty chunk files) is taken up with
-c --hls, for N of 1,000, 100,000 and 300,000 (--sizes), against the
stand-in broadcaster (tools/standin.py, started here with two channels of
its own that answer at once):

- start: the plan ends at the last chunk listed: the run reads its files
  back and ends (the continued start);
- future: the plan has TAIL chunks more (--tail), newer than the stream's
  newest, which the stand-in serves at once: the future loop appends them
  one by one;
- past: the stream's newest is TAIL chunks above the last chunk listed: the
  past loop takes them newest first (each waits in snemko_cakajoci.txt) and
  they go into both playlists in order when it ends.

The lengths are run interleaved, --rounds times: each round takes every
length in turn, each with a start run and its two tail runs right after it,
so that what a shared machine does meanwhile falls on every length alike.
Per chunk is (tail run - start run of the same round) / TAIL, for user time,
system time (both from wait4) and wall time apart; the table gives the
median of the rounds and the middle half of them. Peak resident memory
(ru_maxrss) is the highest of all runs; from one more run under strace come
the fsync/fdatasync calls and the bytes written into the recording's own
files (playlist, HLS playlist, waiting chunks) per chunk.

Every length is run on each directory of --out, one a file system: a disk
(/var/tmp), where the syncs' kernel time swings with the disk's other work,
and a tmpfs (/dev/shm), where a sync costs next to nothing, so that what
remains is the program's own work.

    python3 bench/long_recording.py --port 18123

snemko's API host is a build setting, so the script configures and builds
its own build directory (default build-long) for the port. The made-up
recordings are removed afterwards. Only 127.0.0.1 is spoken to.
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NEWEST = 5000000          # the stream's newest chunk of the channel "dolgf"
TIME = 1766692800         # the time in every made-up chunk's name
HEADER = b"# generirano z snemko 0.0.4\n"
PLAN = "snemko_nacrt.txt"
PLAYLIST = "seznam_predvajanja.m3u8"
HLS = "posnetek.m3u8"
WAITING = "snemko_cakajoci.txt"
PEAK = None               # the peak_memory program, once built

# The stand-in with two channels of its own: 1-second chunks, a newest that
# does not move, every chunk older than it there, and (future None) every
# newer one as well, so that no run waits. "dolgp"'s newest is TAIL above.
STANDIN = r"""
import os, runpy, sys
tools = sys.argv[1]
sys.path.insert(0, tools)
import standin_scenarios as sc
tail = int(sys.argv[2])
for name, base in (("dolgf", %d), ("dolgp", %d + tail)):
    sc.CHANNELS.append(dict(sc.CHANNEL_DEFAULTS, name=name, advances=False, base=base,
                            horizon=10**9, future=None, size=188, window=5,
                            what="benchmark channel"))
sys.argv = [os.path.join(tools, "standin.py")] + sys.argv[3:]
runpy.run_path(sys.argv[0], run_name="__main__")
""" % (NEWEST, NEWEST)


def build(build_dir, port):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DSNEMKO_API_HOST=127.0.0.1:%d" % port,
                    "-DSNEMKO_WEB_HOST=127.0.0.1:%d" % port, "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j6", "--target", "snemko", "snemko_peak_memory"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.path.join(build_dir, "snemko"), os.path.join(build_dir, "tests", "snemko_peak_memory")


def standin(port, tail):
    p = subprocess.Popen([sys.executable, "-c", STANDIN, os.path.join(ROOT, "tools"), str(tail),
                          "--port", str(port)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = p.stdout.readline()
    if b"listening" not in line:
        p.kill()
        sys.exit("the stand-in did not start")
    return p


def name(n):
    return "%d-%d.ts" % (n, TIME)


def make_files(d, n):
    """The N chunk files of the recording, listed from NEWEST - n + 1 to
    NEWEST (once per size: the runs only add chunks above it)."""
    os.makedirs(d)
    for k in range(NEWEST - n + 1, NEWEST + 1):
        open(os.path.join(d, name(k)), "wb").close()


def reset(d, n, channel, last):
    """The recording as its runs find it: the plan from the first listed
    chunk to last, the playlist and the HLS playlist (ended) of the N chunks,
    and nothing a run added."""
    first = NEWEST - n + 1
    for f in os.listdir(d):
        m = re.fullmatch(r"(\d+)-\d+\.ts", f)
        if (m and int(m.group(1)) > NEWEST) or f in (WAITING,) or f.endswith(".nov"):
            os.unlink(os.path.join(d, f))
    with open(os.path.join(d, PLAN), "w") as f:
        f.write("# snemko nacrt 1\nprogram: %s\ndolzina: 1\npreteklost: %d\nprihodnost: %d\n"
                "sedanjost: %d\nprvi: %d\nzadnji: %d\n" % (channel, n, last - NEWEST, NEWEST, first, last))
    names = "".join(name(k) + "\n" for k in range(first, NEWEST + 1)).encode()
    with open(os.path.join(d, PLAYLIST), "wb") as f:
        f.write(HEADER + names)
    with open(os.path.join(d, HLS), "wb") as f:
        f.write(b"#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:%d\n"
                b"#EXT-X-PLAYLIST-TYPE:EVENT\n" % first)
        f.write(b"".join(b"#EXTINF:1.000,\n%s\n" % name(k).encode() for k in range(first, NEWEST + 1)))
        f.write(b"#EXT-X-ENDLIST\n")
    # On disk before the run, so that its first sync of a file it appends to
    # does not write back what was made up here.
    for f in (PLAN, PLAYLIST, HLS):
        fd = os.open(os.path.join(d, f), os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)


def run(snemko, d, channel, tmp, strace=None):
    """One run: (status, wall seconds, processor seconds, peak KiB, user
    seconds). It is
    started through the small peak_memory program (tests/e2e), so that its
    peak is its own and not the high-water mark of this Python's fork."""
    args = ["-c", "--hls", "z", channel, d, "0", "0"]
    command = [PEAK, snemko] + args
    if strace is not None:
        command = ["strace", "-f", "-y", "-qq", "-o", strace, "-e",
                   "trace=write,pwrite64,fsync,fdatasync"] + [snemko] + args
    err = os.path.join(tmp, "err.txt")
    t0 = time.monotonic()
    with open(err, "wb") as e:
        p = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=e)
        _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    peak = 0
    with open(err, "rb") as e:
        m = re.search(rb"peak_memory_kib (\d+)\n$", e.read())
        if m:
            peak = int(m.group(1))
    return os.waitstatus_to_exitcode(status), wall, usage.ru_utime + usage.ru_stime, peak, usage.ru_utime


def syscalls(path, d):
    """From strace's output: the syncs, and the bytes written into the
    recording's own files and into chunk files."""
    syncs, own, chunks = 0, 0, 0
    pattern = re.compile(r"(write|pwrite64|fsync|fdatasync)\((\d+)<([^>]*)>.*= (-?\d+)$")
    with open(path) as f:
        for line in f:
            m = pattern.search(line.rstrip())
            if not m:
                continue
            call, target, result = m.group(1), m.group(3), int(m.group(4))
            if call in ("fsync", "fdatasync"):
                syncs += 1
            elif target.startswith(d) and result > 0:
                if re.search(r"/\d+-\d+\.ts$", target):
                    chunks += result
                else:
                    own += result
    return syncs, own, chunks


def strace_figures(snemko, d, n, kind, tail, tmp):
    """Syncs and bytes of one run of the kind, from strace (they do not
    swing from run to run), with the check that the run listed what it
    should."""
    channel, last = KINDS[kind](tail)
    reset(d, n, channel, last)
    trace = os.path.join(tmp, "strace.txt")
    run(snemko, d, channel, tmp, strace=trace)
    with open(os.path.join(d, PLAYLIST), "rb") as f:
        listed = f.read().count(b"\n") - 1
    if listed != n + (0 if kind == "start" else tail):
        sys.exit("%s run of %d chunks listed %d" % (kind, n, listed))
    return syscalls(trace, d)


# Each kind: the channel and the plan's last chunk, for a tail.
KINDS = {"start": lambda tail: ("dolgf", NEWEST), "future": lambda tail: ("dolgf", NEWEST + tail),
         "past": lambda tail: ("dolgp", NEWEST + tail)}


def one_round(snemko, dirs, sizes, tail, tmp, samples, peaks):
    """One round: every length once, one after the other, each with a start
    run and a tail run of each kind right after it, so that what the machine
    does meanwhile falls on every length alike. Per chunk is (tail run -
    start run of the same round) / tail, user and system time apart."""
    for n in sizes:
        got = {}
        for kind in ("start", "future", "past"):
            channel, last = KINDS[kind](tail)
            reset(dirs[n], n, channel, last)
            status, wall, cpu, rss, user = run(snemko, dirs[n], channel, tmp)
            if status != 0:
                sys.exit("%s run of %d chunks ended with %d" % (kind, n, status))
            got[kind] = (user, cpu - user, wall)
            peaks[n] = max(peaks.get(n, 0), rss)
        samples.setdefault((n, "start"), []).append(got["start"])
        for kind in ("future", "past"):
            samples.setdefault((n, kind), []).append(
                tuple((got[kind][j] - got["start"][j]) * 1000 / tail for j in range(3)))


def spread(values):
    """The median and the spread (lowest and highest quarter's bounds) of a
    list of figures."""
    v = sorted(values)
    if len(v) < 4:
        return statistics.median(v), v[0], v[-1]
    q = statistics.quantiles(v, n=4)
    return statistics.median(v), q[0], q[2]


def fs_report(label, snemko, base, sizes, tail, rounds, tmp):
    dirs = {}
    for n in sizes:
        dirs[n] = os.path.join(base, "z%d" % n)
        make_files(dirs[n], n)
    samples, peaks = {}, {}
    try:
        for r in range(rounds):
            one_round(snemko, dirs, sizes, tail, tmp, samples, peaks)
            print("  %s: round %d of %d" % (label, r + 1, rounds), file=sys.stderr, flush=True)
        figures = {(n, k): strace_figures(snemko, dirs[n], n, k, tail, tmp) for n in sizes
                   for k in ("start", "future", "past")}
    finally:
        for d in dirs.values():
            shutil.rmtree(d, ignore_errors=True)
    print("\n%s, %d rounds, a tail of %d chunks (medians; in brackets the middle half of the rounds)"
          % (label, rounds, tail))
    print("| chunks kept | start: cpu s | peak KiB | run | user ms a chunk | system ms a chunk "
          "| wall ms a chunk | syncs a chunk | own bytes a chunk |")
    print("|---|---|---|---|---|---|---|---|---|")
    for n in sizes:
        st = samples[(n, "start")]
        start_cpu = statistics.median(u + s for u, s, _ in st)
        for kind in ("future", "past"):
            rows = samples[(n, kind)]
            cells = []
            for j in range(3):
                m, lo, hi = spread([r[j] for r in rows])
                cells.append("%.3f [%.3f, %.3f]" % (m, lo, hi))
            f, s0 = figures[(n, kind)], figures[(n, "start")]
            print("| %s | %.3f | %d | %s | %s | %.2f | %.1f |" % (
                "{:,}".format(n), start_cpu, peaks[n], kind, " | ".join(cells),
                (f[0] - s0[0]) / tail, (f[1] - s0[1]) / tail), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--port", type=int, default=8069)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-long"))
    parser.add_argument("--out", default="/var/tmp,/dev/shm",
                        help="directories to record under, one per file system (comma separated)")
    parser.add_argument("--sizes", default="1000,100000,300000")
    parser.add_argument("--tail", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()
    global PEAK
    snemko, PEAK = build(args.build, args.port)
    server = standin(args.port, args.tail)
    sizes = [int(x) for x in args.sizes.split(",")]
    try:
        for out in args.out.split(","):
            tmp = tempfile.mkdtemp(prefix="snemko-long-", dir=out)
            try:
                fs_report(out, snemko, tmp, sizes, args.tail, args.rounds, tmp)
            finally:
                shutil.rmtree(tmp, ignore_errors=True)
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=10)


if __name__ == "__main__":
    main()
