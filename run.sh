#!/usr/bin/env bash
# Installs what is missing, builds the Release program and starts it with the given options.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/install-deps.sh" >&2
# ccache keeps rebuilds after a pull short; paths are taken relative to the checkout's parent
# so that checkouts side by side share one cache.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$here")}" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$here/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DOKRA_TESTS=OFF -DOKRA_BENCH=OFF "${launcher[@]}" >&2
cmake --build "$here/build/release" --target okra >&2
exec "$here/build/release/okra" "$@"
