#!/usr/bin/env bash
# Times the server's poll tick over spool directories of 1,000, 10,000 and 50,000 plot files
# (each with its job file beside it, so twice as many files) against `ls -lt` of the same
# directory: the median, min and max ratio of KWART_BENCH_PAIRS (default 11) paired runs
# (ls, tick, ls, tick, ...) of a steady tick (nothing changed) and of the tick after one
# plot file arrived. The time of the first tick (every plot file queued) is printed too, and
# the growth of the steady tick from one size to the next.
#
#   bench/run_poll_bench.sh [BUILD_DIR]
#
# KWART_BENCH_SIZES (default "1000 10000 50000") sets the numbers of plot files.
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-${KWART_BUILD_DIR:-$source_dir/build}}"
pairs="${KWART_BENCH_PAIRS:-11}"
sizes="${KWART_BENCH_SIZES:-1000 10000 50000}"

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DKWART_WITH_QT=OFF >/dev/null
fi
cmake --build "$build_dir" --target kwart_bench_poll >/dev/null
bench="$build_dir/bench/kwart_bench_poll"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '%-52s %-8s %-22s %s\n' "work" "peer" "median (min-max)" "goal"
for n in $sizes; do
  dir="$work/spool_$n"
  mkdir -p "$dir"
  # Plot files with their job files, distinct file times oldest first (perl: one process
  # instead of one per file).
  perl -e '
    my ($dir, $n) = @ARGV;
    for my $i (0 .. $n - 1) {
      open(my $p, ">", "$dir/P$i.PLT") or die; print $p "IN;SP1;PD$i,0;PU;"; close $p;
      open(my $j, ">", "$dir/P$i.job") or die;
      printf $j "[DATA]\nUSER=bench\nPAPERLENGTH=%d\n", $i % 2000 + 1; close $j;
      utime(1700000000 + $i, 1700000000 + $i, "$dir/P$i.PLT");
    }' "$dir" "$n"
  out="$("$bench" "$dir" "$pairs")"
  entries=$(sed -nE 's/^entries=([0-9]+).*/\1/p' <<<"$out")
  [[ "$entries" == "$n" ]] || { echo "queued $entries of $n plot files" >&2; exit 1; }
  first=$(sed -nE 's/.*first_tick_s=([0-9.]+).*/\1/p' <<<"$out")
  read -r _ sm smin smax ss < <(grep '^steady' <<<"$out")
  read -r _ am amin amax as < <(grep '^arrival' <<<"$out")
  printf '%-52s %-8s %-22s %s\n' "steady poll tick, $n plot files, nothing changed" "ls -lt" \
    "$sm ($smin-$smax)" "<= 0.2: $(awk -v r="$sm" 'BEGIN { print (r <= 0.2 ? "met" : "MISSED") }')"
  printf '%-52s %-8s %-22s %s\n' "tick after one plot file arrived, $n plot files" "ls -lt" \
    "$am ($amin-$amax)" "<= 0.3: $(awk -v r="$am" 'BEGIN { print (r <= 0.3 ? "met" : "MISSED") }')"
  growth=""
  if [[ -n "${prev_n:-}" ]]; then
    # Against N log N from the previous size: at most 1 is within it.
    growth=$(awk -v a="$prev_s" -v b="$ss" -v m="$prev_n" -v n="$n" \
      'BEGIN { printf ", growth %.1fx for %.1fx N log N (%.2f of it)", b / a, n * log(n) / (m * log(m)), (b / a) / (n * log(n) / (m * log(m))) }')
  fi
  printf '  (steady tick %s s, after an arrival %s s, first tick %s s%s)\n' "$ss" "$as" "$first" "$growth"
  prev_n=$n
  prev_s=$ss
  rm -rf "$dir"
done
