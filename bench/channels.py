#!/usr/bin/env python3
"""Cost of many live recordings on one processor, run by hand (not by ctest
or CI).

A small publisher makes K live channels on one loopback nginx, as a live
packager does: every SEGMENT seconds each channel gets its next chunk (about
256 KiB of MPEG-TS, cut once by ffmpeg from a test picture at the start) and
its chunk playlist, rewritten atomically; the channels' moments are spread
evenly over the SEGMENT seconds. Each channel also has the API's answer and a
master playlist in the stand-in broadcaster's shapes
(tools/standin_content.py), so that snemko, built for nginx's port, resolves
it as it resolves a real one. Then K recordings run at once for T minutes,
all pinned to one processor (taskset -c), while nginx and this script keep
to the others:

- snemko's live mode (past budget 0, future budget T minutes), with its
  diagnostics into a file each, and with --quiet;
- the bare loop (bench/reference_live.cpp), the floor of these rows: per
  try, from the chunk after the newest, a file named as snemko names it,
  created before a new blocking connection and one GET, the body into it,
  and after any answer but a 200 the file removed and a wait of SEGMENT - 1
  s; nothing else: what the same requests and files cost on this machine
  without a recorder around them;
- for the peers' rows, ffmpeg -c copy and streamlink's generic hls:// input
  on the same chunk playlists, stopped with SIGINT after T minutes.

For each run it prints the processor time per channel-hour (user and
system, from wait4, over each recording's own wall time), the peak resident
memory per recording (the kernel's high-water mark, VmHWM, read every second
while it runs), the requests and connections per chunk kept (nginx's access
log, whose $connection tells the connections apart) and the chunks lost.
Each snemko playlist is checked exactly against the published chunks: the
chunks from the one after the newest at its start, one for each SEGMENT of
the future budget, in order, every file byte for byte the chunk published,
and no other file. The chunk files are checked and removed while the
recordings run, so the disk holds only the newest ones.

    python3 bench/channels.py                     # K = 1, 20, 100; T = 2
    python3 bench/channels.py --minutes 0.5 --k 1,20
    python3 bench/channels.py --largest 100 800   # the most K without loss

ffmpeg, nginx and streamlink come from Debian's packages, installed when
missing. Every child runs in a temporary directory, talks to 127.0.0.1 only,
has a time limit and is stopped by its process id.
"""

import argparse
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import catchup  # noqa: E402  (nginx, ports, tools, bounded runs)
import field_hls  # noqa: E402  (snemko's build for nginx's port, the encoder)

content = catchup.content
sc = catchup.sc
HOST = catchup.HOST
ROOT = catchup.ROOT

SEGMENT = 2           # seconds per chunk
WINDOW = 5            # chunks a chunk playlist lists
BASE = 500000         # the number of each channel's first chunk
BITRATE = sc.VARIANTS[0][0]  # snemko takes the master's first variant
KBIT_PER_S = 1000     # 2 s at 1000 kbit/s: about 256 KiB a chunk
SPARE_CHUNKS = 20     # chunks made beyond the run's, for the starts and waits
START_SECONDS = 30    # what a recording may take beyond T minutes to end
ENCODE_SECONDS = 600
CHECK_EVERY = 5.0     # seconds between the checks of the chunk files kept
PLAYLIST = "seznam_predvajanja.m3u8"
PLAYLIST_HEADER = "# generirano z snemko 0.0.4"
CHUNK_FILE = re.compile(r"(\d+)-(\d+)\.ts")
CHUNK_URI = re.compile(r"_(\d+)\.ts$")
CHANNEL_URI = re.compile(r"^/(?:ava/getLiveStream/tv\.|zivo/)([^/?]+)")
MIB = 1024.0

