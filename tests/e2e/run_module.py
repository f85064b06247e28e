"""Runs one end-to-end test module as ctest's entry for it, and ends with
one line per case that failed, naming it whole, after a line that counts
them ("run_module: 3 failed in test_live:"):

    FAIL: test_live.Budgets.test_zero_budgets_download_nothing
    ERROR: test_jobs.Memory.test_sixteen_jobs_stay_under_4_mib
    FAIL: test_live.Interruption.test_signal_in_the_middle_of_a_chunk (signal=2)

so that a failure in ctest's output names the case and not only the file.
A module stays one ctest entry because several start all their slow runs at
once when they begin (harness.Parallel in setUpModule); one process per case
would start them all again for each case.

    python3 run_module.py MODULE [CLASS[.TEST]]...

With names after the module, only those cases run (the same runs the module
starts for all of them still start). Exit status 0 when every case passed,
1 otherwise.
"""
import os
import sys
import unittest


def case_name(test):
    """module.Class.test, with a subtest's parameters after it; a failure
    outside any case (setUpModule, setUpClass) is named as unittest names
    it."""
    if isinstance(test, unittest.case._SubTest):
        return "%s %s" % (test.test_case.id(), test._subDescription())
    return test.id()


def main(argv):
    # As python3 -m unittest does: the modules are found in the working
    # directory (ctest's is tests/e2e).
    sys.path.insert(0, os.getcwd())
    module = argv[1]
    loader = unittest.TestLoader()
    if len(argv) > 2:
        suite = loader.loadTestsFromNames(["%s.%s" % (module, n) for n in argv[2:]])
    else:
        suite = loader.loadTestsFromName(module)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stderr).run(suite)
    sys.stderr.flush()
    named = ([("FAIL", t) for t, _ in result.failures] + [("ERROR", t) for t, _ in result.errors]
             + [("UNEXPECTED SUCCESS", t) for t in result.unexpectedSuccesses])
    if named:
        print("run_module: %d failed in %s:" % (len(named), module), file=sys.stderr)
    for kind, test in named:
        print("%s: %s" % (kind, case_name(test)), file=sys.stderr)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
