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
recording outlasts outages of the stream's server: for each length and each
kind of server (--kinds: "deletes", whose older segments are deleted behind
its window of WINDOW segments, and "keeps", whose segments stay on disk and
served after they leave the window), one ffmpeg stream of 2-second segments
on an nginx of its own, recorded by snemko --retry 3 (the API answers from
another nginx, which stays up) and beside it by streamlink's generic hls://
input with its defaults, when streamlink is there. The stream's nginx is
stopped OUTAGE_AFTER seconds into the recording for the outage's length,
then started again. snemko must end with status 0 and the summary (its last
line the chunks lost), every chunk it kept must be the segment served, byte
for byte, and it may lose only chunks whose segment was deleted before it
asked for them: named in its warnings, counted before the summary. The
table gives, beside that, the chunks lost although the server still had
them when snemko came back, and how long after the server's return its
first request came.

With --end it measures instead how soon each reader of one stream that ends
(ffmpeg writes #EXT-X-ENDLIST after END_AFTER seconds) notices it: snemko
with --retry 3, with --polite and without options, ffmpeg's HLS input and
streamlink.

With --source DIR snemko is built from another source tree (an earlier
commit, say, for a table before and after).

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


def build_snemko(build, port, settings=(), source=ROOT):
    """snemko built in build from the source tree source for the stand-in's
    shapes on port; settings are more -D arguments for cmake (how it is
    linked, say)."""
    host = "%s:%d" % (HOST, port)
    configure = ["cmake", "-S", source, "-B", build, "-DSNEMKO_API_HOST=" + host,
                 "-DSNEMKO_WEB_HOST=" + host, "-DSNEMKO_TESTS=OFF"] + list(settings)
    if catchup.run_bounded(configure, catchup.CONFIGURE_SECONDS, stdout=subprocess.DEVNULL).returncode:
        sys.exit("configuring " + build + " failed")
    make = ["cmake", "--build", build, "-j", str(min(6, os.cpu_count() or 2)), "--target", "snemko"]
    if catchup.run_bounded(make, catchup.BUILD_SECONDS, stdout=subprocess.DEVNULL).returncode:
        sys.exit("building snemko in " + build + " failed")
    return os.path.join(build, "snemko")


# ---- outages ------------------------------------------------------------------

OUTAGES = (10, 60, 300)  # seconds the stream's nginx is away, by default
KINDS = ("deletes", "keeps")  # a server that deletes the segments behind its window, one that keeps them
WINDOW = 10              # segments the sliding playlist lists (20 s)
OUTAGE_AFTER = 12        # seconds into the recording when the outage begins
AFTER_CHUNKS = 8         # chunks recorded after the outage, at least
WATCH_EVERY = 0.1        # seconds between two looks of the watcher
SETTLE = 10              # seconds streamlink is given after snemko's end
OUTAGE_CHANNEL = "ffizpad"
LOST_LINE = re.compile(r":975 izgubljeni kosi (\d+) do (\d+)")
LOST_COUNT = re.compile(r":977 izgubljenih kosov: (\d+)")
ASKED_LINE = re.compile(r"http_get@snemko:285 \S*/seg_(\d+)\.ts$")


def sliding_command(ffmpeg, codec, folder, seconds, kind):
    """A stream of 2-second segments whose playlist lists the newest WINDOW;
    the older segments are deleted (kind "deletes", as a live server with a
    sliding window keeps them) or stay on disk (kind "keeps", as a server
    that keeps its past)."""
    argv = ffmpeg_command(ffmpeg, codec, folder, "v:0", None)
    argv[argv.index("-t") + 1] = str(seconds)
    argv[argv.index("-hls_list_size") + 1] = str(WINDOW)
    argv[argv.index("-hls_flags") + 1] = "temp_file+delete_segments" if kind == "deletes" else "temp_file"
    return argv


class Watcher:
    """Follows one stream while it runs: copies every finished segment
    before ffmpeg deletes it (what nginx served), notes when each segment
    left the playlist's window and when its file was deleted, when the
    playlist first carried #EXT-X-ENDLIST, and when snemko printed each
    line."""

    def __init__(self, folder, err_path, archive):
        self.folder, self.err_path, self.archive = folder, err_path, archive
        self.left = {}     # segment number: when it was first seen unlisted
        self.deleted = {}  # segment number: when its file was first seen gone
        self.ended = None  # when the playlist first carried #EXT-X-ENDLIST
        self.listed = set()
        self.lines = []    # (time, line) of snemko's standard error
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        os.makedirs(archive)

    def look(self, seen):
        now = time.monotonic()
        on_disk = set()
        for name in os.listdir(os.path.join(self.folder, "v0")):
            m = re.fullmatch(r"seg_(\d+)\.ts", name)
            if m:
                on_disk.add(int(m.group(1)))
            if m and not os.path.exists(os.path.join(self.archive, name)):
                shutil.copyfile(os.path.join(self.folder, "v0", name), os.path.join(self.archive, name))
        for name in os.listdir(self.archive):
            n = int(re.fullmatch(r"seg_(\d+)\.ts", name).group(1))
            if n not in on_disk:
                self.deleted.setdefault(n, now)
        try:
            with open(os.path.join(self.folder, "v0", "chunks.m3u8")) as f:
                text = f.read()
            now_listed = {int(n) for n in re.findall(r"^seg_(\d+)\.ts$", text, re.M)}
            if "#EXT-X-ENDLIST" in text and self.ended is None:
                self.ended = now
        except FileNotFoundError:
            now_listed = set()
        for n in self.listed - now_listed:
            self.left.setdefault(n, now)
        self.listed |= now_listed
        if self.err_path is None:
            return seen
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


def outage_check(out, summary, status, watcher, back):
    """What is wrong with snemko's recording through an outage whose server
    came back at `back`, and its figures: (faults, kept, lost, figures). A
    chunk may be lost only when its segment was deleted before snemko asked
    for it; the figures say how many chunks were lost although the server
    still had them when snemko came back, and how long after the server's
    return snemko's first request came."""
    if status != 0:
        return ["status %s" % status], [], [], {}
    faults = []
    with open(os.path.join(out, PLAYLIST)) as f:
        kept_names = f.read().splitlines()[1:]
    kept = sorted(int(CHUNK_FILE.fullmatch(n).group(1)) for n in kept_names)
    if "prenesenih_kosov_prihodnost:" not in summary:
        faults.append("no summary")
    for name in kept_names:
        n = int(CHUNK_FILE.fullmatch(name).group(1))
        served = os.path.join(watcher.archive, "seg_%d.ts" % n)
        if not os.path.exists(served) or not filecmp.cmp(os.path.join(out, name), served, shallow=False):
            faults.append("chunk %d differs from the served segment" % n)
    lost = sorted(set(range(kept[0], kept[-1] + 1)) - set(kept)) if kept else []
    named, told, asked, first_back = [], None, {}, None
    for when, line in watcher.lines:
        m = LOST_LINE.search(line)
        if m:
            named += list(range(int(m.group(1)), int(m.group(2)) + 1))
        m = LOST_COUNT.search(line)
        if m:
            told = int(m.group(1))
        m = ASKED_LINE.search(line)
        if m:
            asked[int(m.group(1))] = when  # its last request: the one whose answer lost it
            if when >= back and first_back is None:
                first_back = when
    held = [n for n in lost if watcher.deleted.get(n, float("inf")) > (first_back or back) + 2 * WATCH_EVERY]
    for n in lost:
        if n not in asked:
            faults.append("chunk %d lost without being asked for" % n)
        elif watcher.deleted.get(n, float("inf")) > asked[n] + 2 * WATCH_EVERY:
            faults.append("chunk %d lost while the server still had it" % n)
    if sorted(named) != lost:
        faults.append("lost %s, named %s" % (ranges(lost), ranges(sorted(named))))
    if told != (len(lost) if lost else None):
        faults.append("%d chunks lost, the count before the summary says %s" % (len(lost), told))
    line = re.search(r"manjkajocih_kosov: (\d+)\n$", summary)
    if line is None or int(line.group(1)) != len(lost):
        faults.append("the summary's last line does not give the %d lost" % len(lost))
    figures = {"held": len(held), "first": None if first_back is None else first_back - back}
    return faults[:4] + (["and %d more" % (len(faults) - 4)] if len(faults) > 4 else []), kept, lost, figures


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


def channel_name(seconds, kind):
    """The channel of one outage: within the 12 characters of a channel name."""
    return "%s%d%s" % (OUTAGE_CHANNEL, seconds, kind[0])


def one_outage(tools, workspace, api_port, port, seconds, kind):
    """Records one stream through an outage of its nginx of the given
    length, with snemko and streamlink; a report line and whether snemko
    passed."""
    ffmpeg, nginx, codec, snemko, streamlink = tools
    here = os.path.join(workspace, "izpad%d%s" % (seconds, kind))
    root = os.path.join(here, "www")
    name = channel_name(seconds, kind)
    folder = os.path.join(root, "zivo", name)
    os.makedirs(os.path.join(folder, "v0"))
    for d, _, _ in os.walk(here):
        os.chmod(d, 0o755)
    stream_seconds = OUTAGE_AFTER + seconds + (AFTER_CHUNKS + WINDOW + 10) * SEGMENT + 60
    children = []
    try:
        log = open(os.path.join(here, "ffmpeg.log"), "wb")
        children.append(subprocess.Popen(sliding_command(ffmpeg, codec, folder, stream_seconds, kind),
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
        sl = None
        if streamlink is not None:
            sl_log = open(os.path.join(here, "streamlink.log"), "w")
            sl = subprocess.Popen([streamlink, "--loglevel", "debug", "-o", os.path.join(here, "streamlink.ts"),
                                   "hls://http://%s:%d/zivo/%s/v0/chunks.m3u8" % (HOST, port, name), "best"],
                                  stdin=subprocess.DEVNULL, stdout=sl_log, stderr=sl_log)
            sl_log.close()
        children += [rec, sl]
        sl_end = {}
        if sl is not None:
            threading.Thread(target=lambda: sl_end.__setitem__("at", (sl.wait(), time.monotonic())[1]),
                             daemon=True).start()
        time.sleep(OUTAGE_AFTER)
        catchup.stop_process(server)
        away = time.monotonic()
        time.sleep(seconds)
        server = catchup.start_nginx(nginx, os.path.join(here, "nginx"), root, port)
        back = time.monotonic()
        children.append(server)
        limit = seconds + (AFTER_CHUNKS + WINDOW) * SEGMENT + 120
        try:
            status = rec.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            catchup.stop_process(rec)
            status = "no end within %d s" % limit
        if sl is not None:
            time.sleep(SETTLE)
        watcher.finish()
        summary.seek(0)
        faults, kept, lost, figures = outage_check(out, summary.read(), status, watcher, back)
        summary.close()
        sl_how = "not run"
        if sl is not None:
            sl_status = sl.poll()
            catchup.stop_process(sl)
            sl_written, sl_said = streamlink_result(os.path.join(here, "streamlink.log"))
            sl_lost = sorted(set(range(sl_written[0], sl_written[-1] + 1)) - set(sl_written)) if sl_written else []
            sl_how = ("%s; %d segments written, lost %s (%d)" % (
                "still recording at the end" if sl_status is None else
                "status %d, %.0f s into the outage: %s" % (sl_status, sl_end.get("at", away) - away, sl_said),
                len(sl_written), ranges(sl_lost), len(sl_lost)))
        first = "-" if figures.get("first") is None else "%.1f s" % figures["first"]
        line = ("| %s | %d s | %s | %d | %d (%s) | %s | %s | %s | %s |" % (
            kind, seconds, status, len(kept), len(lost), ranges(lost), figures.get("held", "-"), first,
            ("**" + "; ".join(faults) + "**") if faults else "none", sl_how))
        return line, not faults
    finally:
        for p in children:
            if p is not None:
                catchup.stop_process(p)


def outages(lengths, kinds, tools, build, first_port, source):
    """The outage check, all lengths and kinds at once, each stream on its
    own nginx; the API answers from one more nginx, on the port snemko is
    built for."""
    ffmpeg, nginx, codec, streamlink = tools
    api_port = catchup.pick_port(first_port)
    snemko = build_snemko(build, api_port, source=source)
    workspace = tempfile.mkdtemp(prefix="snemko-outage-")
    os.chmod(workspace, 0o755)
    api_root = os.path.join(workspace, "api")
    runs, ports = [(s, k) for s in lengths for k in kinds], []
    for seconds, kind in runs:
        ports.append(catchup.pick_port((ports[-1] if ports else api_port) + 1))
        api_answer(api_root, channel_name(seconds, kind), ports[-1])
    for d, _, _ in os.walk(workspace):
        os.chmod(d, 0o755)
    os.makedirs(os.path.join(workspace, "api-nginx"))
    api = catchup.start_nginx(nginx, os.path.join(workspace, "api-nginx"), api_root, api_port)
    results = {}
    every = (ffmpeg, nginx, codec, snemko, streamlink)
    try:
        threads = [threading.Thread(target=lambda r=r, p=p: results.__setitem__(
            r, one_outage(every, workspace, api_port, p, r[0], r[1]))) for r, p in zip(runs, ports)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        catchup.stop_process(api)
    passed = True
    print("| server | outage | snemko status | kept | lost | lost though still served at the return "
          "| first request after the return | faults | streamlink (defaults) |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in runs:
        line, ok = results.get(r, ("| %s | %d s | no result |" % (r[1], r[0]), False))
        print(line)
        passed = passed and ok
    if not passed:
        sys.exit("a check failed; its files are in " + workspace)
    shutil.rmtree(workspace, ignore_errors=True)
    print("snemko outlasted every outage: every chunk kept as served, only those deleted before it asked lost")


# ---- the stream's end -------------------------------------------------------

END_AFTER = 30        # seconds of stream before ffmpeg ends it with #EXT-X-ENDLIST
END_CHANNEL = "ffkonec"
END_LIMIT = 120       # seconds any reader is given to notice the end


def end_delays(tools, build, first_port, source):
    """One stream of 2-second segments that ends after END_AFTER seconds,
    read by snemko --retry 3, snemko --polite, snemko without options,
    ffmpeg's HLS input and streamlink, all started once it is ready: how long
    after #EXT-X-ENDLIST appeared each one ended."""
    ffmpeg, nginx, codec, streamlink = tools
    port = catchup.pick_port(first_port)
    snemko = build_snemko(build, port, source=source)
    workspace = tempfile.mkdtemp(prefix="snemko-end-")
    os.chmod(workspace, 0o755)
    root = os.path.join(workspace, "www")
    folder = os.path.join(root, "zivo", END_CHANNEL)
    os.makedirs(os.path.join(folder, "v0"))
    api_answer(root, END_CHANNEL, port)
    for d, _, _ in os.walk(workspace):
        os.chmod(d, 0o755)
    children, ends = [], {}
    try:
        argv = ffmpeg_command(ffmpeg, codec, folder, "v:0", None)
        argv[argv.index("-t") + 1] = str(END_AFTER)
        log = open(os.path.join(workspace, "ffmpeg.log"), "wb")
        children.append(subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log))
        log.close()
        children.append(catchup.start_nginx(nginx, os.path.join(workspace), root, port))
        wait_ready([folder], children[:1])
        watcher = Watcher(folder, None, os.path.join(workspace, "served"))
        watcher.start()
        url = "http://%s:%d/zivo/%s/v0/chunks.m3u8" % (HOST, port, END_CHANNEL)
        readers = {
            "snemko --retry 3": [snemko, "--retry", "3", "z", END_CHANNEL, os.path.join(workspace, "r"), "0", "600"],
            "snemko --polite": [snemko, "--polite", "z", END_CHANNEL, os.path.join(workspace, "p"), "0", "600"],
            "snemko (no option)": [snemko, "z", END_CHANNEL, os.path.join(workspace, "n"), "0", "600"],
            "ffmpeg -i (HLS input)": [ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-i", url,
                                      "-c", "copy", "-y", os.path.join(workspace, "ffmpeg.ts")],
        }
        if streamlink is not None:
            readers["streamlink (defaults)"] = [streamlink, "-o", os.path.join(workspace, "streamlink.ts"),
                                                "hls://" + url, "best"]
        procs = {}
        for label, command in readers.items():
            out = open(os.path.join(workspace, re.sub(r"\W+", "_", label) + ".log"), "wb")
            procs[label] = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
            out.close()
            children.append(procs[label])
        deadline = time.monotonic() + END_AFTER + END_LIMIT
        while time.monotonic() < deadline and any(p.poll() is None for p in procs.values()):
            for label, p in procs.items():
                if p.poll() is not None and label not in ends:
                    ends[label] = (time.monotonic(), p.returncode)
            time.sleep(0.05)
        watcher.finish()
        print("| reader | ended after #EXT-X-ENDLIST appeared | status |")
        print("|---|---|---|")
        for label in readers:
            if label not in ends or watcher.ended is None:
                print("| %s | not within %d s | - |" % (label, END_LIMIT))
            else:
                at, status = ends[label]
                print("| %s | %.2f s | %d |" % (label, at - watcher.ended, status))
    finally:
        for p in children:
            catchup.stop_process(p)
        shutil.rmtree(workspace, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-field"),
                    help="snemko's build directory for this check (default: build-field)")
    ap.add_argument("--port", type=int, default=8291,
                    help="nginx's loopback port, or the first free one above it (default: 8291)")
    ap.add_argument("--outages", type=int, nargs="*", metavar="SECONDS",
                    help="check outages of these lengths instead (default: %s)" % " ".join(map(str, OUTAGES)))
    ap.add_argument("--kinds", nargs="*", choices=KINDS, default=list(KINDS),
                    help="with --outages: the servers, one that deletes its old segments and one that keeps them")
    ap.add_argument("--end", action="store_true",
                    help="measure instead how soon each reader notices the stream's end")
    ap.add_argument("--source", default=ROOT,
                    help="the source tree snemko is built from (default: this one), to compare another")
    args = ap.parse_args()

    ffmpeg = catchup.ensure_tool("ffmpeg")
    ffprobe = catchup.tool_path("ffprobe") or sys.exit("ffprobe is missing (it comes with ffmpeg)")
    nginx = catchup.ensure_tool("nginx")
    codec = encoder(ffmpeg)
    if args.outages is not None or args.end:
        # streamlink is a peer for comparison only: without it the rows leave it out.
        streamlink = catchup.tool_path("streamlink")
        tools = (ffmpeg, nginx, codec, streamlink)
        source = os.path.abspath(args.source)
        if args.end:
            end_delays(tools, os.path.abspath(args.build), args.port, source)
        else:
            outages(args.outages or OUTAGES, args.kinds, tools, os.path.abspath(args.build), args.port, source)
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
