"""The options before the mode: each row of the option table, "--", and the
errors. A run without options is covered by test_dispatch."""
import os
import unittest

from harness import API_HOST, HINT, NO_ID, TRACE_ID, WEB_HOST, run, workdir

SELFTEST = "[NAPAKA] main@snemko:652 samotestiranje še ni izdelano!\n".encode()
HINT_890 = b"[INFO] main@snemko:890 kako se uporablja: snemko --help, podrobno: man snemko\n"
OPTION_ERROR = b"[NAPAKA] main@snemko:889 opcija (-/45) ne obstaja!\n" + HINT_890
RETRY = "celo število od 1 do 1000"
JOBS = "celo število od 1 do 16"
METRICS = "pot do datoteke (ne prazna)"
SIZE = "velikost od 1 bajta, celo število in po želji enota K, M ali G (KiB, MiB, GiB)"


def missing(option, accepts):
    return ("[NAPAKA] main@snemko:891 opcija --%s potrebuje vrednost: %s.\n" % (option, accepts)).encode() + HINT_890


def wrong(option, value, accepts):
    return ('[NAPAKA] main@snemko:892 opcija --%s: vrednost "%s" ni %s.\n'
            % (option, value, accepts)).encode() + HINT_890


def unit(option, value, accepts):
    return ('[NAPAKA] main@snemko:893 opcija --%s: neznana enota v "%s"; sprejme %s.\n'
            % (option, value, accepts)).encode() + HINT_890


def flag_value(option, value):
    return ('[NAPAKA] main@snemko:894 opcija --%s ne sprejme vrednosti ("%s").\n'
            % (option, value)).encode() + HINT_890


def after_mode(arg):
    return ('[NAPAKA] main@snemko:895 %s za načinom: opcija sodi pred način, pot z "-" za "--".\n'
            % arg).encode() + HINT_890


# The build's project version, as CMake hands it over.
VERSION = ("snemko %s\nAPI: %s\nspletni arhiv: %s\n"
           % (os.environ["SNEMKO_PROJECT_VERSION"], API_HOST, WEB_HOST)).encode()


class Help(unittest.TestCase):
    def test_help_and_version_go_to_standard_output(self):
        for args in (["-h"], ["--help"], ["-h", "m"], ["-q", "--help"]):
            with self.subTest(args=args):
                status, out, err = run(args)
                self.assertEqual((status, err), (0, b""))
                self.assertTrue(out.startswith(b"Uporaba: snemko [OPCIJA]... NACIN [ARGUMENT]...\n"))
                for needle in (b"--quiet", b"--retry N", b"man snemko", b"PRETEKLOST"):
                    self.assertIn(needle, out)
        for args in (["-V"], ["--version"], ["-V", "z"]):
            with self.subTest(args=args):
                self.assertEqual(run(args), (0, VERSION, b""))


class Quiet(unittest.TestCase):
    def test_quiet_drops_traces_and_keeps_errors(self):
        # The self-test mode's trace goes, its error line stays.
        for args in (["-q", "t"], ["--quiet", "t"], ["-q", "--", "t"]):
            with self.subTest(args=args):
                self.assertEqual(run(args), (0, b"", SELFTEST))
        # The bare show-ID message is no trace.
        self.assertEqual(run(["-q", "t", "0"]), (3, b"", NO_ID))
        self.assertEqual(run(["-q", "x"]),
                         (2, b"", b"[NAPAKA] main@snemko:889 opcija (x/120) ne obstaja!\n"))


class Retry(unittest.TestCase):
    def test_valid_counts_are_taken(self):
        for args in (["--retry", "1"], ["--retry=1000"], ["--retry", "7", "-q"]):
            with self.subTest(args=args):
                status, _, err = run(args + ["t"])
                self.assertEqual(status, 0)
                self.assertTrue(err.endswith(SELFTEST))



class MetricsAndMinFree(unittest.TestCase):
    def test_valid_values_are_taken(self):
        # The self-test mode takes them and writes no metrics file.
        d = workdir()
        for args in (["--metrics", "m.prom"], ["--metrics=m.prom"], ["--min-free", "1"],
                     ["--min-free=1K"], ["--min-free", "5M"], ["--min-free", "1G"],
                     ["--min-free", "17179869183G"], ["--min-free", "18446744073709551615"],
                     ["--metrics", "m.prom", "--min-free", "1G", "-q"]):
            with self.subTest(args=args):
                status, _, err = run(args + ["t"], cwd=d)
                self.assertEqual(status, 0)
                self.assertTrue(err.endswith(SELFTEST))
        self.assertEqual(os.listdir(d), [])



