#!/usr/bin/env bash
# Installs what is missing, builds the test configuration under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole suite through ctest.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/install-deps.sh"
# Includes that climb the layer order fail here, before anything is built.
python3 "$here/tools/check_layers.py"
# So do headers that include each other and drive units that use each other.
python3 "$here/tools/check_include_cycles.py"
# ccache keeps rebuilds after a pull short; paths are taken relative to the checkout's parent
# so that checkouts side by side share one cache.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$here")}" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
build="$here/build/test"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOKRA_SANITIZE=ON "${launcher[@]}"
# Builds and tests hold back while the machine is loaded (several checkouts may build at once).
load_cap="$(nproc)"
cmake --build "$build" -- -l "$load_cap"
# Fuzz targets need clang's libFuzzer runtime: a separate build, run briefly by ctest.
fuzz="$here/build/fuzz"
if command -v clang++ >/dev/null 2>&1; then
  CXX=clang++ CC=clang cmake -S "$here" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOKRA_TESTS=OFF -DOKRA_BENCH=OFF "${launcher[@]}" >/dev/null
  cmake --build "$fuzz" -- -l "$load_cap"
fi
cd "$build"
jobs="$(nproc)"
# The results also go to a JUnit file: from it the tests skipped for want of ROM images or
# fixtures are counted, which ctest's summary counts as passed.
junit="$build/Testing/junit.xml"
rm -f "$junit"
status=0
if command -v xvfb-run >/dev/null 2>&1; then
  xvfb-run -a ctest --output-on-failure -j "$jobs" --test-load "$load_cap" --output-junit "$junit" "$@" || status=$?
else
  ctest --output-on-failure -j "$jobs" --test-load "$load_cap" --output-junit "$junit" "$@" || status=$?
fi
shared="$(sed -n 's/^OKRA_SHARED_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")"
python3 "$here/tools/shared_input_skips.py" "$junit" "$shared" || { [ "$status" -ne 0 ] || status=1; }
exit "$status"
