#!/bin/sh
# Comments say why the code is as it is in the program's own terms: none points at the
# documents it was written from (a section number, a step of a list, "as specified").
# Lists the offending lines and fails when there are any.
root="${1:-$(dirname "$0")/..}"
if grep -rnE '(//|/\*).*(as specified|\b[Ss]tep [0-9]+|\bPart [0-9]+\.[0-9]+|\bspec(ification|ified)?\b)' \
    "$root/src" "$root/fuzz" "$root/bench"; then
  exit 1
fi
exit 0
