#!/usr/bin/env python3
"""Catch-up benchmark of the live past loop, run by hand (not by ctest or CI).

One nginx on loopback serves, as static files, a live channel whose stream
snemko resolves from it alone: the API's answer, the master and chunk
playlists (in the stand-in broadcaster's shapes, tools/standin_content.py)
and 300 chunks of 256 KiB of fixed bytes. In one run, in alternating order,
three clients fetch the same 300 chunks, newest first, onto a tmpfs:

- snemko's live mode, whose past loop takes all 300 (past budget 300 chunk
  lengths, future budget 0), standard error to /dev/null;
- one curl process with all 300 addresses, which keeps its connection alive;
- the reference loop (bench/reference_loop.cpp): a new blocking connection
  and one HTTP/1.0 GET per chunk, as snemko must do it, and nothing else;
- with --jobs N, snemko's live mode once more with --jobs N, so that the
  jobs' processor time per chunk stands against the serial loop's of the
  same run;
- with --continue, snemko's live mode once more with -c (a recording that
  can be taken up again), which syncs every chunk's file to disk before its
  line is written and replaces the playlist whole for every chunk that goes
  in front of the others: what that costs stands against the plain loop.
  On a tmpfs a sync costs next to nothing, so give --out DIR on the disk
  the recordings go to.

It prints the median wall time and processor time (user plus system of the
child, from wait4) of each, in all and per chunk, and snemko's ratios to the
other two. Every client's figures include its process start, and snemko's
the three small requests that resolve the stream (the API answer, the master
and the chunk playlist). With strace present it also prints the read() and
recvfrom() calls each makes (curl reads its socket with recv). Every chunk
file written is compared with the one served.

    python3 bench/catchup.py
    python3 bench/catchup.py --jobs 8
    python3 bench/catchup.py --continue --out /var/tmp

snemko's API and web host are build settings, so the script configures and
builds its own build directory (default build-catchup) for nginx's port.
nginx comes from Debian's package, installed when missing, and runs with its
own configuration in a temporary directory; it is stopped by its process id
at the end. Everything talks to 127.0.0.1 only, and every child has a time
limit.
"""

import argparse
import filecmp
import os
import random
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import standin_content as content  # noqa: E402
import standin_scenarios as sc  # noqa: E402

KIB = 1 << 10
CHUNKS = 300
CHUNK_SIZE = 256 * KIB
CHANNEL = sc.channel(sc.DEFAULT_CHANNEL) | {"name": "dohitevanje", "advances": False,
                                            "base": 700299, "horizon": CHUNKS}
NEWEST = CHANNEL["base"]
LENGTH = CHANNEL["length"]
BITRATE = sc.VARIANTS[0][0]  # snemko takes the first variant
TOOLS = ("snemko", "curl", "reference")
LABELS = {"snemko": "snemko", "curl": "curl", "reference": "bare loop", "jobs": "snemko -j",
          "continue": "snemko -c"}
SNEMKO_TOOLS = ("snemko", "jobs", "continue")  # the runs of snemko itself
# The files of snemko's own beside the chunks (with -c, its saved plan).
SNEMKO_FILES = ("seznam_predvajanja.m3u8", "snemko_nacrt.txt")
READ_CALLS = ("read", "recvfrom")
HOST = "127.0.0.1"

CONFIGURE_SECONDS = 300
BUILD_SECONDS = 900
INSTALL_SECONDS = 600
RUN_SECONDS = 120
NGINX_START_SECONDS = 10
NGINX_STOP_SECONDS = 10
PORT_TRIES = 20

NGINX_CONF = """\
worker_processes 1;
daemon off;
master_process on;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    default_type application/octet-stream;
    client_body_temp_path {prefix}/client_body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    server {{
        listen {host}:{port};
        root {root};
        # The live stream request: the file of the channel's name; the
        # query (client_id) plays no part.
        location /ava/getLiveStream/ {{
            default_type application/json;
        }}
    }}
}}
"""


