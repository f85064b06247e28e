#!/usr/bin/env python3
"""Slow-link benchmark of the live past loop, run by hand (not by ctest or CI).

The same loopback nginx as bench/catchup.py serves a live channel as static
files: the API's answer, the master and chunk playlists and 300 chunks of
256 KiB. Between it and the clients stands a proxy of this script that gives
every connection a round-trip time R: each piece of data waits R/2 on its way
in either direction, and a new connection waits one more R (its handshake)
before the proxy connects to nginx and lets any byte through. snemko's API
host, the API's answer and so the playlists and chunk addresses name the
proxy, so every request that snemko or curl makes crosses it.

At R = 20 ms and R = 50 ms, in one run and in alternating order, it fetches
all 300 chunks, newest first, onto a tmpfs with:

- snemko's live mode with --jobs 1, 4 and 8 (past budget 300 chunk lengths,
  future budget 0). A snemko that refuses --jobs (status 2) is measured
  without it as the "jobs 1" row, and the other rows are n/a;
- one curl process with all 300 addresses, on one kept-alive connection;
- the same curl command with --parallel --parallel-max 4 and 8.

It prints the median wall time per chunk of each, the connections each made
through the proxy, and the ratios of every snemko row to curl with 8 parallel
transfers and to curl on one connection. Every chunk file written is compared
with the one served.

    python3 bench/slowlink.py

Like bench/catchup.py, whose nginx, build and checks it uses, it configures
and builds its own build directory (default build-slowlink), here for the
proxy's port. nginx comes from Debian's package, installed when missing. nginx
and the proxy (a child process running this script with --proxy) are stopped
by their process ids at the end; the proxy also ends by itself after
PROXY_LIFE_SECONDS. Everything talks to 127.0.0.1 only, and every child has a
time limit.
"""

import argparse
import asyncio
import os
import shutil
import socket
import statistics
import subprocess
import sys
import time

import catchup as cu  # bench/catchup.py, beside this script

HOST = cu.HOST
CHUNKS = cu.CHUNKS
RTTS_MS = (20, 50)
JOBS = (1, 4, 8)
PARALLEL = (4, 8)

PROXY_READ = 64 * cu.KIB
PROXY_QUEUE = 256             # pieces in flight per direction: at most 16 MiB
PROXY_CONNECT_SECONDS = 10
PROXY_CONNECTION_SECONDS = 300
PROXY_LIFE_SECONDS = 1200
PROXY_START_SECONDS = 10


# ---- the proxy (runs as its own process: slowlink.py --proxy ...) ------------

def no_delay(writer):
    """Small pieces go out at once: Nagle's wait would add its own delay."""
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


async def forward(reader, writer, delay, abort):
    """Copies reader to writer, each piece delivered `delay` seconds after it
    was read, and the end of the stream as a half close. A failing read or
    write aborts both sides of the connection through abort()."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue(PROXY_QUEUE)

    async def take():
        while True:
            try:
                data = await reader.read(PROXY_READ)
            except OSError:
                data = b""
            await queue.put((loop.time() + delay, data))
            if not data:
                return

    taker = asyncio.create_task(take())
    try:
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()
    except OSError:
        abort()
    finally:
        taker.cancel()


def count_connection(path, count):
    """Writes the number of connections accepted so far, whole or not at all."""
    with open(path + ".new", "w") as f:
        f.write("%d\n" % count)
    os.replace(path + ".new", path)


async def serve_proxy(listen, upstream, rtt, count_path):
    accepted = 0
    count_connection(count_path, accepted)

    async def handle(client_r, client_w):
        nonlocal accepted
        accepted += 1
        count_connection(count_path, accepted)
        no_delay(client_w)
        writers = [client_w]

        def abort():
            for w in writers:
                w.transport.abort()

        try:
            await asyncio.sleep(rtt)  # the handshake's round trip
            up_r, up_w = await asyncio.wait_for(asyncio.open_connection(HOST, upstream),
                                                PROXY_CONNECT_SECONDS)
            writers.append(up_w)
            no_delay(up_w)
            await asyncio.wait_for(asyncio.gather(forward(client_r, up_w, rtt / 2, abort),
                                                  forward(up_r, client_w, rtt / 2, abort)),
                                   PROXY_CONNECTION_SECONDS)
        except (OSError, asyncio.TimeoutError):
            abort()
        finally:
            for w in writers:
                w.close()

    server = await asyncio.start_server(handle, HOST, listen, reuse_address=True, backlog=128)
    async with server:
        await asyncio.sleep(PROXY_LIFE_SECONDS)


def run_proxy(listen, upstream, rtt_ms, count_path):
    asyncio.run(serve_proxy(listen, upstream, rtt_ms / 1000, count_path))


def start_proxy(listen, upstream, rtt_ms, count_path):
    """This script as the proxy in a child process; returns once its port
    answers (the probe's connection crosses it like any other)."""
    if os.path.exists(count_path):
        os.remove(count_path)
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--proxy",
                             str(listen), str(upstream), str(rtt_ms), count_path],
                            stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + PROXY_START_SECONDS
    while time.monotonic() < deadline and not os.path.exists(count_path):
        if proc.poll() is not None:
            sys.exit("the proxy ended at its start with status %d" % proc.returncode)
        time.sleep(0.02)
    if not os.path.exists(count_path):
        cu.stop_process(proc)
        sys.exit("the proxy did not start")
    return proc


