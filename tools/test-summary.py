#!/usr/bin/env python3
"""Counts test cases over one meson test run and prints 'N passed, N failed'.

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


def main():
    testlog, results = sys.argv[1], sys.argv[2]
    passed = failed = 0
    failed_names = []
    with open(testlog) as f:
        entries = [json.loads(line) for line in f if line.strip()]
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
    if failed_names:
        print("failed tests: " + ", ".join(failed_names))
    print(f"{passed} passed, {failed} failed")


if __name__ == "__main__":
    main()
