"""The Debian package that CPack makes: its file name, what it installs and
the dependencies dpkg-shlibdeps computed."""
import glob
import gzip
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import TEST_TMP, VERSION, VERSION_NUMBER

SOURCE = os.environ["SNEMKO_SOURCE_DIR"]
BUILD = os.environ["SNEMKO_BUILD_DIR"]


@unittest.skipIf(shutil.which("dpkg-shlibdeps") is None or shutil.which("dpkg-deb") is None,
                 "dpkg-dev is not installed")
class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(TEST_TMP, exist_ok=True)
        cls.tmp = tempfile.mkdtemp(dir=TEST_TMP)
        p = subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                            "-B", cls.tmp], capture_output=True, text=True, timeout=240)
        cls.made = (p.returncode, p.stdout + p.stderr)
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                              text=True).stdout.strip()
        cls.deb = os.path.join(cls.tmp, "snemko_%s_%s.deb" % (VERSION_NUMBER, arch))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True,
                              text=True).stdout.strip()

    def test_package_is_made_under_the_debian_name(self):
        self.assertEqual(self.made[0], 0, self.made[1])
        self.assertEqual(glob.glob(os.path.join(self.tmp, "*.deb")), [self.deb])

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "snemko")
        self.assertEqual(self.field("Version"), VERSION_NUMBER)
        self.assertEqual(self.field("Section"), "video")
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@]+@[^<>@]+>$")
        self.assertTrue(self.field("Description"))
        # The C library with a version: the one the binary needs, or whose
        # host-name lookup modules a static one loads.
        depends = [d.strip() for d in self.field("Depends").split(",")]
        self.assertTrue(any(d.startswith("libc6 (>= ") for d in depends), depends)

    def test_contents_are_the_binary_the_compressed_page_and_the_service(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True,
                                 text=True).stdout
        files = sorted(l.split()[-1] for l in listing.splitlines() if not l.startswith("d"))
        self.assertEqual(files, ["./usr/bin/snemko", "./usr/lib/systemd/system/snemko@.service",
                                 "./usr/share/doc/snemko/primer.conf",
                                 "./usr/share/man/man1/snemko.1.gz"])
        root = os.path.join(self.tmp, "root")
        subprocess.run(["dpkg-deb", "-x", self.deb, root], check=True)
        p = subprocess.run([os.path.join(root, "usr", "bin", "snemko"), "-V"],
                           capture_output=True, timeout=10)
        self.assertEqual(p.returncode, 0)
        self.assertTrue(p.stdout.startswith(VERSION + b"\n"))
        with gzip.open(os.path.join(root, "usr", "share", "man", "man1", "snemko.1.gz")) as f, \
                open(os.path.join(SOURCE, "snemko.1"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        # The unit runs the package's binary; the example is the source's.
        with open(os.path.join(root, "usr", "lib", "systemd", "system", "snemko@.service")) as f:
            self.assertIn("\nExecStart=/usr/bin/snemko ", f.read())
        with open(os.path.join(root, "usr", "share", "doc", "snemko", "primer.conf"), "rb") as f, \
                open(os.path.join(SOURCE, "systemd", "primer.conf"), "rb") as g:
            self.assertEqual(f.read(), g.read())


if __name__ == "__main__":
    unittest.main()
