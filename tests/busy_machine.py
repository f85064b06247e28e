#!/usr/bin/env python3
"""Runs the README's test command several times on a busy machine: beside K
processes that each keep a processor busy (sh -c 'while :; do :; done'), the
project is configured, built and tested N times in a row, and each failure
is reported with its test's name. The busy processes are ended by their
process ids at the end, on a failure and on Ctrl-C or SIGTERM alike.

    python3 tests/busy_machine.py [--runs N] [--busy K] [--jobs J] [--build DIR]

Defaults: 3 runs, one busy process per processor, -j as many as there are
processors (the README's command), the build directory "build" below the
source directory. A configured build directory keeps its settings (such as
-DSNEMKO_API_HOST=127.0.0.1:PORT): the configure step is the README's
`cmake -S . -B DIR`, which leaves the cache as it is. Each run's whole output
goes to DIR/busy_machine/run-K.log. Exit status 0 when every run passed, 1
when one failed, 130 after Ctrl-C and 143 after SIGTERM.

Python 3 and its standard library only; run by hand, not by the test suite.
"""
import argparse
import ctypes
import os
import re
import signal
import subprocess
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUSY_COMMAND = ["sh", "-c", "while :; do :; done"]
# How long an ended process may take before it is killed.
END_WAIT = 10
# ctest's list of failed tests: "	 98 - e2e_test_jobs (Failed)".
FAILED_TEST = re.compile(r"^\s*\d+ - (\S+) \((.*)\)\s*$")
# ctest's line of a test that ended ("12/112 Test #98: e2e_test_jobs ....***Failed
# 7.91 sec") or began ("Start 98: e2e_test_jobs"); its output follows the first.
TEST_ENDED = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) ")
TEST_BEGAN = re.compile(r"^\s*Start\s+\d+: ")
# The lines that name a failed case in the output of an end-to-end test:
# unittest's "FAIL: test (module.Class.test) (subtest)", and after
# tests/e2e/run_module.py's count of them its own list of the same cases,
# "FAIL: module.Class.test (subtest)", which then stands alone.
FAILED_CASE = re.compile(r"^(?:FAIL|ERROR|UNEXPECTED SUCCESS): ")
CASES_LISTED = re.compile(r"^run_module: \d+ failed in ")
PR_SET_PDEATHSIG = 1


class Stopped(Exception):
    """A signal that ends the script: its number."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def stop_on(signum, frame):
    raise Stopped(signum)


def dies_with_parent():
    """In a busy process before it starts: the kernel ends it when this
    script ends in a way that runs no clean-up (SIGKILL)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except (OSError, AttributeError):
        pass


def start_busy(count):
    """count busy processes, each in a session of its own, so that a Ctrl-C
    on the terminal leaves them to this script to end."""
    busy = []
    for _ in range(count):
        busy.append(subprocess.Popen(BUSY_COMMAND, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True, preexec_fn=dies_with_parent))
    return busy


