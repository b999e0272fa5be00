#!/bin/sh
# Builds the libFuzzer harnesses of tests/fuzz with clang (in build-fuzz/)
# and runs each one for SECONDS on its committed seeds plus what earlier runs
# found (build-fuzz/corpus/<name>/). Inputs that crash, hang or break a
# harness's invariant are kept in build-fuzz/findings/<name>/; the run then
# fails. Usage: tools/scripts/fuzz.sh SECONDS [name ...]
set -eu
cd "$(dirname "$0")/../.."

seconds=${1:-10}
[ $# -gt 0 ] && shift
build=${FUZZBUILD:-build-fuzz}
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S . -B "$build" -DORLIX_FUZZ=ON -DORLIX_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

names=$*
if [ -z "$names" ]; then
  names=$(ls tests/fuzz/fuzz_*.cpp | sed 's|.*/fuzz_||; s|\.cpp$||')
fi

findings=0
for name in $names; do
  corpus="$build/corpus/$name"
  found="$build/findings/$name"
  log="$build/fuzz-$name.log"
  mkdir -p "$corpus" "$found"
  if "$build/tests/fuzz/fuzz_$name" "$corpus" "tests/fuzz/corpus/$name" \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$found/" -print_final_stats=1 >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(sed -n 's/.*DONE *cov: \([0-9]*\) ft: \([0-9]*\).*/\1 edges, \2 features/p' "$log" | tail -n 1)
    echo "fuzz_$name: ${runs:-?} inputs, ${cov:-coverage not reported}, no finding"
  else
    findings=$((findings + 1))
    echo "fuzz_$name: FINDING — inputs in $found, log $log"
    grep -E 'ERROR|invariant broken|runtime error|SUMMARY' "$log" | head -n 5
  fi
done
[ "$findings" -eq 0 ]
