#!/usr/bin/env python3
"""Download benchmark, run by hand (not by ctest or CI).

In one run it downloads the same large file, in alternating order, from one
nginx on loopback with snemko's fetch program (http_get), the reference
reader (blocking 1 MiB reads and writes), curl and wget, onto a tmpfs when
one has room, and prints for each the median wall time, the median processor
time (user plus system) and the peak resident memory, all from the kernel's
own accounting of the child (wait4), and snemko's ratios to the others. Then
it starts the stand-in broadcaster (tools/standin.py) on a free loopback port
and measures the processor time each spends on the recording of its show
"drip_bench", which it drips slowly (64 KiB a second for ten seconds).

    cmake --build build --target snemko_fetch reference_reader
    python3 bench/run.py --build build

nginx comes from Debian's package, installed when missing, and runs with a
configuration of its own in a temporary directory on a loopback port; it and
the stand-in are stopped by their process ids at the end. Everything talks to
127.0.0.1 only.
"""

import argparse
import filecmp
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TOOLS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tools")
sys.path.insert(0, TOOLS_DIR)
import standin_scenarios as sc  # noqa: E402

MIB = 1 << 20
TOOLS = ("snemko", "reference", "curl", "wget")
PACKAGES = {"nginx": "nginx", "curl": "curl", "wget": "wget", "time": "time"}
TIME = "/usr/bin/time"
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
        listen 127.0.0.1:{port};
        root {root};
    }}
}}
"""


def tool_path(name):
    found = shutil.which(name)
    if found is None and os.path.exists("/usr/sbin/" + name):
        found = "/usr/sbin/" + name
    return found


def ensure_tool(name):
    """The tool's path; Debian's package is installed when it is missing."""
    found = tool_path(name)
    if found is not None:
        return found
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = ["apt-get", "install", "-y", "--no-install-recommends", PACKAGES[name]]
    print(f"installing {PACKAGES[name]} ...", flush=True)
    if subprocess.run(install, env=env, stdout=subprocess.DEVNULL).returncode != 0:
        subprocess.run(["apt-get", "update"], env=env, stdout=subprocess.DEVNULL, check=True)
        subprocess.run(install, env=env, stdout=subprocess.DEVNULL, check=True)
    found = tool_path(name)
    if found is None:
        sys.exit(f"{name} is still missing after installing {PACKAGES[name]}")
    return found


def tmpfs_mounts():
    with open("/proc/mounts") as mounts:
        return [f.split()[1] for f in mounts if f.split()[2] == "tmpfs"]


def pick_workspace(needed):
    """A directory on a tmpfs with room for needed bytes, else one on disk."""
    for mount in ("/dev/shm", "/run/shm", "/tmp"):
        if mount in tmpfs_mounts() and os.access(mount, os.W_OK):
            st = os.statvfs(mount)
            if st.f_bavail * st.f_frsize >= needed:
                return tempfile.mkdtemp(prefix="snemko-bench-", dir=mount), mount + " (tmpfs)"
    where = tempfile.mkdtemp(prefix="snemko-bench-")
    return where, os.path.dirname(where) + " (no tmpfs had room: disk)"


def make_file(path, size):
    block = os.urandom(MIB)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[: min(left, MIB)])
            left -= MIB


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


def start_nginx(nginx, prefix, root, port):
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(prefix=prefix, root=root, port=port))
    # The workers run as an unprivileged user: they must be able to read.
    for d in (prefix, root):
        os.chmod(d, 0o755)
    log = open(os.path.join(prefix, "nginx.out"), "wb")
    proc = subprocess.Popen([nginx, "-e", os.path.join(prefix, "error.log"), "-p", prefix, "-c", conf],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    log.close()
    if not wait_for_port(port):
        stop_process(proc)
        sys.exit("nginx did not start; see " + os.path.join(prefix, "error.log"))
    return proc


def stop_process(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def measure(argv, scratch):
    """(wall s, cpu s, peak RSS MiB, exit status) of one run of argv.

    Wall and processor time come from wait4 on /usr/bin/time, which runs
    argv as its own child and waits for it, so they include argv's and
    time's own (about a millisecond, alike for every tool). The peak memory
    is the one that time reports for argv alone: a child forked from this
    Python process would inherit its resident size as its high-water mark.
    """
    rss_file = os.path.join(scratch, "rss")
    start = time.monotonic()
    proc = subprocess.Popen([TIME, "-f", "%M", "-o", rss_file] + argv, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    with open(rss_file) as f:
        rss_kib = int(f.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, rss_kib / 1024.0, proc.returncode


def commands(build, port, path, out):
    url = f"http://127.0.0.1:{port}/{path}"
    return {
        "snemko": [os.path.join(build, "bench", "snemko_fetch"), url, out],
        "reference": [os.path.join(build, "bench", "reference_reader"), "127.0.0.1", str(port), path, out],
        "curl": ["curl", "-q", "-s", "-S", "-f", "-o", out, url],
        "wget": ["wget", "--no-config", "-q", "-O", out, url],
    }


def run_round(build, port, path, out, order, expect_size, compare_with=None):
    """One run of each tool in order; {tool: (wall, cpu, rss)}."""
    results = {}
    for tool in order:
        wall, cpu, rss, status = measure(commands(build, port, path, out)[tool], os.path.dirname(out))
        size = os.path.getsize(out) if os.path.exists(out) else -1
        if status != 0 or size != expect_size:
            sys.exit(f"{tool} failed: status {status}, {size} of {expect_size} bytes")
        if compare_with is not None and not filecmp.cmp(out, compare_with, shallow=False):
            sys.exit(f"{tool} wrote other bytes than were served")
        os.unlink(out)
        results[tool] = (wall, cpu, rss)
    return results


def start_standin(workspace, seconds=10.0):
    """The stand-in broadcaster on a free loopback port, its requests logged
    in the workspace. Returns (process, port)."""
    err = open(os.path.join(workspace, "standin.err"), "wb")
    proc = subprocess.Popen([sys.executable, os.path.join(TOOLS_DIR, "standin.py"), "--port", "0",
                             "--log", os.path.join(workspace, "standin.log")],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
    err.close()
    # Its one line says where it listens; nothing else comes on stdout.
    line = b""
    deadline = time.monotonic() + seconds
    while not line.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        got = os.read(proc.stdout.fileno(), 256)
        if not got:
            break
        line += got
    m = re.fullmatch(rb"stand-in broadcaster listening on http://127\.0\.0\.1:(\d+)\n", line)
    if m is None:
        stop_process(proc)
        sys.exit("the stand-in did not start; see " + os.path.join(workspace, "standin.err"))
    return proc, int(m.group(1))


def median(values):
    return statistics.median(values)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build", help="the CMake build directory (default: build)")
    ap.add_argument("--size-mib", type=int, default=1024, help="size of the file (default: 1024)")
    ap.add_argument("--runs", type=int, default=7, help="alternating runs of each tool (default: 7)")
    ap.add_argument("--drip-runs", type=int, default=3, help="drip runs of each tool (default: 3)")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    for program in ("snemko_fetch", "reference_reader"):
        if not os.access(os.path.join(build, "bench", program), os.X_OK):
            sys.exit(f"{program} is not built: cmake --build {args.build} --target snemko_fetch reference_reader")
    nginx = ensure_tool("nginx")
    ensure_tool("curl")
    ensure_tool("wget")
    if not os.access(TIME, os.X_OK):
        ensure_tool("time")
    nginx_version = subprocess.run([nginx, "-v"], capture_output=True, text=True).stderr.strip()

    size = args.size_mib * MIB
    workspace, where = pick_workspace(2 * size + 64 * MIB)
    nginx_proc = None
    standin_proc = None
    try:
        root = os.path.join(workspace, "www")
        os.mkdir(root)
        served = os.path.join(root, "big.bin")
        make_file(served, size)
        out = os.path.join(workspace, "download.bin")
        port = free_port()
        nginx_proc = start_nginx(nginx, workspace, root, port)

        print(f"{args.size_mib} MiB from {nginx_version} on 127.0.0.1:{port}, files on {where}, "
              f"{args.runs} alternating runs", flush=True)
        # A first round that also checks every byte, not counted.
        run_round(build, port, "big.bin", out, TOOLS, size, compare_with=served)
        rounds = []
        for r in range(args.runs):
            order = TOOLS[r % len(TOOLS):] + TOOLS[: r % len(TOOLS)]
            rounds.append(run_round(build, port, "big.bin", out, order, size))
        stop_process(nginx_proc)
        nginx_proc = None

        wall = {t: median([x[t][0] for x in rounds]) for t in TOOLS}
        cpu = {t: median([x[t][1] for x in rounds]) for t in TOOLS}
        rss = {t: max(x[t][2] for x in rounds) for t in TOOLS}
        print(f"\n{'tool':<10} {'wall s':>8} {'cpu s':>8} {'peak RSS MiB':>13}   (medians; RSS the largest)")
        for t in TOOLS:
            print(f"{t:<10} {wall[t]:8.3f} {cpu[t]:8.3f} {rss[t]:13.2f}")
        print()
        for other in ("curl", "reference", "wget"):
            print(f"snemko / {other:<9}: wall {wall['snemko'] / wall[other]:.2f}, "
                  f"cpu {cpu['snemko'] / cpu[other]:.2f}, peak memory {rss['snemko'] / rss[other]:.2f}")
        print(f"reference / curl     : wall {wall['reference'] / wall['curl']:.2f}, "
              f"cpu {cpu['reference'] / cpu['curl']:.2f}")

        standin_proc, standin_port = start_standin(workspace)
        drip_show = sc.show("drip_bench")
        drip_size, drip_seconds = drip_show["size"], drip_show["fault"][1]
        drip_path = "vod/%d/%s" % (drip_show["id"], drip_show["names"][0])
        print(f"\ndrip: the stand-in on 127.0.0.1:{standin_port} sends /{drip_path}, {drip_size} bytes "
              f"over {drip_seconds} s ({drip_size // drip_seconds} bytes a second), "
              f"{args.drip_runs} runs each; processor time (user + system)", flush=True)
        drip = {t: [] for t in TOOLS}
        for r in range(args.drip_runs):
            order = TOOLS[r % len(TOOLS):] + TOOLS[: r % len(TOOLS)]
            for tool, result in run_round(build, standin_port, drip_path, out, order, drip_size).items():
                drip[tool].append(result)
        stop_process(standin_proc)
        standin_proc = None
        for t in TOOLS:
            print(f"{t:<10} cpu {median([x[1] for x in drip[t]]):.4f} s, "
                  f"wall {median([x[0] for x in drip[t]]):.2f} s")

        drip_cpu = median([x[1] for x in drip["snemko"]])
        print("\ntargets:")
        for text, ok in (
                (f"wall <= 0.8 of curl's: {wall['snemko'] / wall['curl']:.2f}", wall["snemko"] <= 0.8 * wall["curl"]),
                (f"cpu <= 0.8 of curl's: {cpu['snemko'] / cpu['curl']:.2f}", cpu["snemko"] <= 0.8 * cpu["curl"]),
                (f"wall <= 1.15 of the reference reader's: {wall['snemko'] / wall['reference']:.2f}",
                 wall["snemko"] <= 1.15 * wall["reference"]),
                (f"cpu <= 1.15 of the reference reader's: {cpu['snemko'] / cpu['reference']:.2f}",
                 cpu["snemko"] <= 1.15 * cpu["reference"]),
                (f"peak memory < 4 MiB: {rss['snemko']:.2f} MiB", rss["snemko"] < 4.0),
                (f"drip cpu < 0.05 s: {drip_cpu:.4f} s", drip_cpu < 0.05)):
            print(f"  {'met ' if ok else 'MISSED'} {text}")
    finally:
        if standin_proc is not None:
            stop_process(standin_proc)
        if nginx_proc is not None:
            stop_process(nginx_proc)
        shutil.rmtree(workspace, ignore_errors=True)


if __name__ == "__main__":
    main()