def connections(count_path):
    with open(count_path) as f:
        return int(f.read())


# ---- what nginx serves --------------------------------------------------------

# ---- the clients --------------------------------------------------------------

def snemko_key(jobs):
    return "snemko%d" % jobs


def curl_key(parallel):
    return "curl%d" % parallel


ROWS = ([(snemko_key(j), "snemko", "snemko --jobs %d" % j) for j in JOBS]
        + [(curl_key(1), "curl", "curl, one connection")]
        + [(curl_key(p), "curl", "curl --parallel-max %d" % p) for p in PARALLEL])
KIND = {key: kind for key, kind, _ in ROWS}
LABEL = {key: label for key, _, label in ROWS}


def snemko_argv(base, jobs):
    """snemko's command with --jobs before the mode, or without it."""
    if jobs is None:
        return base
    return base[:1] + ["--jobs", str(jobs)] + base[1:]


def commands(snemko, port, out, jobs_taken):
    """{row: argv or None} for every row. jobs_taken maps each --jobs value
    to whether snemko takes it; "jobs 1" falls back to no option at all."""
    base = cu.commands((snemko, None), port, out)
    argv = {}
    for j in JOBS:
        if jobs_taken[j]:
            argv[snemko_key(j)] = snemko_argv(base["snemko"], j)
        elif j == 1:
            argv[snemko_key(j)] = base["snemko"]
        else:
            argv[snemko_key(j)] = None
    curl = base["curl"]
    argv[curl_key(1)] = curl
    for p in PARALLEL:
        # -q must stay first: it keeps curl from reading a .curlrc.
        argv[curl_key(p)] = curl[:2] + ["--parallel", "--parallel-max", str(p)] + curl[2:]
    return argv


def probe_jobs(snemko, port, workspace):
    """{jobs: taken}: one snemko run per --jobs value with a past of one
    chunk; status 2 is the refused option, any other failure ends the
    script."""
    taken = {}
    out = os.path.join(workspace, "out")
    for j in JOBS:
        base = [snemko, "z", cu.CHANNEL["name"], out, str(cu.LENGTH), "0"]
        _, _, status = cu.measure(snemko_argv(base, j))
        shutil.rmtree(out, ignore_errors=True)
        if status not in (0, 2):
            sys.exit(f"snemko --jobs {j} ended with status {status} on a one-chunk past")
        taken[j] = status == 0
    return taken


def run_row(key, label, argv, workspace, root, count_path):
    """(wall s, CPU s, connections) of one verified run of a row."""
    before = connections(count_path)
    try:
        wall, cpu = cu.run_once(KIND[key], argv, workspace, root)
    except SystemExit as e:
        sys.exit(f"{label}: {e.code}")
    return wall, cpu, connections(count_path) - before


def measure_rtt(argv, runs, workspace, root, count_path):
    """{row: (median wall s, connections of the last run, median CPU s)}
    over `runs` alternating rounds."""
    keys = [key for key, _, _ in ROWS if argv[key] is not None]
    walls = {key: [] for key in keys}
    cpus = {key: [] for key in keys}
    conns = {}
    for r in range(runs):
        order = keys[r % len(keys):] + keys[: r % len(keys)]
        for key in order:
            wall, cpu, conns[key] = run_row(key, LABEL[key], argv[key], workspace, root, count_path)
            walls[key].append(wall)
            cpus[key].append(cpu)
    return {key: (statistics.median(walls[key]), conns[key], statistics.median(cpus[key]))
            for key in keys}


# ---- the report ---------------------------------------------------------------

def row_label(key, label, jobs_taken):
    if key == snemko_key(1) and not jobs_taken[1]:
        return "snemko (no --jobs)"
    return label


