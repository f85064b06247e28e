#!/usr/bin/env python3
"""Field check of the live mode against streams that ffmpeg's HLS muxer
makes, run by hand (not by ctest or CI).

ffmpeg encodes a test picture (lavfi testsrc2, libx264, or mpeg2video
without it) in real time into 2-second segments, with a window that grows
(every segment stays listed and on disk), in three layouts at once:

- ffvar:  ffmpeg's own multi-variant layout, -var_stream_map "v:0 v:1": the
          master lists v0/chunks.m3u8 and v1/chunks.m3u8 (with blank lines
          between), each chunk playlist lists bare names seg_N.ts;
- ffabs:  one variant, chunk lines that are whole addresses
          (-hls_base_url http://127.0.0.1:PORT/zivo/ffabs/v0/);
- ffhost: one variant, chunk lines from the host's "/"
          (-hls_base_url /zivo/ffhost/v0/).

nginx on loopback serves the segments and playlists as ffmpeg writes them
(ffmpeg renames each finished file into place) and a small API answer per
channel. snemko, built for nginx's port, records each channel with a past
and a future budget; every chunk file it kept is compared byte for byte
with the segment nginx served, and the playlist with the chunk files.

Then one recording more of ffvar with --continue and --hls is killed
(SIGKILL) once it has kept a chunk of the future, and run again with the
same command: it must end with every chunk of its plan, as served, and
ffprobe must read its HLS playlist posnetek.m3u8 as HLS of the plan's
length, which `ffmpeg -i posnetek.m3u8 -c copy one.mp4` joins into one MP4.

    python3 bench/field_hls.py

With --outages [SECONDS ...] (default 10 60 300) it checks instead that a
recording outlasts outages of the stream's server: for each length, one
ffmpeg stream of 2-second segments with a sliding window of WINDOW segments
(older ones deleted) on an nginx of its own, recorded by snemko --retry 3
(the API answers from another nginx, which stays up) and beside it by
streamlink's generic hls:// input with its defaults. The stream's nginx is
stopped OUTAGE_AFTER seconds into the recording for the outage's length,
then started again. snemko must end with status 0 and the summary, every
chunk it kept must be the segment served, byte for byte, and the chunks it
lost must be exactly those that had left the window when it looked again:
named in its warnings, counted before the summary.

ffmpeg and nginx come from Debian's packages, installed when missing; nginx
and every ffmpeg run in a temporary directory and are stopped by their
process ids at the end. Everything talks to 127.0.0.1 only, and every child
has a time limit.
"""

import argparse
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import catchup  # noqa: E402  (nginx, ports, bounded runs)

ROOT = catchup.ROOT
HOST = catchup.HOST
SEGMENT = 2           # seconds per segment
PAST_CHUNKS = 3       # chunks asked of the past loop
FUTURE_CHUNKS = 4     # chunks asked of the future loop
STREAM_SECONDS = 90   # ffmpeg stops by itself after this much stream
READY_SECONDS = 40    # time for every channel to have PAST_CHUNKS + 1 segments
RECORD_SECONDS = 90   # time limit of one recording
PLAYLIST = "seznam_predvajanja.m3u8"
HLS = "posnetek.m3u8"
OWN_FILES = (PLAYLIST, HLS, "snemko_nacrt.txt")  # snemko's files beside the chunks
CONTINUED = "ffvar"   # the channel of the recording killed and continued
CHUNK_FILE = re.compile(r"(\d+)-(\d+)\.ts")

# The channels: name, ffmpeg's stream map and base address (PORT stands for
# nginx's port), the chunk address pattern snemko must derive, after the
# channel's streamer address.
CHANNELS = (
    ("ffvar", "v:0 v:1", None, "/v0/seg_%u.ts"),
    ("ffabs", "v:0", "http://127.0.0.1:PORT/zivo/ffabs/v0/", "/v0/seg_%u.ts"),
    ("ffhost", "v:0", "/zivo/ffhost/v0/", "/v0/seg_%u.ts"),
)


