"""The manual page renders cleanly and installs with the binary."""
import os
import shutil
import subprocess
import unittest

from harness import workdir

SOURCE = os.environ["SNEMKO_SOURCE_DIR"]
BUILD = os.environ["SNEMKO_BUILD_DIR"]
PAGE = os.path.join(SOURCE, "snemko.1")


class Manual(unittest.TestCase):
    def test_renders_without_warnings(self):
        groff = shutil.which("groff")
        if groff is None:
            self.skipTest("groff is not installed")
        p = subprocess.run([groff, "-man", "-ww", "-z", PAGE], capture_output=True)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))

    def test_install_puts_binary_and_page_in_place(self):
        prefix = workdir()
        p = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], capture_output=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(os.access(os.path.join(prefix, "bin", "snemko"), os.X_OK))
        with open(os.path.join(prefix, "share", "man", "man1", "snemko.1"), "rb") as f, \
                open(PAGE, "rb") as g:
            self.assertEqual(f.read(), g.read())


if __name__ == "__main__":
    unittest.main()