def print_table(results, jobs_taken):
    head = "".join(f"{'R = %d ms' % r:>12}{'conns':>7}" for r in RTTS_MS)
    print(f"\nwall ms per chunk (median) and connections through the proxy\n{'client':<24}{head}")
    for key, _, label in ROWS:
        cells = ""
        for r in RTTS_MS:
            if key in results[r]:
                wall, conns, _ = results[r][key]
                cells += f"{1000 * wall / CHUNKS:12.2f}{conns:7d}"
            else:
                cells += f"{'n/a':>12}{'':>7}"
        print(f"{row_label(key, label, jobs_taken):<24}{cells}")
    print("\nfloors: a new connection per chunk, one at a time, 2R a chunk; one kept-alive "
          "connection, R a chunk")
    print(f"\nratios of wall time\n{'':<48}" + "".join(f"{'R = %d ms' % r:>12}" for r in RTTS_MS))
    for other in (curl_key(PARALLEL[-1]), curl_key(1)):
        for key, kind, label in ROWS:
            if kind != "snemko":
                continue
            name = f"{row_label(key, label, jobs_taken)} / {LABEL[other]}"
            cells = ""
            for r in RTTS_MS:
                if key in results[r]:
                    cells += f"{results[r][key][0] / results[r][other][0]:12.2f}"
                else:
                    cells += f"{'n/a':>12}"
            print(f"{name:<48}{cells}")
    # Processor time: what a job costs beside the serial loop over the same link.
    serial = snemko_key(1)
    print(f"\nCPU ms per chunk (median) and the ratio to {row_label(serial, LABEL[serial], jobs_taken)}"
          f"\n{'client':<24}" + "".join(f"{'R = %d ms' % r:>12}{'ratio':>7}" for r in RTTS_MS))
    for key, kind, label in ROWS:
        if kind != "snemko":
            continue
        cells = ""
        for r in RTTS_MS:
            if key in results[r] and serial in results[r]:
                cpu = results[r][key][2]
                cells += f"{1000 * cpu / CHUNKS:12.3f}{cpu / results[r][serial][2]:7.2f}"
            else:
                cells += f"{'n/a':>12}{'':>7}"
        print(f"{row_label(key, label, jobs_taken):<24}{cells}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(cu.ROOT, "build-slowlink"),
                    help="snemko's build directory for this benchmark (default: build-slowlink)")
    ap.add_argument("--port", type=int, default=8291,
                    help="nginx's loopback port, or the first free one above it; the proxy "
                         "takes the next free one (default: 8291)")
    ap.add_argument("--runs", type=int, default=3,
                    help="measured runs of each client at each R (default: 3)")
    ap.add_argument("--proxy", nargs=4, metavar=("LISTEN", "UPSTREAM", "RTT_MS", "COUNT_FILE"),
                    help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.proxy:
        listen, upstream, rtt_ms, count_path = args.proxy
        run_proxy(int(listen), int(upstream), float(rtt_ms), count_path)
        return

    started = time.monotonic()
    nginx = cu.ensure_tool("nginx")
    cu.ensure_tool("curl")
    nginx_version = cu.run_bounded([nginx, "-v"], cu.RUN_SECONDS, capture_output=True, text=True).stderr.strip()
    nginx_port = cu.pick_port(args.port)
    proxy_port = cu.pick_port(nginx_port + 1)
    snemko, _ = cu.build_snemko(os.path.abspath(args.build), proxy_port)

    workspace = cu.tmpfs_dir()
    count_path = os.path.join(workspace, "connections")
    nginx_proc = None
    proxy_proc = None
    try:
        root = os.path.join(workspace, "www")
        cu.serve_channel(root, proxy_port)
        nginx_proc = cu.start_nginx(nginx, workspace, root, nginx_port)
        print(f"{CHUNKS} chunks of {cu.CHUNK_SIZE // cu.KIB} KiB, newest first, from {nginx_version} on "
              f"{HOST}:{nginx_port} through the proxy on {HOST}:{proxy_port}, onto {workspace} (tmpfs); "
              f"{args.runs} alternating runs at each R; every chunk checked", flush=True)
        results = {}
        jobs_taken = None
        for rtt in RTTS_MS:
            proxy_proc = start_proxy(proxy_port, nginx_port, rtt, count_path)
            if jobs_taken is None:
                jobs_taken = probe_jobs(snemko, proxy_port, workspace)
                print("snemko takes --jobs: " + ", ".join(
                    f"{j} {'yes' if jobs_taken[j] else 'no (status 2)'}" for j in JOBS), flush=True)
            argv = commands(snemko, proxy_port, os.path.join(workspace, "out"), jobs_taken)
            t = time.monotonic()
            results[rtt] = measure_rtt(argv, args.runs, workspace, root, count_path)
            print(f"R = {rtt} ms measured in {time.monotonic() - t:.0f} s", flush=True)
            cu.stop_process(proxy_proc)
            proxy_proc = None
        cu.stop_process(nginx_proc)
        nginx_proc = None
        print_table(results, jobs_taken)
        print(f"\nwhole run {time.monotonic() - started:.0f} s")
    finally:
        for proc in (proxy_proc, nginx_proc):
            if proc is not None:
                cu.stop_process(proc)
        shutil.rmtree(workspace, ignore_errors=True)


if __name__ == "__main__":
    main()
