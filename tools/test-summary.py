#!/usr/bin/env python3
"""Counts test cases over meson test runs and prints 'N passed, N failed'.

    test-summary.py TESTLOG RESULTS [TESTLOG RESULTS ...]

One pair for each run (the Linux suite, the Windows suite under Wine); a run whose log is
missing (its build failed) counts as one failed case.

A GoogleTest program contributes its individual cases (from the JSON report its
sandbox wrapper asked it to write); any other test, or a test program that died
before writing its report, counts as one case with meson's verdict.
"""
import json
import os
import sys


def gtest_counts(path):
    """The cases of one report, or None when the report is unreadable (a program killed while
    writing it, or a full disk, leaves it empty or cut short)."""
    try:
        with open(path) as f:
            report = json.load(f)
    except (OSError, ValueError):
        return None
    passed = failed = 0
    for suite in report.get("testsuites", []):
        for case in suite.get("testsuite", []):
            if case.get("result") == "SKIPPED" or case.get("status") == "NOTRUN":
                continue
            if case.get("failures"):
                failed += 1
            else:
                passed += 1
    return passed, failed


def count_run(testlog, results, failed_names):
    """(passed, failed) of one meson test run."""
    passed = failed = 0
    try:
        with open(testlog) as f:
            entries = [json.loads(line) for line in f if line.strip()]
    except OSError:
        failed_names.append(testlog + " (no test log: the build or the run failed)")
        return 0, 1
    for entry in entries:
        name = entry["name"].split(" / ")[-1]
        verdict = entry.get("result")
        if verdict == "SKIP":
            continue
        report = os.path.join(results, name + ".json")
        counts = gtest_counts(report) if os.path.exists(report) else None
        if counts is not None:
            p, fl = counts
            if verdict != "OK" and fl == 0:
                fl = 1  # the program failed outside any single case (crash at exit, time-out)
            passed += p
            failed += fl
        elif verdict == "OK":
            passed += 1
        else:
            failed += 1
        if verdict != "OK":
            failed_names.append(name)
    return passed, failed


def main():
    pairs = sys.argv[1:]
    if not pairs or len(pairs) % 2:
        sys.exit("usage: test-summary.py TESTLOG RESULTS [TESTLOG RESULTS ...]")
    passed = failed = 0
    failed_names = []
    for testlog, results in zip(pairs[0::2], pairs[1::2]):
        p, fl = count_run(testlog, results, failed_names)
        passed += p
        failed += fl
    if failed_names:
        print("failed tests: " + ", ".join(failed_names))
    print(f"{passed} passed, {failed} failed")


if __name__ == "__main__":
    main()
