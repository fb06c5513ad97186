#!/usr/bin/env bash
# Times `kwartctl queue` over published queues of 1,000, 10,000 and 50,000 plot files (each
# with its job file, named NAME.job and, in a second round, NAME.JOB) against
# `ls DIR | wc -l`: the median, min and max ratio of KWART_BENCH_PAIRS (default 11) paired
# runs.
#
#   bench/run_queue_bench.sh [BUILD_DIR]
#
# KWART_BENCH_SIZES (default "1000 10000 50000") sets the numbers of plot files.
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-${KWART_BUILD_DIR:-$source_dir/build}}"
pairs="${KWART_BENCH_PAIRS:-11}"
sizes="${KWART_BENCH_SIZES:-1000 10000 50000}"
source "$source_dir/bench/paired.sh"

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DKWART_WITH_QT=OFF >/dev/null
fi
cmake --build "$build_dir" --target kwartctl >/dev/null
kwartctl="$(cd "$build_dir" && pwd)/bin/kwartctl"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '%-56s %-16s %-20s %s\n' "work" "peer" "median (min-max)" "goal"
for ext in job JOB; do
  for n in $sizes; do
    dir="$work/spool_${ext}_$n"
    mkdir -p "$dir"
    perl -e '
      my ($dir, $n, $ext) = @ARGV;
      open(my $c, ">", "$dir/content.log") or die;
      for my $i (0 .. $n - 1) {
        open(my $p, ">", "$dir/P$i.PLT") or die; print $p "IN;SP1;PD$i,0;PU;"; close $p;
        open(my $j, ">", "$dir/P$i.$ext") or die;
        printf $j "[DATA]\nUSER=bench\nPAPERLENGTH=%d\n", $i % 2000 + 1; close $j;
        print $c "P$i.PLT\n";
      }' "$dir" "$n" "$ext"
    # The directory index is kept only for a directory that has not changed for a second.
    sleep 1.1
    # Without a running server kwartctl says so by its exit code after the listing.
    read -r median low high < <(paired_ratio "$pairs" -- sh -c "'$kwartctl' -C '$dir' queue; true" \
      -- sh -c "ls '$dir' | wc -l")
    met=$(awk -v m="$median" 'BEGIN { print (m <= 2 ? "met" : "MISSED") }')
    printf '%-56s %-16s %-20s %s\n' "kwartctl queue, $n plot files with NAME.$ext job files" \
      "ls DIR | wc -l" "${median}x ($low-$high)" "<= 2x: $met"
    rm -rf "$dir"
  done
done
