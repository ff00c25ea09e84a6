#!/bin/sh
# The symbol check passes on the layer libraries given and fails on a planted pair: a lower
# library using a name only a higher one defines.
# Usage: check_layer_symbols_test.sh <C compiler> <layer>=<static library> ...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cc=$1
shift
python3 "$here/check_layer_symbols.py" "$@" || {
  echo "the layer libraries themselves fail the symbol check"
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The lower layer: one object uses a name of its own layer, one a name of the C library
# and one the climbing name.
printf 'int lower_own(void) { return 1; }\n' >"$work/own.c"
printf 'int puts(const char *); int lower_say(void) { return puts("x"); }\n' >"$work/say.c"
printf 'int lower_own(void); int climbing_name(void);\nint lower_call(void) { return lower_own() + climbing_name(); }\n' >"$work/call.c"
printf 'int climbing_name(void) { return 2; }\n' >"$work/upper.c"
for f in own say call upper; do "$cc" -c -o "$work/$f.o" "$work/$f.c"; done
ar rc "$work/liblower.a" "$work/own.o" "$work/say.o" "$work/call.o"
ar rc "$work/libupper.a" "$work/upper.o"
if python3 "$here/check_layer_symbols.py" lower="$work/liblower.a" upper="$work/libupper.a" \
    >"$work/out"; then
  echo "the planted use of climbing_name in the lower layer passed the check"
  exit 1
fi
[ "$(cat "$work/out")" = "lower uses climbing_name, defined only in upper" ] || {
  cat "$work/out"
  exit 1
}
# The same objects the right way round pass.
python3 "$here/check_layer_symbols.py" lower="$work/libupper.a" upper="$work/liblower.a"
