#!/bin/sh
# The records check passes on the tree and fails on a planted record without a row, a
# row whose absent form is gone, and an absent form named as no record.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
python3 "$here/check_records.py" >/dev/null || {
  echo "the tree itself fails the records check:"
  python3 "$here/check_records.py"
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/../src" "$work/src"
cp "$here/../DEVELOPERS.md" "$work/DEVELOPERS.md"
plant=$(cd "$work" && find src -name alarm.hpp | head -n 1)
deck=$(cd "$work" && find src -name datasette.hpp | head -n 1)
cat >>"$work/$plant" <<'PLANT'
struct planted_hooks_t {
  void (*poke)(int value);
};
extern planted_hooks_t planted_hooks;
extern const planted_hooks_t planted_other_none;
PLANT
sed -i '/^extern const tape_ui_hooks_t tape_ui_hooks_absent;$/d' "$work/$deck"
if python3 "$here/check_records.py" "$work" >"$work/out"; then
  echo "the planted record and absent forms passed the check"
  exit 1
fi
for want in "$plant: record planted_hooks has no row in DEVELOPERS.md" \
  "$plant: planted_other_none is named as an absent form but no record planted_other is declared" \
  "DEVELOPERS.md: record tape_ui_hooks has absent form none, the row says tape_ui_hooks_absent"; do
  grep -qxF "$want" "$work/out" || {
    echo "missing: $want"
    cat "$work/out"
    exit 1
  }
done
