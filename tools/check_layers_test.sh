#!/bin/sh
# The layer check passes on the tree, fails on a planted climbing include and on a listed
# exception that no longer climbs.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
python3 "$here/check_layers.py" >/dev/null || {
  echo "the tree itself fails the layer check:"
  python3 "$here/check_layers.py"
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/../src" "$work/src"
printf '#include "app/machine.hpp"\n' >>"$work/src/core/alarm.cpp"
if python3 "$here/check_layers.py" "$work/src" "$here/layer_exceptions.txt" >"$work/out"; then
  echo "the planted include of app/machine.hpp in core/alarm.cpp passed the check"
  exit 1
fi
grep -q "^core/alarm.cpp:[0-9]*: core includes app: app/machine.hpp" "$work/out" || {
  cat "$work/out"
  exit 1
}
cp "$here/layer_exceptions.txt" "$work/exceptions"
printf 'src/core/clkguard.cpp  planted\n' >>"$work/exceptions"
if python3 "$here/check_layers.py" "$here/../src" "$work/exceptions" >"$work/out2"; then
  echo "a stale exception passed the check"
  exit 1
fi
grep -q "core/clkguard.cpp: listed in layer_exceptions.txt but no longer climbs" "$work/out2"
