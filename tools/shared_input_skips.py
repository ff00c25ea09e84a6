#!/usr/bin/env python3
"""Counts the tests of a ctest run that were skipped for want of a ROM image or fixture.

Usage: shared_input_skips.py <ctest JUnit file> <shared inputs directory>

A test skipped that way says so with the mark of tests/support/test_support.hpp
(OKRA_SHARED_INPUT_MISSING); tests skipped for other reasons (a missing tool, running as
root) do not count. When any test was skipped for want of them, one line says how many and
where they were looked for; with the environment variable CI set that fails the run
(exit status 1), since a run that cannot boot the machine proves little.
"""
import os
import sys
import xml.etree.ElementTree as ET

MARK = "missing ROM image or fixture: "


def count_skips(junit_path):
    root = ET.parse(junit_path).getroot()
    count = 0
    for case in root.iter("testcase"):
        if case.get("status") != "notrun" or case.find("skipped") is None:
            continue
        out = case.find("system-out")
        if out is not None and out.text and MARK in out.text:
            count += 1
    return count


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    junit_path, shared = argv[1], argv[2]
    if not os.path.exists(junit_path):
        return 0
    count = count_skips(junit_path)
    if count == 0:
        return 0
    shared = os.path.realpath(shared)
    where = shared if os.path.isdir(shared) else shared + ", which does not exist"
    noun = "test was" if count == 1 else "tests were"
    print(f"{count} {noun} skipped for want of ROM images or fixtures, looked for in {where}"
          " (roms/ and fixtures/ below it; see roms/README.md there).")
    if os.environ.get("CI"):
        print("CI is set: a run without them fails.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
