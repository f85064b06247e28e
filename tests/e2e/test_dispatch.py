"""The command line: the argument check, the mode byte and the show ID."""
import os
import unittest

from harness import run, workdir

HINT = b"preberi README.md pred uporabo programa, saj vsebuje navodila in ostalo.\n"
TRACE_ID = "[HROSC] main@snemko:634 Ta način potrebuje ID oddaje, sedaj ga nastavljam.\n".encode()
NO_ID = b"IDja oddaje ni uspelo dobiti. preverite vnos.\n"
SELFTEST = "[NAPAKA] main@snemko:652 samotestiranje še ni izdelano!\n".encode()
NO_DIRECTORY = b"[NAPAKA] main@snemko:791 med iskanjem direktorija: Not a directory\n"


def no_mode(byte_text, code):
    return b"[NAPAKA] main@snemko:889 opcija (" + byte_text + b"/" + str(code).encode() + b") ne obstaja!\n"


class ArgumentCheck(unittest.TestCase):
    def test_no_argument_gives_the_hint_alone(self):
        status, out, err = run([])
        self.assertEqual((status, out, err), (1, b"", HINT))
        self.assertEqual(len(HINT), 73)


class ModeByte(unittest.TestCase):
    def test_show_modes_run_the_id_step(self):
        # With the ID 0 the step ends the run before any request is made.
        for mode in ["m", "M", "o", "O", "p", "P", "s", "S", "t", "T", "meta", "sličica"]:
            with self.subTest(mode=mode):
                self.assertEqual(run([mode, "0"]), (3, b"", TRACE_ID + NO_ID))

    def test_live_modes_skip_the_id_step(self):
        # A directory path that names a file ends the live mode before it
        # asks the network anything: its one message, no trace 634.
        d = workdir()
        blocker = os.path.join(d, "file")
        open(blocker, "w").close()
        for mode in ["z", "Z", "živo", "Živo", "šport", "Šport"]:
            with self.subTest(mode=mode):
                self.assertEqual(run([mode, "slo1", blocker]),
                                 (5, b"", NO_DIRECTORY + b"[NAPAKA] main@snemko:788 direktorij snemanja: %s\n"
                                  % blocker.encode()))

    def test_bytes_that_select_no_mode(self):
        cases = [
            (b"x", b"x", 120),
            (b"xyz", b"x", 120),
            ("čas".encode(), b"\xc4", 2**32 - 60),
            (b"", b"\x00", 0),
            (b"1", b"1", 49),
        ]
        for arg, shown, code in cases:
            with self.subTest(arg=arg):
                self.assertEqual(run([arg, "0"]), (2, b"", no_mode(shown, code)))


class ShowId(unittest.TestCase):
    def test_ids_read_from_argument_2(self):
        # The self-test mode reads the ID and does nothing else with it.
        ok = (0, b"", TRACE_ID + SELFTEST)
        bad = (3, b"", TRACE_ID + NO_ID)
        cases = [
            ([], ok),
            (["89614963"], ok),
            (["https://host/arhiv/oddaja/89614963"], ok),
            (["https://host/arhiv/oddaja/89614963?x=1&y=2"], ok),
            (["https://host/arhiv/oddaja/"], bad),
            (["12/abc"], bad),
            (["abc"], bad),
            (["0"], bad),
            (["-5"], ok),
            (["  +7"], ok),
            (["2147483647"], ok),
            (["2147483648"], bad),
            (["-2147483649"], bad),
            (["99999999999999999999"], bad),
        ]
        for extra, expected in cases:
            with self.subTest(args=extra):
                self.assertEqual(run(["t"] + extra), expected)


if __name__ == "__main__":
    unittest.main()
