#!/bin/sh
# run_fuzzer.sh <fuzzer> <seed corpus dir> <work dir> <seconds>
# Runs a libFuzzer binary for a few seconds over its seeds; exit 77 (skipped) when the
# fuzzer was not built. New inputs and crash files go to the work directory, never to
# the seeds in the source tree.
set -eu
fuzzer=$1 seeds=$2 work=$3 seconds=$4
if [ ! -x "$fuzzer" ]; then
  echo "fuzzer not built: $fuzzer"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/corpus"
if [ -d "$seeds" ]; then set -- "$seeds"; else set --; fi
# A fixed seed: the suite tries the same inputs on every run, so a failure repeats.
# libFuzzer's own exit code for a crash is 77, which ctest would count as "skipped".
exec "$fuzzer" -seed=1 -error_exitcode=1 -timeout_exitcode=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/" "$work/corpus" "$@"