# The rows a run can have: label, the program, its own options.
MODES = {
    "default": ("snemko", []),
    "quiet": ("snemko", ["--quiet"]),
    "polite": ("snemko", ["--polite", "--quiet"]),
    "ffmpeg": ("ffmpeg", []),
    "streamlink": ("streamlink", []),
    "bare": ("reference_live", []),
}
PEERS = ("ffmpeg", "streamlink")
# The rows of snemko's K: snemko's own, and the bare loop beside them.
SNEMKO_K_MODES = ("default", "quiet", "polite", "bare")

# catchup's nginx, with an access log that tells connections apart, room
# for every recording's connection, and the playlists' and chunks' types.
NGINX_CONF = (catchup.NGINX_CONF
              .replace("worker_processes 1;", "worker_processes 2;\nworker_rlimit_nofile 8192;")
              .replace("worker_connections 64;", "worker_connections 4096;")
              .replace("access_log off;", "log_format kanali '$connection $status $request_uri';\n"
                       "    access_log {prefix}/access.log kanali;")
              .replace("default_type application/octet-stream;",
                       "default_type application/octet-stream;\n"
                       "    types {{ application/vnd.apple.mpegurl m3u8; video/mp2t ts; }}")
              .replace("listen {host}:{port};", "listen {host}:{port} backlog=4096;"))


# ---- the channels ------------------------------------------------------------

def chunks_of(minutes):
    """The chunks a recording of that many minutes keeps."""
    return math.ceil(minutes * 60 / SEGMENT)


def channel(k):
    return sc.channel(sc.DEFAULT_CHANNEL) | {"name": "k%03d" % k, "period": SEGMENT, "length": SEGMENT,
                                             "window": WINDOW, "base": BASE, "advances": True}


def encode_segments(ffmpeg, folder, count):
    """count chunks of SEGMENT seconds of a test picture into folder as
    seg_0.ts, seg_1.ts ...; the paths in order."""
    codec = field_hls.encoder(ffmpeg)
    argv = [ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin",
            "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", str(count * SEGMENT),
            "-c:v", codec, "-g", str(25 * SEGMENT), "-keyint_min", str(25 * SEGMENT), "-sc_threshold", "0",
            "-pix_fmt", "yuv420p", "-b:v", "%dk" % KBIT_PER_S, "-minrate", "%dk" % KBIT_PER_S,
            "-maxrate", "%dk" % KBIT_PER_S, "-bufsize", "%dk" % KBIT_PER_S]
    if codec == "libx264":
        argv += ["-preset", "ultrafast"]
    argv += ["-f", "hls", "-hls_time", str(SEGMENT), "-hls_list_size", "0",
             "-hls_segment_filename", os.path.join(folder, "seg_%d.ts"), os.path.join(folder, "all.m3u8")]
    if catchup.run_bounded(argv, ENCODE_SECONDS).returncode != 0:
        sys.exit("ffmpeg could not make the chunks")
    paths = [os.path.join(folder, "seg_%d.ts" % j) for j in range(count)]
    if not all(os.path.exists(p) for p in paths):
        sys.exit("ffmpeg made fewer than %d chunks" % count)
    return paths


def write_atomic(path, data):
    """A file as a packager replaces it: whole, under its name at once."""
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def publish(root, ctx, ch, segments, j):
    """Chunk j of the channel (a link to the segment) and its chunk playlist
    with chunk j as the newest."""
    folder = os.path.join(root, "zivo", ch["name"])
    os.link(segments[j], os.path.join(folder, content.chunk_name(ch, BASE + j, BITRATE)))
    write_atomic(os.path.join(folder, "chunklist_b%d.m3u8" % BITRATE),
                 content.chunk_playlist(ctx, ch, BASE + j, BITRATE))


