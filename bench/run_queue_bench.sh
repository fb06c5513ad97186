#!/usr/bin/env bash
# Times `kwartctl queue` over published queues of 1,000, 10,000 and 50,000 plot files (each
# with its job file, named NAME.job and, in a second round, NAME.JOB) against
# `ls DIR | wc -l`: the median, min and max ratio of KWART_BENCH_PAIRS (default 11) paired
# runs (A B A B ...; the machine's load falls on both alike).
#
# Two spool directories: one where no server has run (content.log and the plot and job files
# only), and one as a running server leaves it (kwart.ini with statistics, a fresh status.log
# with a job being plotted and status.ini, so the listing carries the current job and every
# entry's start and end). Beside each, at the largest size, the floors against the same peer:
# a C loop that only lists the names, statx-es each plot file and opens, reads and closes each
# job file (bench/queue_floor.c), on one thread and on as many threads as kwartctl takes for a
# long queue (the cores, at most 8).
#
#   bench/run_queue_bench.sh [BUILD_DIR]
#
# BUILD_DIR is any build of kwart: a missing one is configured without Qt; a desktop build
# (KWART_WITH_QT=ON) measures its kwartctl, which links no Qt either. KWART_BENCH_SIZES
# (default "1000 10000 50000") sets the numbers of plot files.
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
desktop=no
grep -q '^KWART_WITH_QT:BOOL=ON' "$build_dir/CMakeCache.txt" && desktop=yes
threads=$(nproc)
((threads > 8)) && threads=8
echo "build: $build_dir (desktop build: $desktop; kwartctl links $(ldd "$kwartctl" | grep -c Qt) Qt" \
  "libraries); $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
floor="$work/queue_floor"
cc -O2 -pthread -o "$floor" "$source_dir/bench/queue_floor.c"

# A row; without a goal (the floors) the last column stays empty.
row() {
  local work_text="$1" median="$2" low="$3" high="$4" goal="${5:-}"
  local met=""
  if [[ -n "$goal" ]]; then
    met=$(awk -v m="$median" -v g="$goal" 'BEGIN { print (m <= g ? "met" : "MISSED") }')
    met="<= ${goal}x: $met"
  fi
  printf '%-64s %-16s %-20s %s\n' "$work_text" "ls DIR | wc -l" "${median}x ($low-$high)" "$met"
}

printf '%-64s %-16s %-20s %s\n' "work" "peer" "median (min-max)" "goal"
# The start alone: what every command of kwartctl costs before its work.
empty="$work/spool_empty"
mkdir -p "$empty"
: >"$empty/content.log"
read -r median low high < <(paired_ratio "$pairs" -- sh -c "'$kwartctl' -C '$empty' queue; true" \
  -- sh -c "ls '$empty' | wc -l")
row "kwartctl queue, empty queue (the start of kwartctl)" "$median" "$low" "$high"
for served in no yes; do
  for ext in job JOB; do
    for n in $sizes; do
      dir="$work/spool_${served}_${ext}_$n"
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
      where="no server"
      if [[ "$served" == yes ]]; then
        where="a server's"
        # A poll period of a minute keeps status.log fresh for the whole run.
        printf '[KWART]\nACTIVE=1\nPLOTTIMER=60\nPLOTBYTES=2000\nPLOTSECONDS=100\nPLOTMMETER=5000\n' \
          >"$dir/kwart.ini"
        printf '    0\nRUNNING.PLT\n                 300\n' >"$dir/status.log"
        printf '[STATUS]\nRETRY=0\nRETRYLIMIT=10\n' >"$dir/status.ini"
      fi
      # The directory index is kept only for a directory that has not changed for a second.
      sleep 1.1
      # Without a running server kwartctl says so by its exit code after the listing.
      read -r median low high < <(paired_ratio "$pairs" -- sh -c "'$kwartctl' -C '$dir' queue; true" \
        -- sh -c "ls '$dir' | wc -l")
      row "kwartctl queue, $n plot files, NAME.$ext job files, $where" "$median" "$low" "$high" 2
      if [[ "$n" == "${sizes##* }" ]]; then
        read -r median low high < <(paired_ratio "$pairs" -- "$floor" "$dir" "$n" "$ext" \
          -- sh -c "ls '$dir' | wc -l")
        row "  floor: list, statx each plot, open+read+close each job file" "$median" "$low" \
          "$high"
        read -r median low high < <(paired_ratio "$pairs" -- "$floor" "$dir" "$n" "$ext" \
          "$threads" -- sh -c "ls '$dir' | wc -l")
        row "  the same floor on $threads threads after the listing" "$median" "$low" "$high"
      fi
      rm -rf "$dir"
    done
  done
done
