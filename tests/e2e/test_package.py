"""The Debian package that CPack makes: its file name, what it installs, the
dependencies dpkg-shlibdeps computed, lintian's verdict, and what its
maintainer scripts do to the recordings on an upgrade and a removal, in a
scratch root (dpkg --root) and, for the steps that talk to systemd, with
stand-ins for systemctl and deb-systemd-invoke in a mount namespace of their
own: nothing is installed on this machine and no service is started."""
import glob
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import TEST_TMP, VERSION, VERSION_NUMBER

SOURCE = os.environ["SNEMKO_SOURCE_DIR"]
BUILD = os.environ["SNEMKO_BUILD_DIR"]
UNIT = "/usr/lib/systemd/system/snemko@.service"


def dpkg(root, *args):
    """dpkg on the scratch root: its scripts run here with DPKG_ROOT set to
    it (chrootless), as dpkg runs them for a root it does not enter."""
    return subprocess.run(["dpkg", "--root=" + root, "--force-script-chrootless", "--log=/dev/null",
                           "--force-not-root"] + list(args), capture_output=True, text=True, timeout=60)


def scratch_root(parent):
    root = tempfile.mkdtemp(dir=parent)
    for d in ("var/lib/dpkg/updates", "var/lib/dpkg/info", "etc/systemd/system/multi-user.target.wants"):
        os.makedirs(os.path.join(root, d))
    open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
    return root


def status_of(root, package):
    p = subprocess.run(["dpkg-query", "--admindir=" + os.path.join(root, "var/lib/dpkg"), "-W",
                        "-f=${db:Status-Abbrev}", package], capture_output=True, text=True)
    return p.stdout.strip()


