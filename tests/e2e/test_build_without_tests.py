"""A machine without GoogleTest or Python 3 still builds snemko; configuring
says in one line which tests are off and why."""
import os
import subprocess
import tempfile
import unittest

from harness import TEST_TMP, VERSION

SOURCE = os.environ["SNEMKO_SOURCE_DIR"]


def configure(build, *settings):
    p = subprocess.run(["cmake", "-S", SOURCE, "-B", build] + list(settings),
                       capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout + p.stderr


def targets(build):
    p = subprocess.run(["cmake", "--build", build, "--target", "help"],
                       capture_output=True, text=True, timeout=60)
    return p.stdout


class WithoutTestTools(unittest.TestCase):
    def test_missing_tool_turns_its_tests_off_in_one_line(self):
        # setting, what the line names, test programs still built, gone
        cases = [
            ("-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "GoogleTest", [],
             ["snemko_transport_unit", "snemko_api_unit", "snemko_live_unit", "snemko_standin_unit"]),
            ("-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON", "Python 3", ["snemko_transport_unit", "snemko_api_unit", "snemko_live_unit"],
             ["snemko_standin_unit"]),
        ]
        os.makedirs(TEST_TMP, exist_ok=True)
        for setting, named, kept, gone in cases:
            with self.subTest(setting=setting), tempfile.TemporaryDirectory(dir=TEST_TMP) as build:
                status, said = configure(build, setting)
                self.assertEqual(status, 0, said)
                lines = [l for l in said.splitlines() if "tests off" in l]
                self.assertEqual(len(lines), 1, said)
                self.assertIn(named, lines[0])
                have = targets(build)
                for t in kept:
                    self.assertIn("... " + t + "\n", have)
                for t in gone:
                    self.assertNotIn("... " + t + "\n", have)

    def test_snemko_builds_without_googletest(self):
        os.makedirs(TEST_TMP, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=TEST_TMP) as build:
            status, said = configure(build, "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON")
            self.assertEqual(status, 0, said)
            p = subprocess.run(["cmake", "--build", build, "-j%d" % (os.cpu_count() or 2),
                                "--target", "snemko"], capture_output=True, text=True, timeout=240)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            p = subprocess.run([os.path.join(build, "snemko"), "-V"], capture_output=True,
                               timeout=10)
            self.assertEqual(p.returncode, 0)
            self.assertTrue(p.stdout.startswith(VERSION + b"\n"))


if __name__ == "__main__":
    unittest.main()
