#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz/ (or $KWART_FUZZ_BUILD_DIR) and runs one target, or all of them side by
# side, for SECONDS each. WORKERS > 1 runs that many fuzzing processes per target, side by
# side on one corpus.
# Fails when a target finds a crash, a leak, a time-out or undefined behaviour; the input
# that did it is kept in the build's artifacts/ folder and the report in logs/.
#
# Usage: scripts/fuzz.sh TARGET|all SECONDS [WORKERS]
#   TARGET is a name of fuzz/corpus/ (plot_analysis, ini_file, ...).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
if (($# < 2)); then
  echo "usage: $0 TARGET|all SECONDS [WORKERS]" >&2
  exit 2
fi
which_target="$1"
seconds="$2"
workers="${3:-1}"
build="${KWART_FUZZ_BUILD_DIR:-$here/build-fuzz}"

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKWART_FUZZ=ON -DKWART_WITH_QT=OFF -DKWART_BUILD_TESTS=OFF -DKWART_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target kwart_fuzz

targets=()
if [ "$which_target" = all ]; then
  for program in "$build"/fuzz/fuzz_*; do
    [ -x "$program" ] && targets+=("${program##*/fuzz_}")
  done
else
  targets=("$which_target")
fi

mkdir -p "$build/logs" "$build/artifacts"
# The targets write their files into a directory of their own; in memory they run faster.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

# One process per target and worker; the workers of a target share its corpus.
names=()
logs=()
pids=()
for target in "${targets[@]}"; do
  program="$build/fuzz/fuzz_$target"
  seeds="$here/fuzz/corpus/$target"
  if [ ! -x "$program" ] || [ ! -d "$seeds" ]; then
    echo "unknown fuzz target: $target (needs fuzz_$target and fuzz/corpus/$target)" >&2
    exit 2
  fi
  # New inputs go to the build's own corpus; the seeds in the repository stay as they are.
  mkdir -p "$build/corpus/$target"
  for ((w = 1; w <= workers; ++w)); do
    log="$build/logs/$target.log"
    ((workers == 1)) || log="$build/logs/$target.$w.log"
    "$program" "$build/corpus/$target" "$seeds" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      >"$log" 2>&1 &
    names+=("$target")
    logs+=("$log")
    pids+=($!)
  done
done

declare -A runs failures
for i in "${!pids[@]}"; do
  target="${names[$i]}"
  log="${logs[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  count="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' ||
    grep -Eo '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)"
  runs[$target]=$((${runs[$target]:-0} + ${count:-0}))
  failures[$target]=${failures[$target]:-0}
  if ((status != 0)); then
    failures[$target]=$((${failures[$target]} + 1))
    echo "fuzz $target: FAILED (exit $status); report in $log" >&2
    tail -n 60 "$log" >&2
  fi
done

failed=0
for target in "${targets[@]}"; do
  echo "fuzz $target: ${runs[$target]} executions, ${failures[$target]} crashes"
  ((failures[$target] == 0)) || failed=1
done
exit "$failed"