# Each wrong command line, what it says and its status 2. An option that
# does not exist keeps message 889; one that exists is named with what it
# accepts; nothing is requested and no file is made.
ERRORS = [
    (["-x", "t"], OPTION_ERROR),
    (["--nope", "t"], OPTION_ERROR),
    (["-qx", "t"], OPTION_ERROR),
    (["---", "t"], OPTION_ERROR),
    # A missing value: the option is the last argument.
    (["--retry"], missing("retry", RETRY)),
    (["--jobs"], missing("jobs", JOBS)),
    (["--metrics"], missing("metrics", METRICS)),
    (["--min-free"], missing("min-free", SIZE)),
    # No number, or one out of its range.
    (["--retry", "0", "t"], wrong("retry", "0", RETRY)),
    (["--retry", "1001", "t"], wrong("retry", "1001", RETRY)),
    (["--retry=abc", "t"], wrong("retry", "abc", RETRY)),
    (["--retry", "5x", "t"], wrong("retry", "5x", RETRY)),
    (["--retry", "-1", "t"], wrong("retry", "-1", RETRY)),
    (["--retry=", "t"], wrong("retry", "", RETRY)),
    (["--retry", "", "t"], wrong("retry", "", RETRY)),
    (["--retry", "99999999999999999999", "t"], wrong("retry", "99999999999999999999", RETRY)),
    (["--jobs", "17", "t"], wrong("jobs", "17", JOBS)),
    (["--jobs", "0", "t"], wrong("jobs", "0", JOBS)),
    (["--metrics", "", "t"], wrong("metrics", "", METRICS)),
    (["--metrics=", "t"], wrong("metrics", "", METRICS)),
    (["--min-free", "0", "t"], wrong("min-free", "0", SIZE)),
    (["--min-free", "0K", "t"], wrong("min-free", "0K", SIZE)),
    (["--min-free", "-1", "t"], wrong("min-free", "-1", SIZE)),
    (["--min-free", "K", "t"], wrong("min-free", "K", SIZE)),
    (["--min-free", " 1", "t"], wrong("min-free", " 1", SIZE)),
    (["--min-free=", "t"], wrong("min-free", "", SIZE)),
    (["--min-free", "17179869184G", "t"], wrong("min-free", "17179869184G", SIZE)),
    (["--min-free", "18446744073709551616", "t"], wrong("min-free", "18446744073709551616", SIZE)),
    # A wrong unit.
    (["--min-free", "10X", "t"], unit("min-free", "10X", SIZE)),
    (["--min-free", "1T", "t"], unit("min-free", "1T", SIZE)),
    (["--min-free", "1KB", "t"], unit("min-free", "1KB", SIZE)),
    (["--min-free", "1k", "t"], unit("min-free", "1k", SIZE)),
    (["--min-free", "1.5G", "t"], unit("min-free", "1.5G", SIZE)),
    # A flag given a value.
    (["--quiet=1", "t"], flag_value("quiet", "1")),
    (["--help=yes"], flag_value("help", "yes")),
    (["--polite=", "t"], flag_value("polite", "")),
    # An option after the mode is no show, channel, path or budget.
    (["z", "hitri", "--quiet", "0", "2"], after_mode("--quiet")),
    (["z", "-q"], after_mode("-q")),
    (["z", "hitri", "kanal", "0", "2", "--retry=3"], after_mode("--retry=3")),
    (["o", "89614963", "--quiet"], after_mode("--quiet")),
    (["m", "--retry", "3"], after_mode("--retry")),
    (["t", "1", "-x"], after_mode("-x")),
]


class Errors(unittest.TestCase):
    def test_each_wrong_command_line_gets_its_message(self):
        for args, err in ERRORS:
            with self.subTest(args=args):
                d = workdir()
                self.assertEqual(run(args, cwd=d), (2, b"", err))
                self.assertEqual(os.listdir(d), [])

    def test_after_the_mode_a_double_dash_lets_a_dash_through(self):
        # "--" goes, and what follows it is the mode's argument as it stands:
        # here the show ID of the self-test, which "-x" does not give.
        self.assertEqual(run(["-q", "t", "--", "-x"]), (3, b"", NO_ID))
        self.assertEqual(run(["-q", "t", "--", "7"]), (0, b"", SELFTEST))
        self.assertEqual(run(["-q", "t", "7", "--", "--quiet"]), (0, b"", SELFTEST))


class EndOfOptions(unittest.TestCase):
    def test_double_dash_ends_the_options(self):
        # After "--" an argument that begins with "-" is the mode (and selects none).
        self.assertEqual(run(["--", "-h"]),
                         (2, b"", b"[NAPAKA] main@snemko:889 opcija (-/45) ne obstaja!\n"))
        self.assertEqual(run(["--", "t"]), (0, b"", TRACE_ID + SELFTEST))

    def test_a_lone_dash_is_the_mode(self):
        self.assertEqual(run(["-"]), (2, b"", b"[NAPAKA] main@snemko:889 opcija (-/45) ne obstaja!\n"))

    def test_options_without_a_mode_give_the_hint(self):
        for args in (["-q"], ["--"], ["--retry", "3"]):
            with self.subTest(args=args):
                self.assertEqual(run(args), (1, b"", HINT))

    def test_arguments_after_the_mode_are_no_options(self):
        # "-5" is the show ID, not an option.
        self.assertEqual(run(["t", "-5"]), (0, b"", TRACE_ID + SELFTEST))


if __name__ == "__main__":
    unittest.main()
