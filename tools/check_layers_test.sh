#!/bin/sh
# The layer check passes on the tree and fails on a planted climbing include.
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
if python3 "$here/check_layers.py" "$work/src" >"$work/out"; then
  echo "the planted include of app/machine.hpp in core/alarm.cpp passed the check"
  exit 1
fi
grep -q "^core/alarm.cpp:[0-9]*: core includes app: app/machine.hpp" "$work/out" || {
  cat "$work/out"
  exit 1
}
