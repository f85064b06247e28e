"""What tools/demo.sh and the tests' stand-in fixture do when they cannot
start: a taken port is named with the way to another one and leaves the
demo's build directory as it was, and a user's directory that is not empty
is refused and left alone."""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

from harness import TEST_TMP

SOURCE = os.environ["SNEMKO_SOURCE_DIR"]
BUILD = os.environ["SNEMKO_BUILD_DIR"]
DEMO = os.path.join(SOURCE, "tools", "demo.sh")
CTL = os.path.join(SOURCE, "tests", "e2e", "standin_ctl.py")
# Kept from run to run, so the demo configures it once and never builds the
# whole project.
DEMO_BUILD = os.path.join(BUILD, "tests", "demo-build")


def held_port():
    """A listening socket of this test's own on a free loopback port."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    return s, s.getsockname()[1]


def demo(args, port, build=DEMO_BUILD):
    env = dict(os.environ, SNEMKO_DEMO_BUILD=build)
    env.pop("SNEMKO_DEMO_PORT", None)
    if port is not None:
        env["SNEMKO_DEMO_PORT"] = str(port)
    p = subprocess.run([DEMO] + args, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                       text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


def fixture_start(port, state):
    env = dict(os.environ, SNEMKO_STANDIN_PORT=str(port),
               SNEMKO_STANDIN_LOG=os.path.join(state, "requests.log"))
    p = subprocess.run([sys.executable, CTL, "start"], env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


class TakenPort(unittest.TestCase):
    def test_demo_names_the_port_and_the_way_out(self):
        listener, port = held_port()
        with listener, tempfile.TemporaryDirectory(dir=self.tmp()) as out:
            status, said, err = demo([os.path.join(out, "demo")], port)
            self.assertNotEqual(status, 0)
            self.assertIn("port %d on 127.0.0.1 is taken" % port, err)
            self.assertIn("-DSNEMKO_API_HOST=127.0.0.1:PORT -DSNEMKO_WEB_HOST=127.0.0.1:PORT", err)
            self.assertIn("SNEMKO_DEMO_PORT=PORT", err)
            self.assertNotIn("stand-in broadcaster listening", said)
            # Nothing was started on the port: the test's listener got no call.
            listener.settimeout(0)
            with self.assertRaises(BlockingIOError):
                listener.accept()

    def test_a_refused_run_leaves_the_build_directory_and_makes_no_output(self):
        # A build directory configured earlier for another port: a run asked
        # onto a taken port, or one whose own port is taken, leaves its
        # settings byte for byte as they were, and makes no output directory.
        listener, port = held_port()
        with listener, tempfile.TemporaryDirectory(dir=self.tmp()) as scratch:
            build = os.path.join(scratch, "build")
            os.makedirs(build)
            cache = os.path.join(build, "CMakeCache.txt")
            for asked, cached in ((port, port + 1 if port < 65535 else port - 1), (None, port)):
                with self.subTest(asked=asked):
                    settings = ("SNEMKO_API_HOST:STRING=127.0.0.1:%d\n"
                                "SNEMKO_WEB_HOST:STRING=127.0.0.1:%d\n" % (cached, cached))
                    with open(cache, "w") as f:
                        f.write(settings)
                    out = os.path.join(scratch, "demo")
                    status, said, err = demo([out], asked, build)
                    self.assertEqual(status, 1, err)
                    self.assertIn("port %d on 127.0.0.1 is taken" % port, err)
                    with open(cache) as f:
                        self.assertEqual(f.read(), settings)
                    self.assertEqual(os.listdir(build), ["CMakeCache.txt"])
                    self.assertFalse(os.path.exists(out))

    def test_fixture_names_the_port_in_one_line(self):
        listener, port = held_port()
        with listener, tempfile.TemporaryDirectory(dir=self.tmp()) as state:
            status, said, err = fixture_start(port, state)
            self.assertEqual(status, 1, err)
            self.assertEqual(said.count("\n"), 1, said)
            self.assertIn("port %d on 127.0.0.1 is taken" % port, said)
            self.assertIn("-DSNEMKO_API_HOST=127.0.0.1:PORT", said)
            self.assertFalse(os.path.exists(os.path.join(state, "standin.pid")))

    def tmp(self):
        os.makedirs(TEST_TMP, exist_ok=True)
        return TEST_TMP


class OutputDirectory(unittest.TestCase):
    def test_a_directory_that_is_not_empty_is_refused_and_kept(self):
        os.makedirs(TEST_TMP, exist_ok=True)
        listener, port = held_port()  # were the directory taken, the run would stop at the port
        with listener, tempfile.TemporaryDirectory(dir=TEST_TMP) as out:
            mine = os.path.join(out, "moje.txt")
            with open(mine, "w") as f:
                f.write("ostane\n")
            status, said, err = demo([out], port)
            self.assertEqual(status, 1)
            self.assertIn("%s is not empty" % out, err)
            self.assertNotIn("taken", err)
            self.assertEqual(os.listdir(out), ["moje.txt"])
            with open(mine) as f:
                self.assertEqual(f.read(), "ostane\n")


if __name__ == "__main__":
    unittest.main()
