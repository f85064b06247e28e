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

For each it gives the median (of --repeat runs) wall time, processor time
(user and system, from wait4; per chunk also the user time alone, since
the system time of the syncs swings with the disk's other work on a shared
machine) and peak resident memory (ru_maxrss) of the run, and from one more run under strace the fsync/fdatasync calls and the
bytes written into the recording's own files (playlist, HLS playlist,
waiting chunks) and into chunk files. Per chunk is (tail run - start run) /
TAIL; what a length costs shows as the difference of the rows.

    python3 bench/long_recording.py --port 18123 --out /var/tmp

snemko's API host is a build setting, so the script configures and builds
its own build directory (default build-long) for the port. The directories
go under --out (default the system's temporary directory; give a disk,
since on a tmpfs a sync costs next to nothing) and are removed afterwards.
Only 127.0.0.1 is spoken to.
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


def measure(snemko, d, n, kind, tail, repeat, tmp):
    channel, last = {"start": ("dolgf", NEWEST), "future": ("dolgf", NEWEST + tail),
                     "past": ("dolgp", NEWEST + tail)}[kind]
    rows = []
    for _ in range(repeat):
        reset(d, n, channel, last)
        status, wall, cpu, rss, user = run(snemko, d, channel, tmp)
        if status != 0:
            sys.exit("%s run of %d chunks ended with %d" % (kind, n, status))
        rows.append((wall, cpu, rss, user))
    reset(d, n, channel, last)
    trace = os.path.join(tmp, "strace.txt")
    run(snemko, d, channel, tmp, strace=trace)
    with open(os.path.join(d, PLAYLIST), "rb") as f:
        listed = f.read().count(b"\n") - 1
    if listed != n + (0 if kind == "start" else tail):
        sys.exit("%s run of %d chunks listed %d" % (kind, n, listed))
    return dict(wall=statistics.median(r[0] for r in rows), cpu=statistics.median(r[1] for r in rows),
                rss=max(r[2] for r in rows), user=statistics.median(r[3] for r in rows),
                sys=syscalls(trace, d))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--port", type=int, default=8069)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-long"))
    parser.add_argument("--out", default=None)
    parser.add_argument("--sizes", default="1000,100000,300000")
    parser.add_argument("--tail", type=int, default=300)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    global PEAK
    snemko, PEAK = build(args.build, args.port)
    server = standin(args.port, args.tail)
    tmp = tempfile.mkdtemp(prefix="snemko-long-", dir=args.out)
    try:
        print("%8s %7s %9s %9s %9s %9s %9s %8s %9s %9s" % ("chunks", "run", "wall s", "cpu s", "peak KiB",
                                                             "cpu/ch ms", "user/ch ms", "syncs/ch", "own B/ch",
                                                             "chunk B/ch"))
        for n in [int(x) for x in args.sizes.split(",")]:
            d = os.path.join(tmp, "z%d" % n)
            make_files(d, n)
            start = measure(snemko, d, n, "start", args.tail, args.repeat, tmp)
            for kind in ("start", "future", "past"):
                m = start if kind == "start" else measure(snemko, d, n, kind, args.tail, args.repeat, tmp)
                per = ""
                if kind != "start":
                    per = "%9.3f %9.4f %8.2f %9.1f %9.1f" % (
                        (m["cpu"] - start["cpu"]) * 1000 / args.tail,
                        (m["user"] - start["user"]) * 1000 / args.tail,
                        (m["sys"][0] - start["sys"][0]) / args.tail,
                        (m["sys"][1] - start["sys"][1]) / args.tail,
                        (m["sys"][2] - start["sys"][2]) / args.tail)
                print("%8d %7s %9.3f %9.3f %9d %s" % (n, kind, m["wall"], m["cpu"], m["rss"], per), flush=True)
            shutil.rmtree(d)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=10)


if __name__ == "__main__":
    main()
