#!/usr/bin/env bash
# Installs what is missing, builds the Release program and starts it with the given options.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/install-deps.sh" >&2
cmake -S "$here" -B "$here/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DOKRA_TESTS=OFF -DOKRA_BENCH=OFF >&2
cmake --build "$here/build/release" --target okra >&2
exec "$here/build/release/okra" "$@"
