#!/usr/bin/env bash
# CPU share of an idle headless server over a spool directory of 50,000 plot files (each with
# its job file, all queued, plotting off) at PLOTTIMER=10: the server's user and system time
# in each of KWART_BENCH_IDLE_WINDOWS (default 6) windows of 10 s of wall time (one tick
# each), after its first ticks have queued everything; the median share with min and max.
#
#   bench/run_idle_bench.sh [BUILD_DIR]
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-${KWART_BUILD_DIR:-$source_dir/build}}"
windows="${KWART_BENCH_IDLE_WINDOWS:-6}"
files="${KWART_BENCH_IDLE_FILES:-50000}"  # plot files

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DKWART_WITH_QT=OFF >/dev/null
fi
cmake --build "$build_dir" --target kwart >/dev/null
kwart="$(cd "$build_dir" && pwd)/bin/kwart"

work="$(mktemp -d)"
server=""
trap '[[ -n "$server" ]] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
perl -e '
  my ($dir, $n) = @ARGV;
  for my $i (0 .. $n - 1) {
    open(my $p, ">", "$dir/P$i.PLT") or die; print $p "IN;SP1;PD$i,0;PU;"; close $p;
    open(my $j, ">", "$dir/P$i.job") or die;
    printf $j "[DATA]\nUSER=bench\nPAPERLENGTH=%d\n", $i % 2000 + 1; close $j;
    utime(1700000000 + $i, 1700000000 + $i, "$dir/P$i.PLT");
  }' "$work" "$files"
printf '[KWART]\nACTIVE=0\nPLOTTIMER=10\nSETTLESECONDS=0\nCOMMAND=COM1:\n' >"$work/kwart.ini"

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
"$kwart" --headless -C "$work" >/dev/null 2>&1 &
server=$!
sleep 30  # the first ticks list and queue every plot file
[[ -s "$work/content.log" ]] || { echo "the server published no queue" >&2; exit 1; }
queued=$(wc -l <"$work/content.log")
[[ "$queued" == "$files" ]] || { echo "queued $queued of $files plot files" >&2; exit 1; }
hz=$(getconf CLK_TCK)
shares=()
for ((w = 0; w < windows; ++w)); do
  start_cpu=$(cpu_ticks "$server")
  start=$EPOCHREALTIME
  sleep 10
  end_cpu=$(cpu_ticks "$server")
  end=$EPOCHREALTIME
  shares+=("$(awk -v c=$((end_cpu - start_cpu)) -v hz="$hz" -v s="$start" -v e="$end" \
    'BEGIN { printf "%.3f", c / hz / (e - s) * 100 }')")
done
printf '%s\n' "${shares[@]}" | sort -g | awk -v n="$files" '{ r[NR] = $1 } END {
  m = (NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2)
  printf "%-56s %-10s %-22s %s\n", "idle server, " n " plot files queued, PLOTTIMER=10",
    "one core", sprintf("%.2f %% (%.2f-%.2f)", m, r[1], r[NR]), "< 1 %: " (m < 1 ? "met" : "MISSED") }'