def serve_channels(root, ctx, channels, segments):
    """The API answers, master playlists and first WINDOW chunks."""
    for ch in channels:
        newest = BASE + WINDOW - 1
        catchup.write_file(os.path.join(root, "ava", "getLiveStream", "tv." + ch["name"]),
                           content.live_json(ctx, ch, newest).encode())
        streamer = content.streamer_url(ctx, ch, newest)
        catchup.write_file(os.path.join(root, "zivo", ch["name"], "playlist.m3u8"),
                           content.master_playlist(ch, streamer))
        for j in range(WINDOW):
            publish(root, ctx, ch, segments, j)
    for d, _, _ in os.walk(root):
        os.chmod(d, 0o755)  # nginx's workers run as an unprivileged user


def publisher(root, ctx, channels, segments, start, stop):
    """From start on, each channel's next chunk every SEGMENT seconds, the
    channels' moments spread over the SEGMENT seconds; until stop is set or
    the chunks are all out."""
    k = len(channels)
    nxt = [WINDOW] * k  # each channel's next chunk
    due = [start + SEGMENT * (c + 1) / k for c in range(k)]
    while not stop.is_set():
        c = min(range(k), key=lambda x: due[x])
        if nxt[c] >= len(segments):
            return
        wait = due[c] - time.monotonic()
        if wait > 0 and stop.wait(wait):
            return
        publish(root, ctx, channels[c], segments, nxt[c])
        nxt[c] += 1
        due[c] += SEGMENT


# ---- the recordings ----------------------------------------------------------

def build_reference_live(build):
    """The bare loop, built in snemko's build directory for the benchmark."""
    make = ["cmake", "--build", build, "--target", "reference_live"]
    if catchup.run_bounded(make, catchup.BUILD_SECONDS, stdout=subprocess.DEVNULL).returncode:
        sys.exit("building reference_live in " + build + " failed")
    return os.path.join(build, "bench", "reference_live")


def command(mode, tools, cpu, ch, port, out, minutes):
    program, options = MODES[mode]
    pin = ["taskset", "-c", str(cpu)]
    url = "http://%s:%d/zivo/%s/chunklist_b%d.m3u8" % (HOST, port, ch["name"], BITRATE)
    if program == "snemko":
        return pin + [tools["snemko"]] + options + ["z", ch["name"], out, "0", str(round(minutes * 60))]
    os.makedirs(out)
    if program == "reference_live":
        # From the chunk after the newest at the start, one a SEGMENT, a
        # wait of SEGMENT - 1 s after each "not there yet", as snemko waits.
        prefix, suffix = ("zivo/%s/" % ch["name"] + content.chunk_name(ch, "{n}", BITRATE)).split("{n}")
        return pin + [tools["reference_live"], HOST, str(port), prefix, suffix, str(BASE + WINDOW),
                      str(chunks_of(minutes)), str(SEGMENT - 1), out]
    if program == "ffmpeg":
        return pin + [tools["ffmpeg"], "-hide_banner", "-nostdin", "-loglevel", "error", "-i", url,
                      "-c", "copy", "-f", "mpegts", os.path.join(out, "rec.ts")]
    return pin + [tools["streamlink"], "--loglevel", "error", "-o", os.path.join(out, "rec.ts"),
                  "hls://" + url, "best"]


def peak_kib(pid):
    """The process's resident high-water mark in KiB, or None."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def shares_kib(pid):
    """The process's proportional set size and its private pages in KiB
    (Pss, Private_Clean + Private_Dirty of /proc/PID/smaps_rollup), or None.
    A page shared by n processes counts 1/n in each one's Pss, so the Pss of
    K recordings adds up to what they take together, where their resident
    sizes count every shared library's pages K times."""
    fields = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2] == "kB":
                    fields[parts[0].rstrip(":")] = int(parts[1])
    except OSError:
        return None
    if "Pss" not in fields:
        return None
    return fields["Pss"], fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)


