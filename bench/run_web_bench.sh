#!/usr/bin/env bash
# Requests per second and 99th-percentile latency of kwartweb's /api/queue on a 10,000-entry
# queue over loopback, against the same JSON served as a static file by the same library
# (median of paired runs).
#
#   bench/run_web_bench.sh [BUILD_DIR]      KWART_BENCH_ENTRIES, _REQUESTS, _PAIRS
set -euo pipefail
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-${KWART_BUILD_DIR:-$source_dir/build}}"
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DKWART_WITH_QT=OFF >/dev/null
fi
cmake --build "$build_dir" --target kwart_bench_web >/dev/null
"$build_dir/bench/kwart_bench_web" "${KWART_BENCH_ENTRIES:-10000}" "${KWART_BENCH_REQUESTS:-300}" \
  "${KWART_BENCH_PAIRS:-5}"
