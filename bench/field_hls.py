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


def build_snemko(build, port):
    host = "%s:%d" % (HOST, port)
    configure = ["cmake", "-S", ROOT, "-B", build, "-DSNEMKO_API_HOST=" + host,
                 "-DSNEMKO_WEB_HOST=" + host, "-DSNEMKO_TESTS=OFF"]
    if catchup.run_bounded(configure, catchup.CONFIGURE_SECONDS, stdout=subprocess.DEVNULL).returncode:
        sys.exit("configuring " + build + " failed")
    make = ["cmake", "--build", build, "-j", str(os.cpu_count() or 2), "--target", "snemko"]
    if catchup.run_bounded(make, catchup.BUILD_SECONDS, stdout=subprocess.DEVNULL).returncode:
        sys.exit("building snemko in " + build + " failed")
    return os.path.join(build, "snemko")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-field"),
                    help="snemko's build directory for this check (default: build-field)")
    ap.add_argument("--port", type=int, default=8291,
                    help="nginx's loopback port, or the first free one above it (default: 8291)")
    args = ap.parse_args()

    ffmpeg = catchup.ensure_tool("ffmpeg")
    ffprobe = catchup.tool_path("ffprobe") or sys.exit("ffprobe is missing (it comes with ffmpeg)")
    nginx = catchup.ensure_tool("nginx")
    codec = encoder(ffmpeg)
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