def check_kept(rec, segment_bytes, final):
    """Checks the chunk files that rec's playlist lists and it has not yet
    checked, against the chunks published, and removes them; at the end
    also that no other file is left."""
    try:
        with open(os.path.join(rec["out"], PLAYLIST)) as f:
            text = f.read()
    except FileNotFoundError:
        text = ""
    lines = text.split("\n")[:-1]  # whole lines only
    if lines and lines[0] != PLAYLIST_HEADER:
        rec["faults"].append("playlist header %r" % lines[0])
        lines = [PLAYLIST_HEADER]
    for line in lines[1 + len(rec["numbers"]):]:
        m = CHUNK_FILE.fullmatch(line)
        number = int(m.group(1)) if m else -1
        rec["numbers"].append(number)
        path = os.path.join(rec["out"], line)
        try:
            with open(path, "rb") as f:
                same = f.read() == segment_bytes(number - BASE)
            os.unlink(path)
        except OSError:
            same = False
        if not same:
            rec["faults"].append("chunk %s is not the chunk published" % line)
    if final and os.path.isdir(rec["out"]):
        left = sorted(set(os.listdir(rec["out"])) - {PLAYLIST})
        if left:
            rec["faults"].append("files not in the playlist: %s" % left[:5])


def judge_snemko(rec, minutes):
    """Lost chunks and faults of a finished snemko recording."""
    with open(rec["summary"]) as f:
        m = re.search(r"^sedanjost: (\d+)$", f.read(), re.M)
    want = chunks_of(minutes)
    if m is None:
        rec["faults"].append("no summary")
        rec["lost"] = want
        return
    first = int(m.group(1)) + 1
    expected = list(range(first, first + want))
    rec["lost"] = len(set(expected) - set(rec["numbers"]))
    if rec["numbers"] != expected:
        rec["faults"].append("the playlist lists %d chunks from %s, not %d from %d"
                             % (len(rec["numbers"]), rec["numbers"][:1], want, first))
    if rec["status"] != 0:
        rec["faults"].append("status %s" % rec["status"])


def start_recordings(mode, tools, cpu, channels, port, workspace, minutes):
    recs = []
    for ch in channels:
        out = os.path.join(workspace, "rec", mode, ch["name"])
        summary = os.path.join(workspace, "rec", "%s-%s.out" % (mode, ch["name"]))
        err = os.path.join(workspace, "rec", "%s-%s.err" % (mode, ch["name"]))
        argv = command(mode, tools, cpu, ch, port, out, minutes)
        with open(summary, "wb") as so, open(err, "wb") as se:
            p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=so, stderr=se)
        recs.append({"name": ch["name"], "proc": p, "out": out, "summary": summary, "err": err,
                     "start": time.monotonic(), "peak": 0, "pss": 0, "private": 0, "numbers": [], "faults": [], "lost": 0,
                     "status": None, "usage": None, "wall": None})
    return recs


def reap(rec, how):
    pid, status, usage = os.wait4(rec["proc"].pid, how)
    if pid == 0:
        return False
    rec["proc"].returncode = rec["status"] = os.waitstatus_to_exitcode(status)
    rec["usage"], rec["wall"] = usage, time.monotonic() - rec["start"]
    return True


def drop_done(rec):
    """The bare loop's chunk files but the newest (which may be under way),
    removed as snemko's are once checked."""
    names = sorted((int(m.group(1)), n) for n in os.listdir(rec["out"]) for m in [CHUNK_FILE.fullmatch(n)] if m)
    for _, n in names[:-1]:
        os.unlink(os.path.join(rec["out"], n))


