#!/bin/sh
# The include cycle check passes on the tree and fails on a planted header cycle, a planted
# cycle of drive units and a known cycle that is no longer there.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
python3 "$here/check_include_cycles.py" >/dev/null || {
  echo "the tree itself fails the include cycle check:"
  python3 "$here/check_include_cycles.py"
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# expect_failure <case> <pattern>: the check fails on $work/src with a line matching pattern.
expect_failure() {
  if python3 "$work/check.py" "$work/src" >"$work/out" 2>&1; then
    echo "$1 passed the check"
    exit 1
  fi
  grep -q "$2" "$work/out" || {
    echo "$1: no line matching '$2' in:"
    cat "$work/out"
    exit 1
  }
}

fresh() {
  rm -rf "$work/src"
  cp -r "$here/../src" "$work/src"
  cp "$here/check_include_cycles.py" "$work/check.py"
}

fresh
family=$(find "$work/src" -path '*/drive/drive_family.hpp')
list=$(find "$work/src" -path '*/drive/c64drive.hpp')
printf '#include "drive/c64drive.hpp"\n' >>"$family"
printf '#include "drive/drive_family.hpp"\n' >>"$list"
expect_failure "a header cycle of drive_family.hpp and c64drive.hpp" "^headers include each other: .*drive/c64drive.hpp -> .*drive/drive_family.hpp"

fresh
printf '#include "drive/drive.hpp"\n' >>"$(find "$work/src" -path '*/drive/drive_unit.cpp')"
expect_failure "drive_unit.cpp including drive.hpp" "^units use each other: .*drive/drive uses drive/drive_unit.*drive/drive_unit uses drive/drive"

fresh
sed -i 's|^KNOWN_CYCLES = \[|KNOWN_CYCLES = [\n    ("drive/rotation", "drive/drivecpu", "planted"),|' "$work/check.py"
expect_failure "a known cycle of drive/rotation" "^drive/rotation using drive/drivecpu closes no cycle any more"
