"""The service unit snemko@.service and its example configuration, as
cmake --install puts them in place: systemd's own checks of the unit, and
the unit's command line, expanded as the service manager expands it from
the example configuration, run against the stand-in."""
import os
import re
import shlex
import shutil
import subprocess
import sys
import unittest

from harness import listed, workdir

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_scenarios as sc  # noqa: E402

SOURCE = os.environ["SNEMKO_SOURCE_DIR"]
BUILD = os.environ["SNEMKO_BUILD_DIR"]
ANALYZE = shutil.which("systemd-analyze")
INSTANCE = "primer"


def setUpModule():
    global PREFIX, UNIT, EXAMPLE
    PREFIX = workdir()
    p = subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX], capture_output=True,
                       text=True, timeout=60)
    assert p.returncode == 0, p.stdout + p.stderr
    UNIT = os.path.join(PREFIX, "lib", "systemd", "system", "snemko@.service")
    EXAMPLE = os.path.join(PREFIX, "share", "doc", "snemko", "primer.conf")


def unit_settings(path):
    """The [Service] section's settings, (name, value) in their order."""
    settings, section = [], None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line
            elif section == "[Service]":
                name, _, value = line.partition("=")
                settings.append((name.strip(), value.strip()))
    return settings


def environment_file(path):
    """NAME=VALUE lines as EnvironmentFile= reads them: comments and blank
    lines skipped, blanks around the value and one pair of quotes dropped."""
    env = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            name, eq, value = line.partition("=")
            assert eq, line
            value = value.strip()
            if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
                value = value[1:-1]
            env[name.strip()] = value
    return env


def specifiers(text, dirs):
    """The unit specifiers the unit uses; any other is an error here, so that
    a new one in the unit is expanded by this test too, not passed on."""
    table = {"i": INSTANCE, "S": dirs["state"], "t": dirs["runtime"], "%": "%"}
    return re.sub(r"%(.)", lambda m: table[m.group(1)], text)


def command_line(dirs, overrides):
    """ExecStart= as the service manager runs it: the Environment= defaults,
    then the example configuration (EnvironmentFile= wins), then overrides;
    "${NAME}" inside a word is replaced, "$NAME" alone becomes the value's
    words."""
    env = {}
    command = None
    for name, value in unit_settings(UNIT):
        if name == "Environment":
            for assignment in shlex.split(specifiers(value, dirs)):
                key, _, v = assignment.partition("=")
                env[key] = v
        elif name == "EnvironmentFile":
            # The example stands in for the instance's configuration.
            config = specifiers(value, dirs)
            assert config == "/etc/snemko/%s.conf" % INSTANCE, config
        elif name == "ExecStart":
            command = specifiers(value, dirs)
    env.update(environment_file(EXAMPLE))
    env.update(overrides)
    argv = []
    for word in shlex.split(command):
        whole = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
        if whole:
            argv += env.get(whole.group(1), "").split()
        else:
            argv.append(re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}", lambda m: env.get(m.group(1), ""),
                               word))
    return argv


class Installed(unittest.TestCase):
    def test_unit_and_example_land_under_the_prefix(self):
        with open(os.path.join(SOURCE, "systemd", "primer.conf")) as f, open(EXAMPLE) as g:
            self.assertEqual(f.read(), g.read())
        # The command line names the binary installed beside it.
        start = dict(unit_settings(UNIT))["ExecStart"]
        self.assertTrue(start.startswith(os.path.join(PREFIX, "bin", "snemko") + " "), start)
        self.assertTrue(os.access(start.split()[0], os.X_OK))


@unittest.skipIf(ANALYZE is None, "systemd-analyze is not installed (Debian package systemd)")
class Analyze(unittest.TestCase):
    def test_verify_passes(self):
        # verify also checks that the command and the manual page exist: the
        # installed ones (or, where man is missing, the page is not looked up).
        env = dict(os.environ, MANPATH=os.path.join(PREFIX, "share", "man"))
        args = [ANALYZE, "verify"] + ([] if shutil.which("man") else ["--man=no"]) + [UNIT]
        p = subprocess.run(args, capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, "", ""))

    def test_security_rates_it_ok(self):
        p = subprocess.run([ANALYZE, "security", "--offline=true", UNIT], capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        level = re.search(r"Overall exposure level for \S+: (\d+\.\d+) (\w+)", p.stdout)
        self.assertIsNotNone(level, p.stdout)
        self.assertLessEqual(float(level.group(1)), 1.5, p.stdout)
        self.assertEqual(level.group(2), "OK")


class CommandLine(unittest.TestCase):
    def test_the_example_configuration_records_without_end_in_pieces_with_retention(self):
        env = environment_file(EXAMPLE)
        self.assertEqual(env["PRIHODNOST"], "-")
        options = env["OPCIJE"].split()
        self.assertIn("--split", options)
        self.assertIn("--keep", options)

    def test_the_example_configuration_gives_a_command_snemko_accepts(self):
        d = workdir()
        dirs = {"state": os.path.join(d, "state"), "runtime": os.path.join(d, "run")}
        # What StateDirectory= and RuntimeDirectory= make before the start.
        os.makedirs(os.path.join(dirs["state"], "snemko", INSTANCE))
        os.makedirs(os.path.join(dirs["runtime"], "snemko"))
        # Tiny budgets, as a second configuration file would set them: the
        # newest chunk, nothing after it.
        chunk = sc.channel(INSTANCE)["length"]
        argv = command_line(dirs, {"PRETEKLOST": str(chunk), "PRIHODNOST": "0"})
        # The unedited example records the instance's own channel.
        self.assertEqual(argv[argv.index("z") + 1], INSTANCE)
        p = subprocess.run(argv, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(p.stdout.startswith(b"program: %s\n" % INSTANCE.encode()), p.stdout)
        # --quiet: no traces.
        self.assertNotIn(b"[HROSC]", p.stderr)
        # The newest chunk, listed, in the day's piece of the state directory.
        recording = os.path.join(dirs["state"], "snemko", INSTANCE)
        days = os.listdir(recording)
        self.assertEqual(len(days), 1, days)
        self.assertRegex(days[0], r"^\d{4}-\d\d-\d\d$")
        piece = os.path.join(recording, days[0])
        names = listed(piece)
        self.assertEqual(len(names), 1, os.listdir(piece))
        self.assertTrue(os.path.isfile(os.path.join(piece, names[0])))
        # The metrics file where a monitoring system finds it.
        with open(os.path.join(dirs["runtime"], "snemko", INSTANCE + ".prom")) as f:
            self.assertIn('snemko_state{channel="%s",state="ended",reason="budget"} 1\n' % INSTANCE, f.read())
        # A restart runs the same command: the recording is taken up again,
        # not refused, and keeps its chunk.
        again = subprocess.run(argv, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(listed(piece)[:1], names)


if __name__ == "__main__":
    unittest.main()