def watch(recs, mode, minutes, segment_bytes):
    """Until every recording has ended: their peaks every second, snemko's
    chunk files every CHECK_EVERY seconds (the bare loop's removed); peers
    get SIGINT after T minutes, and whatever runs past its bound SIGKILL, by
    process id."""
    peer = mode in PEERS
    own = MODES[mode][0] == "snemko"
    stop_at = time.monotonic() + minutes * 60
    kill_at = stop_at + START_SECONDS
    checked = time.monotonic()
    running = list(recs)
    stopped = False
    while running:
        now = time.monotonic()
        if peer and not stopped and now >= stop_at:
            for r in running:
                r["proc"].send_signal(signal.SIGINT)
            stopped = True
        if now >= kill_at:
            for r in running:
                r["proc"].kill()
                r["faults"].append("no end within %d s" % (minutes * 60 + START_SECONDS))
                reap(r, 0)
            break
        for r in list(running):
            if reap(r, os.WNOHANG):
                running.remove(r)
            else:
                r["peak"] = peak_kib(r["proc"].pid) or r["peak"]
                shares = shares_kib(r["proc"].pid)
                if shares is not None:
                    r["pss"] = max(r["pss"], shares[0])
                    r["private"] = max(r["private"], shares[1])
        if not peer and now - checked >= CHECK_EVERY:
            for r in recs:
                check_kept(r, segment_bytes, False) if own else drop_done(r)
            checked = now
        time.sleep(1.0)
    if own:
        for r in recs:
            check_kept(r, segment_bytes, True)
            judge_snemko(r, minutes)


def access_log(path):
    """{channel: (requests, connections, chunk numbers answered 200)}."""
    seen = {}
    with open(path) as f:
        for line in f:
            conn, status, uri = line.split(" ", 2)
            m = CHANNEL_URI.match(uri)
            if m is None:
                continue
            requests, conns, chunks = seen.setdefault(m.group(1), [0, set(), set()])
            seen[m.group(1)][0] = requests + 1
            conns.add(conn)
            c = CHUNK_URI.search(uri.strip())
            # A whole chunk, or a range of one (ffmpeg asks for ranges).
            if c is not None and status in ("200", "206"):
                chunks.add(int(c.group(1)))
    return seen


def summarise(mode, k, recs, log, minutes):
    """One row of the table from a run's recordings and the access log."""
    n = len(recs)
    user = sum(r["usage"].ru_utime * 3600 / r["wall"] for r in recs) / n
    system = sum(r["usage"].ru_stime * 3600 / r["wall"] for r in recs) / n
    requests = sum(log.get(r["name"], (0, set(), set()))[0] for r in recs)
    conns = sum(len(log.get(r["name"], (0, set(), set()))[1]) for r in recs)
    if MODES[mode][0] == "snemko":
        kept = sum(len(r["numbers"]) for r in recs)
        lost = sum(r["lost"] for r in recs)
        exact = sum(1 for r in recs if not r["faults"])
    else:
        # A peer's chunks: those it took; lost, the gaps between them.
        got = [log.get(r["name"], (0, set(), set()))[2] for r in recs]
        kept = sum(len(g) for g in got)
        lost = sum(max(g) - min(g) + 1 - len(g) for g in got if g)
        exact = None
    return {"mode": mode, "k": k, "minutes": minutes, "user": user, "system": system,
            "peak_max": max(r["peak"] for r in recs) / MIB, "peak_mean": sum(r["peak"] for r in recs) / n / MIB,
            "pss_mean": sum(r["pss"] for r in recs) / n / MIB,
            "private_mean": sum(r["private"] for r in recs) / n / MIB,
            "requests": requests / kept if kept else float("nan"), "conns": conns / kept if kept else float("nan"),
            "kept": kept, "lost": lost, "exact": exact, "n": n,
            "faults": [f"{r['name']}: {f}" for r in recs for f in r["faults"]]}


