#!/bin/sh
# The count of tests skipped for want of ROM images or fixtures, read from a ctest JUnit
# file: only skips with the mark count, the line names the directory, and CI fails the run.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

# The mark the script looks for is the one the test programs print.
mark=$(sed -n 's/^#define OKRA_SHARED_INPUT_MISSING "\(.*\)"$/\1/p' "$here/../tests/support/test_support.hpp")
[ -n "$mark" ] || fail "no OKRA_SHARED_INPUT_MISSING in tests/support/test_support.hpp"
grep -qF "MARK = \"$mark\"" "$here/shared_input_skips.py" || fail "the script's mark differs from \"$mark\""

# One test case as ctest writes it: name, status, whether skipped, output.
case_xml() {
  printf '\t<testcase name="%s" classname="%s" time="0.01" status="%s">\n' "$1" "$1" "$2"
  [ "$3" = skipped ] && printf '\t\t<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>\n'
  printf '\t\t<system-out>[ RUN      ] %s\n%s\n</system-out>\n\t</testcase>\n' "$1" "$4"
}
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="(empty)" tests="5" skipped="3">\n'
  case_xml MainCpu.Dormann notrun skipped "/x/tests/c64/maincpu_test.cpp:176: Skipped
${mark}/nowhere/fixtures/6502/6502_functional_test.bin"
  case_xml Machine.Boots notrun skipped "${mark}/nowhere/roms/C64/kernal"
  case_xml Util.Unreadable notrun skipped "root reads every file"
  case_xml Log.Mentions run passed "a message that quotes ${mark}x"
  case_xml Tape.Fails failed failed "${mark}y"
  printf '</testsuite>\n'
} >"$work/skips.xml"
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="(empty)" tests="1">\n'
  case_xml Util.Unreadable notrun skipped "root reads every file"
  printf '</testsuite>\n'
} >"$work/none.xml"

out=$(env -u CI python3 "$here/shared_input_skips.py" "$work/skips.xml" "$work/shared") || fail "failed without CI: $out"
[ "$out" = "2 tests were skipped for want of ROM images or fixtures, looked for in $work/shared, which does not exist (roms/ and fixtures/ below it; see roms/README.md there)." ] ||
  fail "unexpected line: $out"
mkdir "$work/shared"
if out=$(CI=true python3 "$here/shared_input_skips.py" "$work/skips.xml" "$work/shared/."); then
  fail "passed with CI set: $out"
fi
printf '%s\n' "$out" | grep -qxF "2 tests were skipped for want of ROM images or fixtures, looked for in $work/shared (roms/ and fixtures/ below it; see roms/README.md there)." ||
  fail "unexpected lines: $out"
printf '%s\n' "$out" | grep -qxF "CI is set: a run without them fails." || fail "no CI line: $out"

# Nothing skipped for want of them, or no results at all: silent, and CI passes.
out=$(CI=true python3 "$here/shared_input_skips.py" "$work/none.xml" "$work/shared") || fail "failed: $out"
[ -z "$out" ] || fail "unexpected output: $out"
out=$(CI=true python3 "$here/shared_input_skips.py" "$work/absent.xml" "$work/shared") || fail "failed: $out"
[ -z "$out" ] || fail "unexpected output: $out"
