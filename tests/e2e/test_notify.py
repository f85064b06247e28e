"""The service manager's notifications, against a datagram socket of the
test's own that stands in for the manager: readiness after the first
resolution, the status text with the newest chunk and the chunks lost,
pings from the main loop that go on through its waits and stop when the
process is stopped, and a restart of a recorder whose pings stopped, as
the unit's watchdog does it."""
import os
import re
import resource
import signal
import socket
import subprocess
import threading
import time
import unittest

from harness import DEADLINE, PLAYLIST, SNEMKO_SHORT, listed, workdir

SOURCE = os.environ["SNEMKO_SOURCE_DIR"]
STATUS = re.compile(r"STATUS=(\S+): zadnji kos (\d+) ob \d\d:\d\d:\d\d, obdržanih kosov: (\d+), "
                    r"izgubljenih: (\d+)")


class Manager:
    """A datagram socket named as NOTIFY_SOCKET names the manager's (a path,
    or an abstract name), and every message that comes, with the monotonic
    time it came, gathered on a thread of its own."""

    def __init__(self, abstract=False):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        if abstract:
            self.name = "@snemko-notify-%d-%d" % (os.getpid(), id(self))
            self.sock.bind("\0" + self.name[1:])
        else:
            self.name = os.path.join(workdir(), "notify")
            self.sock.bind(self.name)
        self.sock.settimeout(0.1)
        self.messages = []
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._gather, daemon=True)
        self.thread.start()

    def _gather(self):
        while self.running:
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                continue
            with self.lock:
                self.messages.append((time.monotonic(), data.decode()))

    def got(self):
        with self.lock:
            return list(self.messages)

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()

    def environment(self, usec):
        env = {k: v for k, v in os.environ.items() if k not in ("WATCHDOG_PID", "JOURNAL_STREAM")}
        env.update(NOTIFY_SOCKET=self.name, WATCHDOG_USEC=str(usec))
        return env