def run(mode, k, tools, cpu, port, workspace, segments, segment_bytes, minutes):
    """One run: K channels, K recordings of mode, T minutes; its row."""
    root = os.path.join(workspace, "www-%s-%d" % (mode, k))
    prefix = os.path.join(workspace, "nginx-%s-%d" % (mode, k))
    os.makedirs(prefix)
    os.makedirs(os.path.join(workspace, "rec", mode), exist_ok=True)
    ctx = {"port": port, "secret": b"kanali"}
    channels = [channel(c) for c in range(k)]
    serve_channels(root, ctx, channels, segments)
    nginx = catchup.start_nginx(tools["nginx"], prefix, root, port, NGINX_CONF)
    stop = threading.Event()
    pub = None
    try:
        start = time.monotonic()
        pub = threading.Thread(target=publisher, args=(root, ctx, channels, segments, start, stop))
        pub.start()
        load = os.getloadavg()[0]
        recs = start_recordings(mode, tools, cpu, channels, port, workspace, minutes)
        watch(recs, mode, minutes, segment_bytes)
    finally:
        stop.set()
        if pub is not None:
            pub.join()
        catchup.stop_process(nginx)
    row = summarise(mode, k, recs, access_log(os.path.join(prefix, "access.log")), minutes)
    if row["kept"] == 0:
        # A client that took nothing: its own words say why.
        with open(recs[0]["err"], "rb") as f:
            row["faults"].append("%s took no chunk: %r" % (recs[0]["name"], f.read()[-300:]))
    row["load"] = (load, os.getloadavg()[0])
    shutil.rmtree(root, ignore_errors=True)
    shutil.rmtree(os.path.join(workspace, "rec", mode), ignore_errors=True)
    return row


# How snemko is linked for a run (--link): the cmake settings of each way.
LINKS = {
    "default": (),
    "shared": ("-DSNEMKO_STATIC=OFF", "-DSNEMKO_STATIC_CXX=OFF"),
    "static-cxx": ("-DSNEMKO_STATIC=OFF", "-DSNEMKO_STATIC_CXX=ON"),
    "static": ("-DSNEMKO_STATIC=ON",),
}


# ---- the table ---------------------------------------------------------------

HEAD = ("| client | K | CPU s per channel-hour (user + system) | peak RSS per recording, MiB (mean, max) "
        "| peak Pss per recording, MiB (mean; private) "
        "| requests per chunk | connections per chunk | chunks kept | chunks lost | playlists exact |")


def label(mode):
    program, options = MODES[mode]
    if program == "snemko":
        return " ".join([program] + options)
    return {"ffmpeg": "ffmpeg `-c copy`", "streamlink": "streamlink `hls://`",
            "reference_live": "bare loop (same requests and files)"}[program]


def row_text(r):
    exact = "%d/%d" % (r["exact"], r["n"]) if r["exact"] is not None else "—"
    return ("| %s | %d | %.2f (%.2f + %.2f) | %.2f, %.2f | %.2f; %.2f | %.2f | %.2f | %d | %d | %s |"
            % (label(r["mode"]), r["k"], r["user"] + r["system"], r["user"], r["system"], r["peak_mean"],
               r["peak_max"], r["pss_mean"], r["private_mean"], r["requests"], r["conns"], r["kept"],
               r["lost"], exact))


def holds(row):
    return row["lost"] == 0 and row["exact"] == row["n"] and not row["faults"]


def report(row):
    print(row_text(row) + "   (load %.1f -> %.1f)" % row["load"], flush=True)
    for f in row["faults"][:10]:
        print("    " + f, flush=True)


# ---- main --------------------------------------------------------------------

