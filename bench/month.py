#!/usr/bin/env python3
"""A simulated month of one live recording in pieces, run by hand (not by
ctest or CI): the stand-in's channel "kosi" dates its chunks ten minutes
apart and makes them far faster than a recorder takes them, so a month of
the stream's clock (4320 chunks) passes in seconds.

snemko records it with --split 1d and --keep (default 7 days) and
--metrics; with --tmpfs SIZE the directory is a tmpfs of SIZE in a mount
namespace of its own (unshare -m) kept near full by --min-free FREE, so the
oldest days make room. While it runs, its processor time (utime + stime
from /proc/PID/stat), resident memory (VmRSS) and the metrics file's chunk
count are read every 50 ms. It prints, for each fifth of the month, the
chunks kept, the processor and wall time per chunk, the resident memory
and the directory's bytes at the fifth's end, so that a cost that grows
with the recording's length shows as a rising column.

The binary must be built for the stand-in's port (SNEMKO_API_HOST
127.0.0.1:PORT); the stand-in is started here on that port.

    python3 bench/month.py --snemko build/snemko --port 18124
    python3 bench/month.py --snemko build/snemko --port 18124 --tmpfs 16M --min-free 8M
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "..", "tools", "standin.py")
MONTH = 30 * 86400
LENGTH = 600
CHUNKS = MONTH // LENGTH
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / TICK


def resident_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            status = f.read()
    except OSError:
        return None
    m = re.search(r"^VmRSS:\s+(\d+) kB", status, re.M)
    return int(m.group(1)) if m and re.search(r"^Name:\s+snemko$", status, re.M) else None


def metrics(path):
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return {}
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"^(snemko_\w+)\{[^}]*\} (\d+)$", text, re.M)}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--snemko", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--keep", default="7d")
    ap.add_argument("--tmpfs", default=None, help="size of a tmpfs for the directory")
    ap.add_argument("--min-free", default=None)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="snemko-month-")
    standin = subprocess.Popen([sys.executable, STANDIN, "--port", str(args.port)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    standin.stdout.readline()
    prom = os.path.join(work, "m.prom")
    d = os.path.join(work, "mnt" if args.tmpfs else "", "zivo")
    options = ["-q", "--split", "1d", "--keep", args.keep, "--metrics", prom]
    if args.min_free:
        options += ["--min-free", args.min_free]
    command = [args.snemko] + options + ["z", "kosi", d, "0", str(MONTH)]
    if args.tmpfs:
        os.mkdir(os.path.join(work, "mnt"))
        command = ["unshare", "-m", "sh", "-c",
                   'mount -t tmpfs -o size="$1" tmpfs "$2" || exit 97; shift 2; exec "$@"',
                   "sh", args.tmpfs, os.path.join(work, "mnt")] + command
    samples = []
    t0 = time.time()
    with open(os.path.join(work, "err"), "wb") as err:
        p = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=err)
        try:
            while p.poll() is None and time.time() - t0 < 600:
                # Under unshare the shell execs snemko: the same process.
                m = metrics(prom)
                if m:
                    samples.append((time.time(), cpu_seconds(p.pid), resident_kib(p.pid), m))
                time.sleep(0.05)
        finally:
            if p.poll() is None:
                p.kill()
            p.wait()
            standin.terminate()
            standin.wait()
    print("status %d, %.1f s, %d samples; diagnostics in %s" % (p.returncode, time.time() - t0, len(samples),
                                                                os.path.join(work, "err")))
    print("%-10s %8s %12s %12s %10s %14s" % ("fifth", "chunks", "cpu ms/chunk", "wall ms/chunk", "RSS KiB",
                                              "directory B"))
    for k in range(5):
        lo, hi = CHUNKS * k // 5, CHUNKS * (k + 1) // 5
        part = [s for s in samples if s[1] is not None and lo <= s[3].get("snemko_chunks_recorded_total", 0) <= hi]
        if len(part) < 2:
            print("%-10s (too few samples)" % ("%d/5" % (k + 1)))
            continue
        a, b = part[0], part[-1]
        n = b[3]["snemko_chunks_recorded_total"] - a[3]["snemko_chunks_recorded_total"]
        print("%-10s %8d %12.3f %12.3f %10s %14d" % (
            "%d/5" % (k + 1), n, 1000 * (b[1] - a[1]) / max(n, 1), 1000 * (b[0] - a[0]) / max(n, 1),
            b[2], b[3].get("snemko_directory_bytes", 0)))
    m = metrics(prom)
    print("recorded %d, lost %d, directory %d B, free %d B" % (
        m.get("snemko_chunks_recorded_total", 0), m.get("snemko_chunks_lost_total", 0),
        m.get("snemko_directory_bytes", 0), m.get("snemko_filesystem_free_bytes", 0)))


if __name__ == "__main__":
    main()