def run_bounded(argv, seconds, **kwargs):
    """subprocess.run with a time limit; a child past it ends the script."""
    try:
        return subprocess.run(argv, timeout=seconds, stdin=subprocess.DEVNULL, **kwargs)
    except subprocess.TimeoutExpired:
        sys.exit(f"{argv[0]} took longer than {seconds} s")


def tool_path(name):
    found = shutil.which(name)
    if found is None and os.path.exists("/usr/sbin/" + name):
        found = "/usr/sbin/" + name
    return found


def ensure_tool(name):
    """The tool's path; Debian's package of its name is installed when it is
    missing."""
    found = tool_path(name)
    if found is not None:
        return found
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = ["apt-get", "install", "-y", "--no-install-recommends", name]
    print(f"installing {name} ...", flush=True)
    if run_bounded(install, INSTALL_SECONDS, env=env, stdout=subprocess.DEVNULL).returncode != 0:
        run_bounded(["apt-get", "update"], INSTALL_SECONDS, env=env, stdout=subprocess.DEVNULL, check=True)
        run_bounded(install, INSTALL_SECONDS, env=env, stdout=subprocess.DEVNULL, check=True)
    found = tool_path(name)
    if found is None:
        sys.exit(f"{name} is still missing after installing its package")
    return found


def port_free(port):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((HOST, port))
        except OSError:
            return False
        return True


def pick_port(first):
    """The first free loopback port from first on."""
    for port in range(first, first + PORT_TRIES):
        if port_free(port):
            return port
    sys.exit(f"no free port on {HOST} from {first} to {first + PORT_TRIES - 1}")


