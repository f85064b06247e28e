"""Shared helpers of the end-to-end tests: where the binary and the stand-in
are, and how to run the binary."""
import os
import resource
import signal
import subprocess
import tempfile

SNEMKO = os.environ["SNEMKO_BIN"]
# The same program built with a time limit of 3 seconds in place of 69, for
# the tests of servers that hold a request.
SNEMKO_SHORT = os.environ["SNEMKO_SHORT_BIN"]
SHORT_TIME_LIMIT = 3
API_HOST = os.environ["SNEMKO_API_HOST"]
WEB_HOST = os.environ["SNEMKO_WEB_HOST"]
CLIENT_ID = os.environ["SNEMKO_CLIENT_ID"]
STANDIN_PORT = int(os.environ["SNEMKO_STANDIN_PORT"])
STANDIN_LOG = os.environ["SNEMKO_STANDIN_LOG"]
TEST_TMP = os.environ["SNEMKO_TEST_TMP"]


def workdir():
    """A fresh directory for one test's files."""
    os.makedirs(TEST_TMP, exist_ok=True)
    return tempfile.mkdtemp(dir=TEST_TMP)


def file_size_limit(size):
    """For run(limit=...): files past size bytes cannot be written, the way a
    full disk refuses them (the write fails; no signal)."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def run(args, cwd=None, timeout=120, limit=None, binary=SNEMKO):
    """Runs snemko (or binary) with args; returns (status, stdout bytes,
    stderr bytes). limit, when given, runs in the child before snemko starts."""
    p = subprocess.run([binary] + [os.fsencode(a) if isinstance(a, str) else a for a in args],
                       cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=timeout, preexec_fn=limit)
    return p.returncode, p.stdout, p.stderr


class Parallel:
    """A module's slow runs, all started at once in threads when the module
    starts (setUpModule) and waited for when it ends; each test takes its
    run's result by key."""

    def __init__(self):
        self.runs = {}
        self.pool = None

    def start(self, jobs):
        import concurrent.futures
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=len(jobs))
        for key, job in jobs.items():
            self.runs[key] = self.pool.submit(job)

    def stop(self):
        self.pool.shutdown(wait=True)

    def result(self, key):
        return self.runs[key].result()

    def module_hooks(self, jobs):
        """setUpModule, tearDownModule and result for a test module whose
        runs are jobs."""
        return (lambda: self.start(jobs)), self.stop, self.result