def encoder(ffmpeg):
    """libx264 when this ffmpeg has it, else mpeg2video."""
    listed = catchup.run_bounded([ffmpeg, "-hide_banner", "-encoders"], catchup.RUN_SECONDS,
                                 capture_output=True, text=True).stdout
    return "libx264" if re.search(r"\slibx264\s", listed) else "mpeg2video"


def ffmpeg_command(ffmpeg, codec, folder, stream_map, base_url):
    """One live stream into folder: the master playlist.m3u8 and vK/."""
    argv = [ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-re",
            "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", str(STREAM_SECONDS)]
    variants = stream_map.split()
    for _ in variants:
        argv += ["-map", "0:v"]
    argv += ["-c:v", codec, "-g", str(25 * SEGMENT), "-keyint_min", str(25 * SEGMENT),
             "-sc_threshold", "0", "-pix_fmt", "yuv420p"]
    if codec == "libx264":
        argv += ["-preset", "ultrafast"]
    for k, _ in enumerate(variants):
        argv += ["-b:v:%d" % k, "%dk" % (800 // (k + 1))]
    if len(variants) > 1:
        argv += ["-s:v:1", "320x180"]
    argv += ["-f", "hls", "-hls_time", str(SEGMENT), "-hls_list_size", "0",
             "-hls_flags", "temp_file", "-var_stream_map", stream_map,
             "-master_pl_name", "playlist.m3u8"]
    if base_url is not None:
        argv += ["-hls_base_url", base_url]
    argv += ["-hls_segment_filename", os.path.join(folder, "v%v", "seg_%d.ts"),
             os.path.join(folder, "v%v", "chunks.m3u8")]
    return argv


def api_answer(root, name, port):
    """The live stream request's answer, compact as the API writes it."""
    answer = {"response": {"mediaFiles": [{
        "streamer": "http://%s:%d/zivo/%s" % (HOST, port, name),
        "file": "/playlist.m3u8?token=polje", "type": "hls"}]}}
    path = os.path.join(root, "ava", "getLiveStream", "tv." + name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(json.dumps(answer, separators=(",", ":")))


def segments(folder):
    """The finished segments of variant 0."""
    try:
        return [n for n in os.listdir(os.path.join(folder, "v0")) if re.fullmatch(r"seg_\d+\.ts", n)]
    except FileNotFoundError:
        return []


def wait_ready(folders, streams):
    """Waits (bounded) until every channel's master is written and its
    first variant has PAST_CHUNKS + 1 segments."""
    deadline = time.monotonic() + READY_SECONDS
    while time.monotonic() < deadline:
        for p in streams:
            if p.poll() is not None:
                sys.exit("ffmpeg ended early with status %d" % p.returncode)
        if all(os.path.exists(os.path.join(f, "playlist.m3u8")) and len(segments(f)) > PAST_CHUNKS
               for f in folders):
            return
        time.sleep(0.2)
    sys.exit("ffmpeg made too few segments in %d s" % READY_SECONDS)


def check(name, port, out, folder, status, summary, kos):
    """A list of what is wrong with one recording (empty when nothing)."""
    faults = []
    if status != 0:
        return ["status %d" % status]
    with open(os.path.join(out, PLAYLIST)) as f:
        lines = f.read().splitlines()
    kept = lines[1:]
    on_disk = sorted(n for n in os.listdir(out) if n not in OWN_FILES)
    if sorted(kept) != on_disk:
        faults.append("the playlist lists %s, the directory holds %s" % (kept, on_disk))
    if len(kept) != PAST_CHUNKS + FUTURE_CHUNKS:
        faults.append("%d chunks kept, not %d" % (len(kept), PAST_CHUNKS + FUTURE_CHUNKS))
    filecmp.clear_cache()
    for line in kept:
        m = CHUNK_FILE.fullmatch(line)
        served = os.path.join(folder, "v0", "seg_%s.ts" % m.group(1)) if m else None
        if served is None or not filecmp.cmp(os.path.join(out, line), served, shallow=False):
            faults.append("chunk %s differs from the served segment" % line)
    want = "kos_format: http://%s:%d/zivo/%s%s" % (HOST, port, name, kos)
    if want not in summary.splitlines():
        faults.append("the summary lacks '%s'" % want)
    return faults


def record(snemko, workspace, name, options=(), label=None):
    """Starts snemko on the channel; (process, directory, summary file)."""
    label = label or name
    out = os.path.join(workspace, "rec-" + label)
    summary = open(os.path.join(workspace, label + ".out"), "w+")
    err = open(os.path.join(workspace, label + ".err"), "ab")
    argv = [snemko] + list(options) + ["z", name, out, str(PAST_CHUNKS * SEGMENT), str(FUTURE_CHUNKS * SEGMENT)]
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=summary, stderr=err)
    err.close()
    return p, out, summary


def kept_count(out):
    try:
        with open(os.path.join(out, PLAYLIST)) as f:
            return len(f.read().splitlines()) - 1
    except FileNotFoundError:
        return 0


def probe_duration(ffprobe, path):
    """The format name and the duration ffprobe reads of a file, or None."""
    done = catchup.run_bounded([ffprobe, "-v", "error", "-show_entries", "format=format_name,duration",
                                "-of", "json", path], catchup.RUN_SECONDS, capture_output=True, text=True)
    if done.returncode != 0:
        return None
    fmt = json.loads(done.stdout).get("format", {})
    return fmt.get("format_name"), float(fmt.get("duration", "nan"))


def continued(snemko, ffmpeg, ffprobe, workspace, port, folder):
    """The recording killed and continued; a list of what is wrong."""
    options = ("--continue", "--hls")
    p, out, summary = record(snemko, workspace, CONTINUED, options, "continued")
    deadline = time.monotonic() + RECORD_SECONDS
    while kept_count(out) <= PAST_CHUNKS and p.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    p.kill()  # SIGKILL: nothing of snemko's own runs
    p.wait()
    summary.close()
    killed_at = kept_count(out)
    time.sleep(2 * SEGMENT)
    p, out, summary = record(snemko, workspace, CONTINUED, options, "continued")
    try:
        status = p.wait(timeout=RECORD_SECONDS)
    except subprocess.TimeoutExpired:
        catchup.stop_process(p)
        return ["no end within %d s" % RECORD_SECONDS]
    summary.seek(0)
    faults = check(CONTINUED, port, out, folder, status, summary.read(), "/v0/seg_%u.ts")
    summary.close()
    if killed_at >= PAST_CHUNKS + FUTURE_CHUNKS:
        faults.append("the kill came after the recording had every chunk")
    hls = os.path.join(out, HLS)
    probed = probe_duration(ffprobe, hls)
    length = (PAST_CHUNKS + FUTURE_CHUNKS) * SEGMENT
    if probed is None or probed[0] != "hls" or abs(probed[1] - length) > SEGMENT / 2:
        faults.append("ffprobe reads %s as %s, not HLS of %d s" % (HLS, probed, length))
    one = os.path.join(workspace, "one.mp4")
    done = catchup.run_bounded([ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-i", hls,
                                "-c", "copy", one], catchup.RUN_SECONDS, capture_output=True, text=True)
    probed = probe_duration(ffprobe, one) if done.returncode == 0 else None
    if probed is None or "mp4" not in probed[0] or abs(probed[1] - length) > SEGMENT / 2:
        faults.append("ffmpeg -i %s -c copy one.mp4 gave %s (%s)" % (HLS, probed, done.stderr.strip()))
    print("%-7s %s: killed with %d chunks kept, continued to %d; ffprobe reads %s, one.mp4 %s"
          % (CONTINUED, "--continue --hls", killed_at, kept_count(out), HLS,
             "joined" if not faults else "NOT joined"))
    return faults


def build_snemko(build, port, settings=()):
    """snemko built in build for the stand-in's shapes on port; settings are
    more -D arguments for cmake (how it is linked, say)."""
    host = "%s:%d" % (HOST, port)
    configure = ["cmake", "-S", ROOT, "-B", build, "-DSNEMKO_API_HOST=" + host,
                 "-DSNEMKO_WEB_HOST=" + host, "-DSNEMKO_TESTS=OFF"] + list(settings)
    if catchup.run_bounded(configure, catchup.CONFIGURE_SECONDS, stdout=subprocess.DEVNULL).returncode:
        sys.exit("configuring " + build + " failed")
    make = ["cmake", "--build", build, "-j", str(min(6, os.cpu_count() or 2)), "--target", "snemko"]
    if catchup.run_bounded(make, catchup.BUILD_SECONDS, stdout=subprocess.DEVNULL).returncode:
        sys.exit("building snemko in " + build + " failed")
    return os.path.join(build, "snemko")


# ---- outages ------------------------------------------------------------------

OUTAGES = (10, 60, 300)  # seconds the stream's nginx is away, by default
WINDOW = 10              # segments the sliding playlist lists (20 s)
OUTAGE_AFTER = 12        # seconds into the recording when the outage begins
AFTER_CHUNKS = 8         # chunks recorded after the outage, at least
WATCH_EVERY = 0.1        # seconds between two looks of the watcher
SETTLE = 10              # seconds streamlink is given after snemko's end
OUTAGE_CHANNEL = "ffizpad"
LOST_LINE = re.compile(r":845 kosi (\d+) do (\d+) so potekli")
LOST_COUNT = re.compile(r":977 izgubljenih kosov: (\d+)")


def sliding_command(ffmpeg, codec, folder, seconds):
    """A stream of 2-second segments whose playlist lists the newest WINDOW
    and whose older segments are deleted, as a live server keeps them."""
    argv = ffmpeg_command(ffmpeg, codec, folder, "v:0", None)
    argv[argv.index("-t") + 1] = str(seconds)
    argv[argv.index("-hls_list_size") + 1] = str(WINDOW)
    argv[argv.index("-hls_flags") + 1] = "temp_file+delete_segments"
    return argv


class Watcher:
    """Follows one stream while it runs: copies every finished segment
    before ffmpeg deletes it (what nginx served), notes when each segment
    left the playlist's window, and when snemko printed each line."""

    def __init__(self, folder, err_path, archive):
        self.folder, self.err_path, self.archive = folder, err_path, archive
        self.left = {}     # segment number: when it was first seen unlisted
        self.listed = set()
        self.lines = []    # (time, line) of snemko's standard error
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        os.makedirs(archive)

    def look(self, seen):
        now = time.monotonic()
        for name in os.listdir(os.path.join(self.folder, "v0")):
            m = re.fullmatch(r"seg_(\d+)\.ts", name)
            if m and not os.path.exists(os.path.join(self.archive, name)):
                shutil.copyfile(os.path.join(self.folder, "v0", name), os.path.join(self.archive, name))
        try:
            with open(os.path.join(self.folder, "v0", "chunks.m3u8")) as f:
                now_listed = {int(n) for n in re.findall(r"^seg_(\d+)\.ts$", f.read(), re.M)}
        except FileNotFoundError:
            now_listed = set()
        for n in self.listed - now_listed:
            self.left.setdefault(n, now)
        self.listed |= now_listed
        try:
            with open(self.err_path, "rb") as f:
                f.seek(seen)
                rest = f.read()
        except FileNotFoundError:
            return seen
        whole = rest[:rest.rfind(b"\n") + 1]
        self.lines += [(now, line.decode("utf-8", "replace")) for line in whole.split(b"\n")[:-1]]
        return seen + len(whole)

    def run(self):
        seen = 0
        while not self.stop.is_set():
            try:
                seen = self.look(seen)
            except OSError:
                pass  # a segment renamed or deleted under the look
            time.sleep(WATCH_EVERY)

    def start(self):
        self.thread.start()

    def finish(self):
        self.stop.set()
        self.thread.join(10)


def outage_check(out, summary, status, watcher):
    """What is wrong with snemko's recording through an outage, and its
    figures: (faults, kept, lost)."""
    if status != 0:
        return ["status %s" % status], [], []
    faults = []
    with open(os.path.join(out, PLAYLIST)) as f:
        kept_names = f.read().splitlines()[1:]
    kept = [int(CHUNK_FILE.fullmatch(n).group(1)) for n in kept_names]
    if "prenesenih_kosov_prihodnost:" not in summary:
        faults.append("no summary")
    for name, n in zip(kept_names, kept):
        served = os.path.join(watcher.archive, "seg_%d.ts" % n)
        if not os.path.exists(served) or not filecmp.cmp(os.path.join(out, name), served, shallow=False):
            faults.append("chunk %d differs from the served segment" % n)
    lost = sorted(set(range(kept[0], kept[-1] + 1)) - set(kept)) if kept else []
    named, told = [], None
    for when, line in watcher.lines:
        m = LOST_LINE.search(line)
        if m:
            first, last = int(m.group(1)), int(m.group(2))
            named += list(range(first, last + 1))
            # Those lost had left the window when snemko looked; the one it
            # went on with had not.
            gone = [n for n in range(first, last + 1)
                    if n not in watcher.left or watcher.left[n] > when + 2 * WATCH_EVERY]
            if gone:
                faults.append("chunks %s were still listed when %d to %d were named lost" % (gone, first, last))
            if watcher.left.get(last + 1, when + 1) < when - 2 * WATCH_EVERY:
                faults.append("chunk %d had left the window too, yet was not named" % (last + 1))
        m = LOST_COUNT.search(line)
        if m:
            told = int(m.group(1))
    if sorted(named) != lost:
        faults.append("lost %s, named %s" % (lost, sorted(named)))
    if told != (len(lost) if lost else None):
        faults.append("%d chunks lost, the count before the summary says %s" % (len(lost), told))
    return faults, kept, lost


def streamlink_result(log_path):
    """The segments streamlink wrote and the error it ended with (else its
    last warning), without the addresses' details."""
    with open(log_path, errors="replace") as f:
        text = f.read()
    written = sorted({int(n) for n in re.findall(r"Segment (\d+) complete", text)})
    said = re.findall(r"^error: (.*)$", text, re.M) or re.findall(r"\[(?:warning|error)\] (.*)", text)
    return written, re.sub(r" \(.*", "", said[-1]) if said else ""


def ranges(numbers):
    """Numbers as "a-b" ranges."""
    out = []
    for n in numbers:
        if out and out[-1][1] == n - 1:
            out[-1][1] = n
        else:
            out.append([n, n])
    return ", ".join("%d" % a if a == b else "%d-%d" % (a, b) for a, b in out) or "none"


def one_outage(tools, workspace, api_port, port, seconds):
    """Records one stream through an outage of its nginx of the given
    length, with snemko and streamlink; a report line and whether snemko
    passed."""
    ffmpeg, nginx, codec, snemko, streamlink = tools
    here = os.path.join(workspace, "izpad%d" % seconds)
    root = os.path.join(here, "www")
    name = "%s%d" % (OUTAGE_CHANNEL, seconds)
    folder = os.path.join(root, "zivo", name)
    os.makedirs(os.path.join(folder, "v0"))
    for d, _, _ in os.walk(here):
        os.chmod(d, 0o755)
    stream_seconds = OUTAGE_AFTER + seconds + (AFTER_CHUNKS + WINDOW + 10) * SEGMENT + 60
    children = []
    try:
        log = open(os.path.join(here, "ffmpeg.log"), "wb")
        children.append(subprocess.Popen(sliding_command(ffmpeg, codec, folder, stream_seconds),
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log))
        log.close()
        os.makedirs(os.path.join(here, "nginx"))
        server = catchup.start_nginx(nginx, os.path.join(here, "nginx"), root, port)
        children.append(server)
        wait_ready([folder], children[:1])
        out = os.path.join(here, "rec")
        err_path = os.path.join(here, "snemko.err")
        watcher = Watcher(folder, err_path, os.path.join(here, "served"))
        watcher.start()
        future = ((OUTAGE_AFTER + 2) // SEGMENT + AFTER_CHUNKS) * SEGMENT
        summary = open(os.path.join(here, "snemko.out"), "w+")
        err = open(err_path, "wb")
        rec = subprocess.Popen([snemko, "--retry", "3", "z", name, out, "0", str(future)],
                               stdin=subprocess.DEVNULL, stdout=summary, stderr=err)
        err.close()
        sl_log = open(os.path.join(here, "streamlink.log"), "w")
        sl = subprocess.Popen([streamlink, "--loglevel", "debug", "-o", os.path.join(here, "streamlink.ts"),
                               "hls://http://%s:%d/zivo/%s/v0/chunks.m3u8" % (HOST, port, name), "best"],
                              stdin=subprocess.DEVNULL, stdout=sl_log, stderr=sl_log)
        sl_log.close()
        children += [rec, sl]
        sl_end = {}
        threading.Thread(target=lambda: sl_end.__setitem__("at", (sl.wait(), time.monotonic())[1]),
                         daemon=True).start()
        time.sleep(OUTAGE_AFTER)
        catchup.stop_process(server)
        away = time.monotonic()
        time.sleep(seconds)
        server = catchup.start_nginx(nginx, os.path.join(here, "nginx"), root, port)
        children.append(server)
        limit = seconds + (AFTER_CHUNKS + WINDOW) * SEGMENT + 120
        try:
            status = rec.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            catchup.stop_process(rec)
            status = "no end within %d s" % limit
        time.sleep(SETTLE)
        watcher.finish()
        sl_status = sl.poll()
        catchup.stop_process(sl)
        summary.seek(0)
        faults, kept, lost = outage_check(out, summary.read(), status, watcher)
        summary.close()
        sl_written, sl_said = streamlink_result(os.path.join(here, "streamlink.log"))
        sl_lost = sorted(set(range(sl_written[0], sl_written[-1] + 1)) - set(sl_written)) if sl_written else []
        sl_how = ("still recording at the end" if sl_status is None else
                  "status %d, %.0f s into the outage: %s" % (sl_status, sl_end.get("at", away) - away, sl_said))
        line = ("outage %3d s: snemko status %s, %d chunks kept, lost %s (%d)%s | streamlink %s; "
                "%d segments written, lost %s" % (
                    seconds, status, len(kept), ranges(lost), len(lost),
                    "" if not faults else " FAULTS: " + "; ".join(faults), sl_how, len(sl_written),
                    ranges(sl_lost)))
        return line, not faults
    finally:
        for p in children:
            if p is not None:
                catchup.stop_process(p)


def outages(lengths, ffmpeg, nginx, codec, build, first_port):
    """The outage check, all lengths at once, each stream on its own nginx;
    the API answers from one more nginx, on the port snemko is built for."""
    streamlink = catchup.ensure_tool("streamlink")
    api_port = catchup.pick_port(first_port)
    snemko = build_snemko(build, api_port)
    workspace = tempfile.mkdtemp(prefix="snemko-outage-")
    os.chmod(workspace, 0o755)
    api_root = os.path.join(workspace, "api")
    ports = []
    for seconds in lengths:
        ports.append(catchup.pick_port((ports[-1] if ports else api_port) + 1))
        api_answer(api_root, "%s%d" % (OUTAGE_CHANNEL, seconds), ports[-1])
    for d, _, _ in os.walk(workspace):
        os.chmod(d, 0o755)
    os.makedirs(os.path.join(workspace, "api-nginx"))
    api = catchup.start_nginx(nginx, os.path.join(workspace, "api-nginx"), api_root, api_port)
    results = {}
    tools = (ffmpeg, nginx, codec, snemko, streamlink)
    try:
        threads = [threading.Thread(target=lambda s=s, p=p: results.__setitem__(
            s, one_outage(tools, workspace, api_port, p, s))) for s, p in zip(lengths, ports)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        catchup.stop_process(api)
    passed = True
    for seconds in lengths:
        line, ok = results.get(seconds, ("outage %d s: no result" % seconds, False))
        print(line)
        passed = passed and ok
    if not passed:
        sys.exit("a check failed; its files are in " + workspace)
    shutil.rmtree(workspace, ignore_errors=True)
    print("snemko outlasted every outage: every chunk kept as served, only those that left the window lost")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-field"),
                    help="snemko's build directory for this check (default: build-field)")
    ap.add_argument("--port", type=int, default=8291,
                    help="nginx's loopback port, or the first free one above it (default: 8291)")
    ap.add_argument("--outages", type=int, nargs="*", metavar="SECONDS",
                    help="check outages of these lengths instead (default: %s)" % " ".join(map(str, OUTAGES)))
    args = ap.parse_args()

    ffmpeg = catchup.ensure_tool("ffmpeg")
    ffprobe = catchup.tool_path("ffprobe") or sys.exit("ffprobe is missing (it comes with ffmpeg)")
    nginx = catchup.ensure_tool("nginx")
    codec = encoder(ffmpeg)
    if args.outages is not None:
        outages(args.outages or OUTAGES, ffmpeg, nginx, codec, os.path.abspath(args.build), args.port)
        return
    port = catchup.pick_port(args.port)
    snemko = build_snemko(os.path.abspath(args.build), port)

    workspace = tempfile.mkdtemp(prefix="snemko-field-")
    os.chmod(workspace, 0o755)  # nginx's workers run as an unprivileged user
    children = []
    keep = False  # a failed check's files stay for a look
    try:
        root = os.path.join(workspace, "www")
        folders = {}
        for name, stream_map, base_url, _ in CHANNELS:
            folders[name] = os.path.join(root, "zivo", name)
            os.makedirs(folders[name])
            api_answer(root, name, port)
            base = base_url.replace("PORT", str(port)) if base_url else None
            log = open(os.path.join(workspace, name + ".ffmpeg"), "wb")
            children.append(subprocess.Popen(ffmpeg_command(ffmpeg, codec, folders[name], stream_map, base),
                                             stdin=subprocess.DEVNULL, stdout=log, stderr=log))
            log.close()
        for d, _, _ in os.walk(root):
            os.chmod(d, 0o755)
        nginx_proc = catchup.start_nginx(nginx, workspace, root, port)
        children.append(nginx_proc)
        wait_ready(folders.values(), children[:-1])
        recordings = {name: record(snemko, workspace, name) for name, _, _, _ in CHANNELS}
        failed = False
        for name, _, _, kos in CHANNELS:
            p, out, summary = recordings[name]
            try:
                status = p.wait(timeout=RECORD_SECONDS)
            except subprocess.TimeoutExpired:
                catchup.stop_process(p)
                status = "timed out"
            summary.seek(0)
            faults = (check(name, port, out, folders[name], status, summary.read(), kos)
                      if status != "timed out" else ["no end within %d s" % RECORD_SECONDS])
            summary.close()
            print("%-7s %s: %d chunks kept, %s" % (name, codec, kept_count(out),
                                                   "all as served" if not faults else "; ".join(faults)))
            failed = failed or bool(faults)
        faults = continued(snemko, ffmpeg, ffprobe, workspace, port, folders[CONTINUED])
        if faults:
            print("%-7s continued: %s" % (CONTINUED, "; ".join(faults)))
        failed = failed or bool(faults)
        if failed:
            keep = True
            sys.exit("a check failed; its files are in " + workspace)
        print("every chunk kept is the segment served, byte for byte; the continued recording's "
              "HLS playlist plays")
    finally:
        for p in children:
            catchup.stop_process(p)
        if not keep:
            shutil.rmtree(workspace, ignore_errors=True)


if __name__ == "__main__":
    main()
