"""Starts and stops the stand-in broadcaster around a test run.

start: runs tools/standin.py on the port of the build's API host, waits for
its line saying where it listens and keeps its process id in a file.
stop: ends exactly that process by its id.
"""
import os
import signal
import socket
import subprocess
import sys
import time

STATE_DIR = os.path.dirname(os.environ["SNEMKO_STANDIN_LOG"])
PID_FILE = os.path.join(STATE_DIR, "standin.pid")
OUT_FILE = os.path.join(STATE_DIR, "standin.out")


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def stop():
    try:
        with open(PID_FILE) as f:
            pid = int(f.read().strip())
    except (FileNotFoundError, ValueError):
        return 0
    if alive(pid):
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            if not alive(pid):
                break
            time.sleep(0.05)
        else:
            os.kill(pid, signal.SIGKILL)
    os.unlink(PID_FILE)
    return 0


def port_taken(port):
    """True when something on this machine holds 127.0.0.1:port (a listener,
    or a socket bound to it), so the stand-in could not listen there."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as the stand-in binds
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        return True
    finally:
        s.close()
    return False


def say_port_taken(port):
    print("stand-in: port %d on 127.0.0.1 is taken (another stand-in or test run?); end what "
          "holds it, or configure the build with another port: cmake -S . -B build "
          "-DSNEMKO_API_HOST=127.0.0.1:PORT -DSNEMKO_WEB_HOST=127.0.0.1:PORT" % port)


def start():
    os.makedirs(STATE_DIR, exist_ok=True)
    stop()  # a stand-in left over from an interrupted run
    port = int(os.environ["SNEMKO_STANDIN_PORT"])
    if port_taken(port):
        say_port_taken(port)
        return 1
    # Each run's tests look at the requests of that run alone.
    try:
        os.unlink(os.environ["SNEMKO_STANDIN_LOG"])
    except FileNotFoundError:
        pass
    src = os.environ["SNEMKO_SOURCE_DIR"]
    out = open(OUT_FILE, "wb")
    proc = subprocess.Popen(
        [sys.executable, os.path.join(src, "tools", "standin.py"),
         "--port", str(port),
         "--client-id", os.environ["SNEMKO_CLIENT_ID"],
         "--log", os.environ["SNEMKO_STANDIN_LOG"]],
        stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
        start_new_session=True)
    with open(PID_FILE, "w") as f:
        f.write(str(proc.pid))
    for _ in range(200):  # at most ten seconds
        if proc.poll() is not None:
            said = open(OUT_FILE).read()
            if "cannot listen" in said:
                # Taken between the check above and the stand-in's bind.
                say_port_taken(port)
                return 1
            sys.stderr.write(said)
            print("stand-in ended with", proc.returncode)
            return 1
        with open(OUT_FILE, "rb") as f:
            if b"\n" in f.read():
                print(open(OUT_FILE).read().strip())
                return 0
        time.sleep(0.05)
    print("stand-in did not say where it listens")
    stop()
    return 1


if __name__ == "__main__":
    sys.exit({"start": start, "stop": stop}[sys.argv[1]]())
