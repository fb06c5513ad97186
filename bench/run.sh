#!/usr/bin/env bash
# Runs every benchmark and prints its ratios: bench/run.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for bench in "$here"/run_*_bench.sh; do
  echo "== $(basename "$bench" .sh)"
  bash "$bench" "$@"
  echo
done
