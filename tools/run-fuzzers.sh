#!/usr/bin/env bash
# Builds the fuzz targets with the fuzz preset (clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs them side by side for a given time,
# each starting from a seed corpus made of fuzz/corpus, examples/small and every
# case directory (city.fgrid with city.fflow) under tests/.
#
# usage: tools/run-fuzzers.sh [SECONDS [TARGET...]]
#   SECONDS  how long each fuzzer runs, default 60
#   TARGET   readers_fuzzer, conversion_fuzzer and/or differential_fuzzer,
#            default all three
#
# A seed is a case as the fuzzers take it: the grid, '|', the flow. The corpus
# each fuzzer grows stays in build/fuzz/corpus/TARGET for the next run; its log
# is build/fuzz/logs/TARGET.log. Findings (crash-*, leak-*, timeout-*, oom-*)
# land in build/fuzz/findings/; the exit status is 1 when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(readers_fuzzer conversion_fuzzer differential_fuzzer)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds" "$build/findings" "$build/logs"
cp fuzz/corpus/* "$seeds/"
# Every committed case directory becomes one seed, named after its path.
while IFS= read -r grid; do
  dir=$(dirname "$grid")
  [ -f "$dir/city.fflow" ] || continue
  { cat "$grid"; printf '|'; cat "$dir/city.fflow"; } >"$seeds/case-$(echo "$dir" | tr '/' '-')"
done < <(find examples tests -name city.fgrid | sort)

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# Every input frees a 4 MB read buffer and 1 MB write buffers; a quarantine of
# 16 MB still holds the frees of the last inputs, for use-after-free reports,
# and the fuzzers run about half again as fast as with the default 256 MB.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
# An input that runs 30 seconds is reported as a hang. The slowest so far, an
# amplified case whose tetrahedra all share their corners, takes 8 seconds
# under the fuzzers' instrumentation. Below that limit a slow input is no
# finding: on a shared machine a stall made an input of 0.6 s take 16.
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  "$build/fuzz/$target" "$build/corpus/$target" "$seeds" \
    -max_total_time="$seconds" -timeout=30 -report_slow_units=30 -rss_limit_mb=2048 -max_len=32768 \
    -dict=fuzz/case.dict -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target-" >"$build/logs/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    status=1
    echo "$target: FINDING (log: $build/logs/$target.log)"
    grep -E 'fuzz check failed|ERROR: |runtime error|SUMMARY' "$build/logs/$target.log" | head -5 || true
  fi
  # The final coverage line and the run's totals.
  echo "$target: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$build/logs/$target.log" | tail -1)"
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$build/logs/$target.log" |
    sed "s/^/$target: /" || true
done
if compgen -G "$build/findings/*" >/dev/null; then
  echo "findings:"
  ls -1 "$build/findings"
  status=1
fi
exit $status
