#!/usr/bin/env bash
# Times the server's poll tick over spool directories of 1,000, 10,000 and 50,000 files
# (plot files with their job files beside them) against `ls -lt` of the same directory, and
# prints the ratios: the first tick (every file added, totals computed), a steady tick right
# after it, a steady tick more than a second after the previous one (as in a running server,
# whose directory time then lies back far enough to keep its name index) and the tick after
# one plot file arrived.
#
#   bench/run_poll_bench.sh [BUILD_DIR]
#
# KWART_BENCH_SIZES (default "1000 10000 50000"), KWART_BENCH_RUNS (default 3; best counts).
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-${KWART_BUILD_DIR:-$source_dir/build}}"
runs="${KWART_BENCH_RUNS:-3}"
sizes="${KWART_BENCH_SIZES:-1000 10000 50000}"

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DKWART_WITH_QT=OFF >/dev/null
fi
cmake --build "$build_dir" --target kwart_bench_poll >/dev/null
bench="$build_dir/bench/kwart_bench_poll"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

best_of() {  # best wall time in seconds of running "$@" $runs times
  local best="" start end
  for ((r = 0; r < runs; r++)); do
    start=$EPOCHREALTIME
    "$@" >/dev/null
    end=$EPOCHREALTIME
    best=$(awk -v s="$start" -v e="$end" -v b="$best" \
      'BEGIN { t = e - s; if (b == "" || t < b) b = t; printf "%.6f", b }')
  done
  echo "$best"
}

printf '%8s %8s %10s %10s %10s %10s %10s %9s %9s %9s %9s\n' files entries ls_lt_s first_s steady_s \
  settled_s arrival_s first/ls steady/ls settled/ls arrive/ls
for n in $sizes; do
  dir="$work/spool_$n"
  mkdir -p "$dir"
  # Plot files with their job files, distinct file times oldest first (perl: one process
  # instead of one per file).
  perl -e '
    my ($dir, $n) = @ARGV;
    for my $i (0 .. $n / 2 - 1) {
      open(my $p, ">", "$dir/P$i.PLT") or die; print $p "IN;SP1;PD$i,0;PU;"; close $p;
      open(my $j, ">", "$dir/P$i.job") or die;
      printf $j "[DATA]\nUSER=bench\nPAPERLENGTH=%d\n", $i % 2000 + 1; close $j;
      utime(1700000000 + $i, 1700000000 + $i, "$dir/P$i.PLT");
    }' "$dir" "$n"
  ls_time=$(best_of ls -lt "$dir")
  read -r entries first steady arrival settled < <("$bench" "$dir" "$runs" |
    sed -E 's/entries=([0-9]+) first_tick_s=([0-9.]+) steady_tick_s=([0-9.]+) arrival_tick_s=([0-9.]+) settled_tick_s=([0-9.]+)/\1 \2 \3 \4 \5/')
  awk -v n="$n" -v e="$entries" -v l="$ls_time" -v f="$first" -v s="$steady" -v a="$arrival" -v t="$settled" \
    'BEGIN { printf "%8d %8d %10.4f %10.4f %10.4f %10.4f %10.4f %9.2f %9.2f %9.2f %9.2f\n", n, e, l, f, s, t, a, f / l, s / l, t / l, a / l }'
  rm -rf "$dir"
done
