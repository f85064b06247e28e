"""The options before the mode: each row of the option table, "--", and the
errors. A run without options is covered by test_dispatch."""
import os
import unittest

from harness import API_HOST, HINT, NO_ID, TRACE_ID, WEB_HOST, run, workdir

SELFTEST = "[NAPAKA] main@snemko:652 samotestiranje še ni izdelano!\n".encode()
OPTION_ERROR = (b"[NAPAKA] main@snemko:889 opcija (-/45) ne obstaja!\n"
                b"[INFO] main@snemko:890 kako se uporablja: snemko --help\n")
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

    def test_counts_outside_the_range_or_no_number_are_errors(self):
        for args in (["--retry", "0"], ["--retry", "1001"], ["--retry=abc"], ["--retry", "5x"],
                     ["--retry", "-1"], ["--retry="], ["--retry"], ["--retry", ""]):
            with self.subTest(args=args):
                self.assertEqual(run(args + ["t"] if args != ["--retry"] else args),
                                 (2, b"", OPTION_ERROR))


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

    def test_sizes_and_paths_out_of_form_are_errors(self):
        for args in (["--min-free", "0"], ["--min-free", "0K"], ["--min-free", "1T"],
                     ["--min-free", "1KB"], ["--min-free", "1k"], ["--min-free", "-1"],
                     ["--min-free", "K"], ["--min-free", " 1"], ["--min-free", "1.5G"],
                     ["--min-free", "17179869184G"], ["--min-free", "18446744073709551616"],
                     ["--min-free="], ["--metrics", ""], ["--metrics="]):
            with self.subTest(args=args):
                self.assertEqual(run(args + ["t"]), (2, b"", OPTION_ERROR))
        for args in (["--metrics"], ["--min-free"]):
            with self.subTest(args=args):
                self.assertEqual(run(args), (2, b"", OPTION_ERROR))


class Errors(unittest.TestCase):
    def test_unknown_options(self):
        for args in (["-x", "t"], ["--nope", "t"], ["-qx", "t"], ["--quiet=1", "t"], ["---", "t"],
                     ["--help=yes"]):
            with self.subTest(args=args):
                self.assertEqual(run(args), (2, b"", OPTION_ERROR))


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