def dummy_package(parent, name, version):
    """An empty package of name and version, for the scratch root's C library."""
    tree = os.path.join(tempfile.mkdtemp(dir=parent), "tree")
    os.makedirs(os.path.join(tree, "DEBIAN"))
    with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
        f.write("Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: test <t@example.org>\n"
                "Description: a stand-in\n" % (name, version))
    deb = tree + ".deb"
    subprocess.run(["dpkg-deb", "--build", tree, deb], check=True, capture_output=True)
    return deb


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
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@]+@[^<>@]+\.[^<>@]+>$")
        # The hosts the binary is built for stand where apt shows the package.
        description = self.field("Description")
        for host in (os.environ["SNEMKO_API_HOST"], os.environ["SNEMKO_WEB_HOST"]):
            self.assertIn(host, description)

    def test_a_newer_c_library_keeps_the_dependencies_met(self):
        # dpkg-shlibdeps' lower bound on the shared C library, no upper one:
        # each relation holds for the C library of today and of later.
        depends = [d.strip() for d in self.field("Depends").split(",")]
        libc = [d for d in depends if d.startswith("libc6 ")]
        self.assertEqual(len(libc), 1, depends)
        self.assertRegex(libc[0], r"^libc6 \(>= [0-9.]+\)$")
        for version in ("2.36-9", "2.41-1", "3.0-1"):
            with self.subTest(libc6=version):
                relation, bound = libc[0][len("libc6 ("):-1].split()
                self.assertEqual(subprocess.run(["dpkg", "--compare-versions", version, relation,
                                                 bound]).returncode, 0)

    def test_contents(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True,
                                 text=True).stdout
        entries = [l.split()[-1] for l in listing.splitlines()]
        files = sorted(e for e, l in zip(entries, listing.splitlines()) if not l.startswith("d"))
        docs = sorted("./usr/share/doc/snemko/docs/" + n for n in os.listdir(os.path.join(SOURCE, "docs"))
                      if n.endswith(".md"))
        self.assertEqual(files, sorted(["./usr/bin/snemko", "./usr/lib/systemd/system/snemko@.service",
                                        "./usr/share/doc/snemko/README.md",
                                        "./usr/share/doc/snemko/changelog.gz",
                                        "./usr/share/doc/snemko/copyright",
                                        "./usr/share/doc/snemko/primer.conf",
                                        "./usr/share/man/man1/snemko.1.gz"] + docs))
        # The configuration directory is the package's.
        self.assertIn("./etc/snemko/", entries)
        root = os.path.join(self.tmp, "root")
        subprocess.run(["dpkg-deb", "-x", self.deb, root], check=True)
        p = subprocess.run([os.path.join(root, "usr", "bin", "snemko"), "-V"],
                           capture_output=True, timeout=10)
        self.assertEqual(p.returncode, 0)
        self.assertTrue(p.stdout.startswith(VERSION + b"\n"))
        with gzip.open(os.path.join(root, "usr", "share", "man", "man1", "snemko.1.gz")) as f, \
                open(os.path.join(SOURCE, "snemko.1"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        with gzip.open(os.path.join(root, "usr", "share", "doc", "snemko", "changelog.gz")) as f:
            self.assertRegex(f.read().decode(), r"^snemko \(0\.0\.4\) ")
        # The unit runs the package's binary; the example is the source's.
        with open(os.path.join(root, "usr", "lib", "systemd", "system", "snemko@.service")) as f:
            self.assertIn("\nExecStart=/usr/bin/snemko ", f.read())
        for name, source in (("primer.conf", os.path.join("systemd", "primer.conf")),
                             ("README.md", "README.md")):
            with open(os.path.join(root, "usr", "share", "doc", "snemko", name), "rb") as f, \
                    open(os.path.join(SOURCE, source), "rb") as g:
                self.assertEqual(f.read(), g.read())

    def test_the_binary_is_position_independent_on_the_shared_c_library(self):
        root = os.path.join(self.tmp, "pie")
        subprocess.run(["dpkg-deb", "-x", self.deb, root], check=True)
        binary = os.path.join(root, "usr", "bin", "snemko")
        with open(binary, "rb") as f:
            header = f.read(18)
        self.assertEqual(header[16], 3, "e_type is not ET_DYN (a position-independent program)")
        needed = subprocess.run(["objdump", "-p", binary], capture_output=True, text=True).stdout
        self.assertIn("NEEDED               libc.so.6", needed)

    @unittest.skipIf(shutil.which("lintian") is None, "lintian is not installed")
    def test_lintian_finds_no_error_or_warning(self):
        p = subprocess.run(["lintian", "--fail-on", "error,warning", self.deb], capture_output=True,
                           text=True, timeout=240)
        found = [l for l in p.stdout.splitlines() if l[:2] in ("E:", "W:")]
        self.assertEqual(found, [], p.stdout)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_install_upgrade_and_remove_in_a_scratch_root(self):
        root = scratch_root(self.tmp)
        etc = os.path.join(root, "etc", "snemko")
        link = os.path.join(root, "etc/systemd/system/multi-user.target.wants/snemko@primer.service")
        other = os.path.join(root, "etc/systemd/system/multi-user.target.wants/drugo.service")
        # The C library of the day and whatever else the binary needs (the
        # sanitizers' runtimes in their builds), then snemko on them without
        # any force.
        self.assertEqual(dpkg(root, "-i", dummy_package(self.tmp, "libc6", "2.36-9")).returncode, 0)
        for dependency in self.field("Depends").split(","):
            m = re.match(r"^\s*([^\s(|]+)\s*(?:\(>= ([^)]+)\))?", dependency)
            if m.group(1) != "libc6":
                deb = dummy_package(self.tmp, m.group(1), m.group(2) or "1")
                self.assertEqual(dpkg(root, "-i", deb).returncode, 0, dependency)
        p = dpkg(root, "-i", self.deb)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertEqual(status_of(root, "snemko"), "ii")
        self.assertTrue(os.path.isdir(etc))
        # The example's own install line has its directory.
        shutil.copy(os.path.join(root, "usr/share/doc/snemko/primer.conf"), os.path.join(etc, "primer.conf"))
        # An instance enabled by hand, and another package's unit.
        os.symlink(UNIT, link)
        os.symlink("/usr/lib/systemd/system/drugo.service", other)
        # An upgrade (the same package again) keeps the instance enabled.
        p = dpkg(root, "-i", self.deb)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertTrue(os.path.islink(link))
        # A newer C library leaves snemko installed and configured.
        p = dpkg(root, "-i", dummy_package(self.tmp, "libc6", "2.41-1"))
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertEqual(status_of(root, "snemko"), "ii")
        # Removed: no instance enabled, the other unit's link stays, and the
        # administrator's configuration stays with its directory.
        p = dpkg(root, "-r", "snemko")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertFalse(os.path.lexists(link))
        self.assertTrue(os.path.islink(other))
        self.assertFalse(os.path.exists(os.path.join(root, "usr/bin/snemko")))
        self.assertTrue(os.path.exists(os.path.join(etc, "primer.conf")))
        p = dpkg(root, "--purge", "snemko")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertEqual(status_of(root, "snemko"), "")


# The stand-ins: systemctl answers list-units with the instances in
# $FAKE_UNITS and logs every call; deb-systemd-invoke logs its call.
FAKE_SYSTEMCTL = """#!/bin/sh
echo "systemctl $*" >> "$FAKE_LOG"
case "$*" in
*list-units*) for u in $FAKE_UNITS; do echo "$u loaded active running snemko: live recording"; done ;;
esac
exit 0
"""
FAKE_INVOKE = """#!/bin/sh
echo "deb-systemd-invoke $*" >> "$FAKE_LOG"
exit 0
"""


@unittest.skipIf(shutil.which("unshare") is None or shutil.which("dpkg-deb") is None,
                 "unshare or dpkg-deb is missing")
class MaintainerScripts(unittest.TestCase):
    """The scripts on a machine that runs systemd: /run/systemd/system is a
    directory of a private mount namespace, and the two commands are
    stand-ins that log what they are asked."""

    def setUp(self):
        os.makedirs(TEST_TMP, exist_ok=True)
        self.tmp = tempfile.mkdtemp(dir=TEST_TMP)
        bin_ = os.path.join(self.tmp, "bin")
        os.makedirs(bin_)
        for name, text in (("systemctl", FAKE_SYSTEMCTL), ("deb-systemd-invoke", FAKE_INVOKE)):
            with open(os.path.join(bin_, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(bin_, name), 0o755)
        self.bin = bin_
        self.log = os.path.join(self.tmp, "log")
        # Whether this machine lets a mount namespace of our own be made.
        p = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True)
        if p.returncode != 0:
            self.skipTest("no mount namespace: %s" % p.stderr.decode().strip())

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def script(self, name, args, units):
        """The package's script name with args, systemd running and units
        running; the calls it made."""
        open(self.log, "w").close()
        env = dict(os.environ, PATH=self.bin + ":" + os.environ["PATH"], FAKE_LOG=self.log,
                   FAKE_UNITS=" ".join(units))
        env.pop("DPKG_ROOT", None)
        inner = ('mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system && '
                 'if [ -d /etc/systemd/system ]; then mount -t tmpfs tmpfs /etc/systemd/system; fi && '
                 'exec "$0" "$@"')
        p = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", inner,
                            os.path.join(SOURCE, "package", name)] + args,
                           env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        with open(self.log) as f:
            return [l for l in f.read().splitlines() if not l.endswith("daemon-reload")]

    def test_what_each_step_asks_of_systemd(self):
        two = ["snemko@primer.service", "snemko@drugi.service"]
        cases = [
            # An upgrade restarts the instances that run, on the new binary.
            ("postinst", ["configure", "0.0.3"], two,
             ["systemctl list-units --type=service --state=running --plain --no-legend snemko@*.service",
              "deb-systemd-invoke restart snemko@primer.service snemko@drugi.service"]),
            ("postinst", ["configure", "0.0.3"], [],
             ["systemctl list-units --type=service --state=running --plain --no-legend snemko@*.service"]),
            # A first install starts nothing.
            ("postinst", ["configure", ""], two, []),
            # A removal stops every loaded instance first.
            ("prerm", ["remove"], two,
             ["systemctl list-units --type=service --all --plain --no-legend snemko@*.service",
              "deb-systemd-invoke stop snemko@primer.service snemko@drugi.service"]),
            # An upgrade stops nothing: postinst restarts them.
            ("prerm", ["upgrade", "0.0.5"], two, []),
            ("postrm", ["remove"], two, []),
        ]
        for name, args, units, calls in cases:
            with self.subTest(script=name, args=args, units=units):
                self.assertEqual(self.script(name, args, units), calls)


if __name__ == "__main__":
    unittest.main()
