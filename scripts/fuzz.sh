#!/usr/bin/env bash
# Runs one fuzzer for a while on a scratch copy of its seed corpus and prints
# how many inputs it executed. Exits non-zero when the fuzzer found a crash,
# a leak or undefined behaviour.
#   scripts/fuzz.sh <build dir configured with PALAVERO_FUZZ=ON> <seconds> [fuzzer]
# The fuzzer is fuzz_stream (the default), fuzz_markup, fuzz_vcard or
# fuzz_version_reply; its seeds are in fuzz/corpus/<name without fuzz_>.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build directory}
seconds=${2:-60}
name=${3:-fuzz_stream}
fuzzer="$build/fuzz/$name"
[ -x "$fuzzer" ] || fuzzer="$top/$build/fuzz/$name"
[ -x "$fuzzer" ] || { echo "no fuzzer at $build/fuzz/$name" >&2; exit 2; }

work="$top/fuzz/corpus-work/${name#fuzz_}"
mkdir -p "$work/corpus" "$work/artifacts"
cp -n "$top/fuzz/corpus/${name#fuzz_}"/* "$work/corpus/"
log="$work/fuzz.log"

status=0
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$fuzzer" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1 || status=$?

runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
echo "$name: ${runs:-0} executions in ${seconds} s"
if [ "$status" -ne 0 ]; then
  echo "$name failed (exit $status); the end of its log:" >&2
  tail -n 60 "$log" >&2
  exit "$status"
fi
