"""Configuring refuses build settings that the program could not use whole,
and gives each build directory a stand-in port of its own."""
import os
import re
import socket
import subprocess
import sys
import unittest

from harness import workdir

SOURCE = os.environ["SNEMKO_SOURCE_DIR"]


def configure(*settings, build=None):
    build = build or workdir()
    p = subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-DSNEMKO_TESTS=OFF"] + list(settings),
                       capture_output=True, text=True)
    return p.returncode, p.stderr


def cached_hosts(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        cache = f.read()
    return tuple(re.search(r"^SNEMKO_%s_HOST:STRING=(.*)$" % name, cache, re.M).group(1)
                 for name in ("API", "WEB"))


class BuildSettings(unittest.TestCase):
    def test_refused_settings(self):
        cases = [
            ("-DSNEMKO_CLIENT_ID=5F1C0D2B9A7E4C3F8B6D2E1A0C9F7B3D", "SNEMKO_CLIENT_ID"),
            ("-DSNEMKO_CLIENT_ID=5f1c0d2b9a7e4c3f8b6d2e1a0c9f7b3", "SNEMKO_CLIENT_ID"),
            ("-DSNEMKO_CLIENT_ID=5f1c0d2b9a7e4c3f8b6d2e1a0c9f7b3dd", "SNEMKO_CLIENT_ID"),
            ("-DSNEMKO_CLIENT_ID=5f1c0d2b9a7e4c3f8b6d2e1a0c9f7bxz", "SNEMKO_CLIENT_ID"),
            ("-DSNEMKO_API_HOST=" + "a" * 20 + ".test", "SNEMKO_API_HOST"),
            ("-DSNEMKO_WEB_HOST=" + "w" * 14 + ".test", "SNEMKO_WEB_HOST"),
            ("-DSNEMKO_API_HOST=host/path", "host/path"),
        ]
        for setting, named in cases:
            with self.subTest(setting=setting):
                status, err = configure(setting)
                self.assertNotEqual(status, 0)
                self.assertIn(named, err)

    def test_longest_hosts_are_accepted(self):
        status, err = configure("-DSNEMKO_API_HOST=" + "a" * 19 + ":8069",
                                "-DSNEMKO_WEB_HOST=" + "w" * 13 + ":8069")
        self.assertEqual(status, 0, err)



class BuildDirectoryPort(unittest.TestCase):
    def configured(self, build):
        status, err = configure(build=build)
        self.assertEqual(status, 0, err)
        return cached_hosts(build)

    def test_each_build_directory_keeps_a_loopback_port_of_its_own(self):
        builds = [workdir(), workdir()]
        hosts = [self.configured(b) for b in builds]
        ports = []
        for api, web in hosts:
            self.assertEqual(api, web)
            m = re.fullmatch(r"127\.0\.0\.1:(\d+)", api)
            self.assertIsNotNone(m, api)
            self.assertTrue(20000 <= int(m.group(1)) <= 32767, api)
            ports.append(int(m.group(1)))
        self.assertNotEqual(ports[0], ports[1])
        # Configured again, even with its port held now, a directory keeps it.
        held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        with held:
            held.bind(("127.0.0.1", ports[0]))
            self.assertEqual(self.configured(builds[0]), hosts[0])

    def test_a_port_held_at_the_first_configure_is_passed_over(self):
        build = workdir()
        p = subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "free_port.py"), build],
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 0, p.stderr)
        wanted = int(p.stdout)
        held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        with held:
            held.bind(("127.0.0.1", wanted))
            held.listen(1)
            api, _ = self.configured(build)
        self.assertNotEqual(api, "127.0.0.1:%d" % wanted)

    def test_hosts_given_are_kept(self):
        build = workdir()
        status, err = configure("-DSNEMKO_API_HOST=127.0.0.1:8070", "-DSNEMKO_WEB_HOST=127.0.0.1:8071",
                                build=build)
        self.assertEqual(status, 0, err)
        self.assertEqual(cached_hosts(build), ("127.0.0.1:8070", "127.0.0.1:8071"))


if __name__ == "__main__":
    unittest.main()