def start(manager, usec, args, cwd):
    err = open(os.path.join(cwd, ".err"), "w+b")
    p = subprocess.Popen([SNEMKO_SHORT] + args, cwd=cwd, env=manager.environment(usec),
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    return p, err


def wait(p):
    try:
        return p.wait(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        p.kill()
        return p.wait()


def until(condition, seconds=DEADLINE):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.02)
    return False


def pings(messages, since=0.0, before=float("inf")):
    return [t for t, m in messages if m.startswith("WATCHDOG=1") and since <= t < before]


def largest_gap(times):
    return max((b - a for a, b in zip(times, times[1:])), default=0.0)


def statuses(messages):
    return [STATUS.fullmatch(m) for _, m in messages if m.startswith("STATUS=") and "zadnji kos" in m]


class Notifications(unittest.TestCase):
    def test_ready_status_and_stop_of_a_recording(self):
        for abstract in (False, True):
            with self.subTest(abstract=abstract):
                m = Manager(abstract)
                d = os.path.join(workdir(), "zivo")
                p, err = start(m, 2000000, ["-q", "z", "hitri", d, "1", "4"], os.path.dirname(d))
                status = wait(p)
                m.close()
                err.seek(0)
                self.assertEqual(status, 0, err.read()[-2000:])
                got = [text for _, text in m.got()]
                # Pings before readiness extend the start's limit; readiness
                # comes once, with the newest chunk the resolution found.
                ready = [k for k, text in enumerate(got) if text.startswith("READY=1\n")]
                self.assertEqual(len(ready), 1, got)
                newest = re.fullmatch(r"READY=1\nSTATUS=snemam hitri od kosa (\d+)", got[ready[0]])
                self.assertIsNotNone(newest, got[ready[0]])
                self.assertTrue(all(t == "WATCHDOG=1\nEXTEND_TIMEOUT_USEC=2000000"
                                    for t in got[:ready[0]] if t.startswith("WATCHDOG")), got)
                self.assertTrue(all(t == "WATCHDOG=1" for t in got[ready[0]:] if t.startswith("WATCHDOG")),
                                got)
                # One status a chunk kept, the newest and the counts as the
                # playlist has them; STOPPING=1 last.
                names = listed(d)
                numbers = [int(n.split("-")[0]) for n in names]
                found = statuses(m.got())
                self.assertTrue(all(found), got)
                self.assertEqual([int(s.group(3)) for s in found], list(range(1, len(numbers) + 1)))
                self.assertEqual(int(found[-1].group(2)), max(numbers))
                self.assertEqual({(s.group(1), s.group(4)) for s in found}, {("hitri", "0")})
                self.assertEqual(int(newest.group(1)), min(numbers))
                self.assertEqual(got[-1], "STOPPING=1")

    def test_a_stream_that_cannot_be_resolved_is_never_ready(self):
        m = Manager()
        d = os.path.join(workdir(), "zivo")
        p, err = start(m, 2000000, ["-q", "z", "kazalo404", d, "0", "2"], os.path.dirname(d))
        self.assertEqual(wait(p), 4)
        m.close()
        self.assertFalse([t for _, t in m.got() if t.startswith("READY=1")], m.got())

    def test_pings_go_on_while_a_chunk_is_late_and_stop_with_the_loop(self):
        # A chunk that is not there yet (the channel stands still), a chunk
        # whose server asks for five minutes' wait, and --polite's wait for
        # the chunk that is due: each a wait of the main loop.
        usec = 2000000
        cases = (
            ("zamrznjen", ["-q"]),
            ("dolgo", ["-q", "--retry", "1"]),
            ("dva", ["-q", "--polite"]),
        )
        for channel, options in cases:
            with self.subTest(channel=channel):
                m = Manager()
                d = os.path.join(workdir(), "zivo")
                p, err = start(m, usec, options + ["z", channel, d, "0", "1000"], os.path.dirname(d))
                try:
                    self.assertTrue(until(lambda: any(t.startswith("READY=1") for _, t in m.got())))
                    begun = time.monotonic()
                    time.sleep(4)
                    running = pings(m.got(), begun)
                    # The manager's limit is the interval; the program pings
                    # four times an interval.
                    self.assertGreaterEqual(len(running), 6, running)
                    self.assertLess(largest_gap([begun] + running + [time.monotonic()]), usec / 1e6)
                    p.send_signal(signal.SIGSTOP)
                    stopped = time.monotonic()
                    time.sleep(2.5)
                    # A stopped loop sends nothing at all (a ping on its way
                    # as the signal came may still arrive).
                    self.assertEqual(pings(m.got(), stopped + 0.1), [])
                    p.send_signal(signal.SIGCONT)
                    resumed = time.monotonic()
                    self.assertTrue(until(lambda: pings(m.got(), resumed), usec / 1e6))
                finally:
                    p.send_signal(signal.SIGCONT)
                    p.send_signal(signal.SIGTERM)
                    self.assertEqual(wait(p), -signal.SIGTERM)
                    m.close()


def unit_watchdog():
    """The unit's settings that the restart below stands in for."""
    with open(os.path.join(SOURCE, "systemd", "snemko@.service.in")) as f:
        settings = dict(line.strip().split("=", 1) for line in f
                        if re.match(r"(Type|NotifyAccess|WatchdogSec|Restart)=", line))
    return settings


class Watchdog(unittest.TestCase):
    def test_the_unit_restarts_a_recorder_whose_pings_stopped(self):
        # The unit: notify type, pings from the main process, a watchdog,
        # and a restart after any failure, the watchdog's kill included.
        self.assertEqual(unit_watchdog(), {"Type": "notify", "NotifyAccess": "main",
                                           "WatchdogSec": "3min", "Restart": "on-failure"})
        # The manager stand-in, with the interval scaled down: it starts the
        # unit's command, kills it as the watchdog does (SIGABRT, then
        # SIGCONT so that a stopped process takes it) once no ping came
        # within the interval, and starts it again.
        usec = 1500000
        # The killed run leaves no core behind.
        resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
        m = Manager()
        cwd = workdir()
        d = os.path.join(cwd, "zivo")
        args = ["--continue", "-q", "z", "hitri", d, "1", "8"]
        runs = []
        p, err = start(m, usec, args, cwd)
        try:
            self.assertTrue(until(lambda: len(statuses(m.got())) >= 2), m.got())
            p.send_signal(signal.SIGSTOP)
            self.assertTrue(until(lambda: time.monotonic() - max(pings(m.got())) > usec / 1e6, 10))
            p.send_signal(signal.SIGABRT)
            p.send_signal(signal.SIGCONT)
            runs.append(wait(p))
            restarted = len(m.got())
            p, err = start(m, usec, args, cwd)
            runs.append(wait(p))
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            m.close()
        err.seek(0)
        self.assertEqual(runs, [-signal.SIGABRT, 0], err.read()[-2000:])
        later = [t for _, t in m.got()[restarted:]]
        self.assertEqual(sum(t.startswith("READY=1") for t in later), 1, later)
        self.assertEqual(later[-1], "STOPPING=1")
        # The recording taken up again: its plan whole, each chunk once.
        numbers = [int(n.split("-")[0]) for n in listed(d)]
        self.assertEqual(numbers, list(range(numbers[0], numbers[0] + 9)))
        self.assertEqual(sorted(os.listdir(d)), sorted(listed(d) + [PLAYLIST, "snemko_nacrt.txt"]))


if __name__ == "__main__":
    unittest.main()