def end(process, signum=signal.SIGTERM):
    """Ends one process that this script started, by its id: signum, then
    SIGKILL if it has not ended within END_WAIT seconds."""
    if process.poll() is not None:
        return
    process.send_signal(signum)
    try:
        process.wait(timeout=END_WAIT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def end_busy(busy):
    for process in busy:
        end(process)
    return sum(process.poll() is None for process in busy)


def steps(build, jobs):
    """The README's test command, one step after another (the steps of its
    "&&" chain)."""
    return [
        ["cmake", "-S", ".", "-B", build],
        ["cmake", "--build", build, "-j%d" % jobs],
        ["ctest", "--test-dir", build, "--output-on-failure", "-j%d" % jobs],
    ]


def stop_standin(build, log):
    """The test run's clean-up of the stand-in broadcaster, which an
    interrupted ctest leaves running: its fixture test, which ends the
    stand-in by the process id it noted."""
    command = ["ctest", "--test-dir", build, "-R", "^standin_stop$"]
    log.write(("$ %s\n" % " ".join(command)).encode())
    log.flush()
    try:
        subprocess.run(command, cwd=SOURCE, stdin=subprocess.DEVNULL, stdout=log,
                       stderr=subprocess.STDOUT, timeout=60)
    except subprocess.TimeoutExpired:
        pass


def run_step(command, build, log):
    """Runs one step with its output into log; its exit status. A signal to
    this script is passed on to the step, which is waited for; when that
    step was the tests', the stand-in is stopped after it."""
    log.write(("$ %s\n" % " ".join(command)).encode())
    log.flush()
    p = subprocess.Popen(command, cwd=SOURCE, stdin=subprocess.DEVNULL, stdout=log,
                         stderr=subprocess.STDOUT)
    try:
        return p.wait()
    except (Stopped, KeyboardInterrupt) as e:
        # A Ctrl-C reaches the step from the terminal too; a SIGTERM is
        # passed on. Either way the step is given its time to end, and a
        # second signal does not cut the clean-up short.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        end(p, e.signum if isinstance(e, Stopped) else signal.SIGINT)
        if command[0] == "ctest":
            stop_standin(build, log)
        raise


def failed_cases(lines):
    """Per test, the lines that name its failed cases, from the output that
    ctest shows after the line of its end."""
    cases, current = {}, None
    for line in lines:
        ended = TEST_ENDED.match(line)
        if ended or TEST_BEGAN.match(line):
            current = ended.group(1) if ended else None
        elif current is not None and CASES_LISTED.match(line):
            cases[current] = []
        elif current is not None and FAILED_CASE.match(line):
            cases.setdefault(current, []).append(line)
    return cases


def failures(text, status, step):
    """The failed tests of one run's output, each with the lines that name
    its failed cases, or the step that failed before the tests ran."""
    if step < 2:
        tail = text.strip().splitlines()[-15:]
        return [("%s failed with status %d" % (("configure", "build")[step], status), tail)]
    lines = text.splitlines()
    cases = failed_cases(lines)
    found = []
    if "The following tests FAILED:" in lines:
        for line in lines[lines.index("The following tests FAILED:") + 1:]:
            m = FAILED_TEST.match(line)
            if m is None:
                break
            found.append(("%s (%s)" % (m.group(1), m.group(2)), cases.get(m.group(1), [])))
    return found or [("ctest failed with status %d" % status, lines[-15:])]


def one_run(k, runs, build, jobs, logdir):
    """Run k of runs; its list of failures (empty when it passed)."""
    path = os.path.join(logdir, "run-%d.log" % k)
    began = time.monotonic()
    print("run %d of %d ..." % (k, runs), flush=True)
    with open(path, "wb") as log:
        for step, command in enumerate(steps(build, jobs)):
            status = run_step(command, build, log)
            if status != 0:
                break
    took = time.monotonic() - began
    if status == 0:
        with open(path, "rb") as f:
            m = re.search(rb"(\d+)% tests passed, 0 tests failed out of (\d+)", f.read())
        print("run %d of %d: passed, %s tests, %.0f s" % (k, runs, m.group(2).decode() if m else "?", took),
              flush=True)
        return []
    with open(path, "rb") as f:
        found = failures(f.read().decode("utf-8", "replace"), status, step)
    print("run %d of %d: FAILED after %.0f s (output: %s)" % (k, runs, took, path), flush=True)
    for name, cases in found:
        print("  %s" % name)
        for case in cases:
            print("    %s" % case)
    sys.stdout.flush()
    return found


def parse(argv):
    cores = os.cpu_count() or 1
    a = argparse.ArgumentParser(description="The README's test command, N times beside K busy processes.")
    a.add_argument("--runs", type=int, default=3, help="runs of the test command (default 3)")
    a.add_argument("--busy", type=int, default=cores,
                   help="busy processes beside them (default one per processor: %d)" % cores)
    a.add_argument("--jobs", type=int, default=cores,
                   help="-j of the build and of ctest (default the processors: %d)" % cores)
    a.add_argument("--build", default="build", help="build directory, below the source directory "
                   "or absolute (default build); a configured one keeps its settings")
    args = a.parse_args(argv)
    if args.runs < 1 or args.busy < 0 or args.jobs < 1:
        a.error("--runs and --jobs must be at least 1, --busy at least 0")
    return args


def main(argv):
    args = parse(argv)
    logdir = os.path.join(SOURCE, args.build, "busy_machine")
    os.makedirs(logdir, exist_ok=True)
    signal.signal(signal.SIGTERM, stop_on)
    busy = []
    failed = 0
    status = 0
    try:
        busy = start_busy(args.busy)
        print("%d busy processes (ids %s); build directory %s, -j%d" % (
            len(busy), " ".join(str(p.pid) for p in busy) or "none", args.build, args.jobs), flush=True)
        for k in range(1, args.runs + 1):
            if one_run(k, args.runs, args.build, args.jobs, logdir):
                failed += 1
        status = 1 if failed else 0
        print("%d of %d runs passed beside %d busy processes" % (args.runs - failed, args.runs, len(busy)))
    except KeyboardInterrupt:
        print("stopped (Ctrl-C)")
        status = 128 + signal.SIGINT
    except Stopped as e:
        print("stopped (signal %d)" % e.signum)
        status = 128 + e.signum
    finally:
        # Whatever happened: no busy process outlives the script.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        left = end_busy(busy)
        if left:
            print("%d busy processes could not be ended" % left)
            status = status or 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