def other_processors(cpu):
    allowed = os.sched_getaffinity(0)
    rest = allowed - {cpu}
    if cpu not in allowed or not rest:
        sys.exit("processor %d is not this script's to use, or it is the only one" % cpu)
    return rest


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-channels"),
                    help="snemko's build directory for this benchmark (default: build-channels)")
    ap.add_argument("--port", type=int, default=8301,
                    help="nginx's loopback port, or the first free one above it (default: 8301)")
    ap.add_argument("--minutes", type=float, default=2.0, help="T, minutes per run (default: 2)")
    ap.add_argument("--k", default="1,20,100", help="the K of snemko's rows (default: 1,20,100)")
    ap.add_argument("--peer-k", default="1,20", help="the K of the peers' rows (default: 1,20; none: '')")
    ap.add_argument("--modes", default="default,quiet,bare",
                    help="the rows of snemko's K: default, quiet, polite, and bare, the bare loop "
                         "(bench/reference_live.cpp) that makes snemko's requests and files and nothing else "
                         "(default: default,quiet,bare)")
    ap.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)),
                    help="the processor the recordings share (default: the last one)")
    ap.add_argument("--largest", type=int, nargs=2, metavar=("LO", "HI"),
                    help="instead of the table: bisect for the largest K from LO to HI that "
                         "snemko --quiet records without loss")
    ap.add_argument("--workspace", default="/dev/shm", help="where the runs' files go (default: /dev/shm)")
    ap.add_argument("--keep", action="store_true", help="keep the runs' files (access logs, diagnostics)")
    ap.add_argument("--link", choices=sorted(LINKS), default="default",
                    help="how snemko is linked: default (the build's own), shared (the C++ runtime "
                         "shared too), static-cxx (the C++ runtime linked in), static (everything)")
    args = ap.parse_args()
    ks = [int(x) for x in args.k.split(",") if x]
    peer_ks = [int(x) for x in args.peer_k.split(",") if x]
    modes = [m for m in args.modes.split(",") if m]
    if any(m not in SNEMKO_K_MODES for m in modes):
        ap.error("--modes takes default, quiet, polite and bare")

    # This script, the publisher and nginx keep off the recordings' processor.
    os.sched_setaffinity(0, other_processors(args.cpu))
    # streamlink only for the peers' rows.
    tools = {t: catchup.ensure_tool(t) for t in ("nginx", "ffmpeg") + (("streamlink",) if peer_ks else ())}
    port = catchup.pick_port(args.port)
    tools["snemko"] = field_hls.build_snemko(os.path.abspath(args.build), port, LINKS[args.link])
    tools["reference_live"] = build_reference_live(os.path.abspath(args.build))
    minutes = args.minutes
    workspace = tempfile.mkdtemp(prefix="snemko-channels-", dir=args.workspace)
    os.chmod(workspace, 0o755)
    try:
        segs = os.path.join(workspace, "segs")
        os.makedirs(segs)
        segments = encode_segments(tools["ffmpeg"], segs, WINDOW + chunks_of(minutes) + SPARE_CHUNKS)
        cache = {}

        def segment_bytes(j):
            if not 0 <= j < len(segments):
                return None
            if j not in cache:
                with open(segments[j], "rb") as f:
                    cache[j] = f.read()
            return cache[j]

        sizes = [os.path.getsize(p) for p in segments]
        print("%d channels' chunks: %d s each, %.0f KiB on average, from nginx on %s:%d; recordings on "
              "processor %d of %d; T = %g min; load %.1f"
              % (max(ks + peer_ks + [1]), SEGMENT, sum(sizes) / len(sizes) / 1024, HOST, port, args.cpu,
                 os.cpu_count(), minutes, os.getloadavg()[0]), flush=True)
        do = lambda mode, k: run(mode, k, tools, args.cpu, port, workspace, segments, segment_bytes, minutes)
        if args.largest:
            lo, hi = args.largest
            print("bisecting K from %d to %d with snemko --quiet" % (lo, hi), flush=True)
            best = None
            while lo <= hi:
                k = (lo + hi) // 2
                row = do("quiet", k)
                report(row)
                if holds(row):
                    best, lo = k, k + 1
                else:
                    hi = k - 1
            print("largest K without loss: %s" % best)
            return
        rows = []
        print(HEAD, flush=True)
        print("|" + "---|" * (HEAD.count("|") - 1), flush=True)
        for k in ks:
            for mode in modes:
                rows.append(do(mode, k))
                report(rows[-1])
        for k in peer_ks:
            for mode in PEERS:
                rows.append(do(mode, k))
                report(rows[-1])
        print("\n" + HEAD + "\n" + "|" + "---|" * (HEAD.count("|") - 1))
        for r in rows:
            print(row_text(r))
    finally:
        if not args.keep:
            shutil.rmtree(workspace, ignore_errors=True)


if __name__ == "__main__":
    main()