def build_snemko(build, port):
    """Configures the build directory for nginx's port and builds snemko and
    the reference loop in it."""
    host = f"{HOST}:{port}"
    configure = ["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                 f"-DSNEMKO_API_HOST={host}", f"-DSNEMKO_WEB_HOST={host}", "-DSNEMKO_TESTS=OFF"]
    if run_bounded(configure, CONFIGURE_SECONDS, stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("configuring " + build + " failed")
    targets = ["cmake", "--build", build, "-j", str(os.cpu_count() or 2),
               "--target", "snemko", "reference_loop"]
    if run_bounded(targets, BUILD_SECONDS, stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("building snemko and reference_loop in " + build + " failed")
    return os.path.join(build, "snemko"), os.path.join(build, "bench", "reference_loop")


def tmpfs_dir():
    """A new directory on a tmpfs with room for the served chunks and one
    client's copy."""
    with open("/proc/mounts") as mounts:
        tmpfs = [f.split()[1] for f in mounts if f.split()[2] == "tmpfs"]
    for mount in ("/dev/shm", "/run/shm", "/tmp"):
        if mount in tmpfs and os.access(mount, os.W_OK):
            st = os.statvfs(mount)
            if st.f_bavail * st.f_frsize >= 4 * CHUNKS * CHUNK_SIZE:
                return tempfile.mkdtemp(prefix="snemko-catchup-", dir=mount)
    sys.exit("no tmpfs with room for the chunks (/dev/shm, /run/shm, /tmp)")


def chunk_path(number):
    """A chunk's path on the server, without the leading "/"."""
    return "zivo/%s/%s" % (CHANNEL["name"], content.chunk_name(CHANNEL, number, BITRATE))


def chunk_path_around():
    """The chunk path's text before and after the chunk number."""
    prefix, suffix = CHANNEL["chunk"].replace("{b}", str(BITRATE)).split("{n}")
    return "zivo/%s/%s" % (CHANNEL["name"], prefix), suffix


def chunk_numbers():
    """The chunks in the order every client takes them: newest first."""
    return [NEWEST - k for k in range(CHUNKS)]


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def serve_channel(root, port):
    """The API answer, the playlists and the chunks under root, every address
    in them naming 127.0.0.1:port."""
    ctx = {"port": port, "secret": b"dohitevanje"}
    streamer = content.streamer_url(ctx, CHANNEL, NEWEST)
    zivo = os.path.join(root, "zivo", CHANNEL["name"])
    write_file(os.path.join(root, "ava", "getLiveStream", "tv." + CHANNEL["name"]),
               content.live_json(ctx, CHANNEL, NEWEST).encode())
    write_file(os.path.join(zivo, "playlist.m3u8"), content.master_playlist(CHANNEL, streamer))
    for bitrate, _ in sc.VARIANTS:
        write_file(os.path.join(zivo, "chunklist_b%d.m3u8" % bitrate),
                   content.chunk_playlist(ctx, CHANNEL, NEWEST, bitrate))
    for number in chunk_numbers():
        write_file(os.path.join(root, chunk_path(number)), random.Random(number).randbytes(CHUNK_SIZE))
    for d, _, _ in os.walk(root):
        os.chmod(d, 0o755)  # the workers run as an unprivileged user


def wait_for_port(port):
    deadline = time.monotonic() + NGINX_START_SECONDS
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex((HOST, port)) == 0:
                return True
        time.sleep(0.05)
    return False


def start_nginx(nginx, prefix, root, port, template=NGINX_CONF):
    """nginx with the configuration template (its fields prefix, root, host
    and port filled in) in prefix, serving root; a caller with access logs or
    more connections gives its own template."""
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write(template.format(prefix=prefix, root=root, host=HOST, port=port))
    os.chmod(prefix, 0o755)
    log = open(os.path.join(prefix, "nginx.out"), "wb")
    proc = subprocess.Popen([nginx, "-e", os.path.join(prefix, "error.log"), "-p", prefix, "-c", conf],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    log.close()
    if not wait_for_port(port):
        stop_process(proc)
        sys.exit("nginx did not start; see " + os.path.join(prefix, "error.log"))
    return proc


def stop_process(proc):
    """Ends a child of this script by its process id: SIGTERM, then SIGKILL."""
    if proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=NGINX_STOP_SECONDS)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=NGINX_STOP_SECONDS)


def measure(argv, stdout_path=None):
    """(wall s, cpu s, exit status) of one run of argv. The processor time is
    the child's own user and system time from wait4. A child still running
    after RUN_SECONDS is killed through its pidfd, which cannot name another
    process once this one is gone."""
    out = open(stdout_path, "wb") if stdout_path is not None else subprocess.DEVNULL
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
    pidfd = os.pidfd_open(proc.pid)
    try:
        waiter = select.poll()
        waiter.register(pidfd, select.POLLIN)
        if not waiter.poll(RUN_SECONDS * 1000):
            signal.pidfd_send_signal(pidfd, signal.SIGKILL)
            print(f"{argv[0]} ran longer than {RUN_SECONDS} s and was killed", file=sys.stderr)
        _, status, usage = os.wait4(proc.pid, 0)
    finally:
        os.close(pidfd)
        if stdout_path is not None:
            out.close()
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, proc.returncode


def commands(binaries, port, out, jobs=None, cont=False):
    """The command of each client, writing its chunks into out; snemko with
    --jobs when jobs is given, and with -c when cont."""
    snemko, reference = binaries
    prefix, suffix = chunk_path_around()
    fetch = []
    for number in chunk_numbers():
        fetch += ["-o", os.path.join(out, "%d%s" % (number, suffix)), f"http://{HOST}:{port}/{chunk_path(number)}"]
    live = ["z", CHANNEL["name"], out, str(CHUNKS * LENGTH), "0"]
    argv = {
        "snemko": [snemko] + live,
        "curl": ["curl", "-q", "-s", "-S", "-f"] + fetch,
        "reference": [reference, HOST, str(port), prefix, suffix, str(NEWEST), str(CHUNKS), out],
    }
    if jobs:
        argv["jobs"] = [snemko, "--jobs", str(jobs)] + live
    if cont:
        argv["continue"] = [snemko, "-c"] + live
    return argv


def written_chunks(tool, out):
    """{chunk number: file} of what a client wrote. snemko names a chunk
    NUMBER-TIME.ts and adds its playlist; the others name it NUMBER.ts."""
    found = {}
    for name in os.listdir(out):
        if tool in SNEMKO_TOOLS and name in SNEMKO_FILES:
            continue
        stem = name.split(".")[0].split("-")[0]
        if not stem.isdigit() or int(stem) in found:
            sys.exit(f"{tool} wrote an unexpected file {name}")
        found[int(stem)] = os.path.join(out, name)
    return found


def verify(tool, out, root, status, summary):
    """Every chunk written, and written as served; snemko's summary counts
    them all as past chunks."""
    if status != 0:
        sys.exit(f"{tool} ended with status {status}")
    found = written_chunks(tool, out)
    filecmp.clear_cache()  # a file of an earlier run may have had the same stat
    if sorted(found) != sorted(chunk_numbers()):
        sys.exit(f"{tool} wrote {len(found)} chunks, not chunks {NEWEST - CHUNKS + 1} to {NEWEST}")
    for number, path in found.items():
        if not filecmp.cmp(path, os.path.join(root, chunk_path(number)), shallow=False):
            sys.exit(f"{tool} wrote other bytes than were served for chunk {number}")
    if summary is not None:
        with open(summary) as f:
            lines = f.read().splitlines()
        for line in (f"prenesenih_kosov_preteklost: {CHUNKS}", "prenesenih_kosov_prihodnost: 0"):
            if line not in lines:
                sys.exit(f"snemko's summary lacks the line '{line}'")


def run_once(tool, argv, workspace, root, out):
    """One measured run of a client into the fresh directory out, verified,
    then removed; (wall, cpu)."""
    summary = os.path.join(workspace, "summary") if tool in SNEMKO_TOOLS else None
    # snemko makes its directory itself; the others write into one.
    if tool not in SNEMKO_TOOLS:
        os.mkdir(out)
    wall, cpu, status = measure(argv, summary)
    verify(tool, out, root, status, summary)
    shutil.rmtree(out)
    return wall, cpu


def read_calls(strace, tool, argv, workspace, out):
    """{"read": n, "recvfrom": n}: the calls of one run of a client into out,
    counted by strace, or None when strace failed. curl reads its socket
    with recv, which is recvfrom; the others use read."""
    counts = os.path.join(workspace, "strace")
    if tool not in SNEMKO_TOOLS:
        os.mkdir(out)
    done = run_bounded([strace, "-f", "-c", "-e", "trace=" + ",".join(READ_CALLS), "-o", counts] + argv,
                       RUN_SECONDS, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(out, ignore_errors=True)
    if done.returncode != 0 or not os.path.exists(counts):
        return None
    calls = dict.fromkeys(READ_CALLS, 0)
    with open(counts) as f:
        # A row: % time, seconds, usecs/call, calls, [errors,] syscall.
        for line in f:
            fields = line.split()
            if fields and fields[-1] in calls:
                calls[fields[-1]] = int(fields[3])
    return calls


def print_table(tools, wall, cpu):
    print(f"\n{'client':<10} {'wall s':>8} {'cpu s':>8} {'wall ms/chunk':>14} {'cpu ms/chunk':>13}")
    for t in tools:
        print(f"{LABELS[t]:<10} {wall[t]:8.3f} {cpu[t]:8.3f} "
              f"{1000 * wall[t] / CHUNKS:14.3f} {1000 * cpu[t] / CHUNKS:13.3f}")
    print()
    for other in ("curl", "reference"):
        print(f"snemko / {LABELS[other]:<9}: wall {wall['snemko'] / wall[other]:.2f}, "
              f"cpu {cpu['snemko'] / cpu[other]:.2f}")
    if "jobs" in tools:
        print(f"snemko -j / snemko   : wall {wall['jobs'] / wall['snemko']:.2f}, "
              f"cpu {cpu['jobs'] / cpu['snemko']:.2f}")
    if "continue" in tools:
        print(f"snemko -c / snemko   : wall {wall['continue'] / wall['snemko']:.2f}, "
              f"cpu {cpu['continue'] / cpu['snemko']:.2f}; "
              f"{1000 * (wall['continue'] - wall['snemko']) / CHUNKS:.3f} ms more a chunk")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-catchup"),
                    help="snemko's build directory for this benchmark (default: build-catchup)")
    ap.add_argument("--port", type=int, default=8281,
                    help="nginx's loopback port, or the first free one above it (default: 8281)")
    ap.add_argument("--runs", type=int, default=7, help="measured runs of each client (default: 7)")
    ap.add_argument("--jobs", type=int, default=0, metavar="N",
                    help="also run snemko with --jobs N (2 to 16) in the same rounds (snemko -j)")
    ap.add_argument("--continue", dest="cont", action="store_true",
                    help="also run snemko with -c (each chunk synced before it is listed)")
    ap.add_argument("--out", metavar="DIR",
                    help="write the clients' chunks into a new directory in DIR (default: the tmpfs)")
    args = ap.parse_args()
    if args.jobs and not 2 <= args.jobs <= 16:
        ap.error("--jobs takes 2 to 16")
    tools = TOOLS + (("jobs",) if args.jobs else ()) + (("continue",) if args.cont else ())

    nginx = ensure_tool("nginx")
    ensure_tool("curl")
    strace = tool_path("strace")
    nginx_version = run_bounded([nginx, "-v"], RUN_SECONDS, capture_output=True, text=True).stderr.strip()
    port = pick_port(args.port)
    binaries = build_snemko(os.path.abspath(args.build), port)

    workspace = tmpfs_dir()
    outbase = tempfile.mkdtemp(prefix="snemko-catchup-", dir=args.out) if args.out else workspace
    out = os.path.join(outbase, "out")
    nginx_proc = None
    try:
        root = os.path.join(workspace, "www")
        serve_channel(root, port)
        nginx_proc = start_nginx(nginx, workspace, root, port)
        argv = commands(binaries, port, out, args.jobs, args.cont)
        where = f"{outbase}" if args.out else f"{workspace} (tmpfs)"
        print(f"{CHUNKS} chunks of {CHUNK_SIZE // KIB} KiB, newest first, from {nginx_version} on "
              f"{HOST}:{port}, onto {where}; {args.runs} alternating runs after one "
              f"unmeasured round; every chunk checked", flush=True)

        for tool in tools:
            run_once(tool, argv[tool], workspace, root, out)
        rounds = []
        for r in range(args.runs):
            order = tools[r % len(tools):] + tools[: r % len(tools)]
            rounds.append({t: run_once(t, argv[t], workspace, root, out) for t in order})
        reads = {t: read_calls(strace, t, argv[t], workspace, out) for t in tools} if strace else None
        stop_process(nginx_proc)
        nginx_proc = None

        wall = {t: statistics.median(x[t][0] for x in rounds) for t in tools}
        cpu = {t: statistics.median(x[t][1] for x in rounds) for t in tools}
        print_table(tools, wall, cpu)
        if reads is None:
            print("\nsystem calls: strace is not installed, not counted")
        else:
            print("\nsystem calls of one run (strace -f -c), in all and per chunk:")
            print(f"  {'client':<10} {'read':>8} {'per chunk':>10} {'recvfrom':>9} {'per chunk':>10}")
            for t in tools:
                n = reads[t]
                if n is None:
                    print(f"  {LABELS[t]:<10} strace failed")
                    continue
                print(f"  {LABELS[t]:<10} {n['read']:8d} {n['read'] / CHUNKS:10.1f} "
                      f"{n['recvfrom']:9d} {n['recvfrom'] / CHUNKS:10.1f}")
    finally:
        if nginx_proc is not None:
            stop_process(nginx_proc)
        shutil.rmtree(workspace, ignore_errors=True)
        if args.out:
            shutil.rmtree(outbase, ignore_errors=True)


if __name__ == "__main__":
    main()
