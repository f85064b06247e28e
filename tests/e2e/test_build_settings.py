"""Configuring refuses build settings that the program could not use whole."""
import os
import subprocess
import unittest

from harness import workdir

SOURCE = os.environ["SNEMKO_SOURCE_DIR"]


def configure(*settings):
    build = workdir()
    p = subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-DSNEMKO_TESTS=OFF"] + list(settings),
                       capture_output=True, text=True)
    return p.returncode, p.stderr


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


if __name__ == "__main__":
    unittest.main()
