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
printf '#include "app/machine.hpp"\n' >>"$work/src/2_core/core/alarm.cpp"
if python3 "$here/check_layers.py" "$work/src" >"$work/out"; then
  echo "the planted include of app/machine.hpp in core/alarm.cpp passed the check"
  exit 1
fi
grep -q "^2_core/core/alarm.cpp:[0-9]*: core includes app: app/machine.hpp" "$work/out" || {
  cat "$work/out"
  exit 1
}
# A folder outside the numbered layers, or a module name two layers share, is refused too.
rm -rf "$work/src" && cp -r "$here/../src" "$work/src"
mkdir -p "$work/src/extra" "$work/src/8_app/core"
if python3 "$here/check_layers.py" "$work/src" >"$work/out"; then
  echo "a folder outside the layers and a second core/ module passed the check"
  exit 1
fi
grep -q "^extra: belongs to no layer" "$work/out" && grep -q "^8_app/core: module name also in core" "$work/out" || {
  cat "$work/out"
  exit 1
}
