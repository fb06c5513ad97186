#!/usr/bin/env bash
# Times the plot path analysis of about 100 MB of plot files of four shapes against cksum
# over the same file: the median, min and max ratio of KWART_BENCH_PAIRS (default 11) paired
# runs. The analysis cuts a large file into chunks scanned by several threads; a second row
# per shape times it in one scan on one thread, for what a single core does. Each file must be analysed to its end: the pen selections counted must be those the
# file holds, and every figure must be bit for bit that of the plain byte-by-byte reference
# reading, or the row fails.
#
#   bench/run_analysis_bench.sh [BUILD_DIR]
#
# BUILD_DIR (or KWART_BUILD_DIR; default build/ in the source tree) is configured when it is
# not yet and kwart_bench_analysis is built in it. KWART_BENCH_MB (default 100) sets the size
# of each plot file; they are kept in BUILD_DIR/bench-data for the next run.
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-${KWART_BUILD_DIR:-$source_dir/build}}"
pairs="${KWART_BENCH_PAIRS:-11}"
source "$source_dir/bench/paired.sh"

for tool in cmake gnuplot cksum awk zcat; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$source_dir" -B "$build_dir" "${generator[@]}" -DKWART_WITH_QT=OFF >/dev/null
fi
cmake --build "$build_dir" --target kwart_bench_analysis >/dev/null
build_dir="$(cd "$build_dir" && pwd)"
analyser="$build_dir/bench/kwart_bench_analysis"
data_dir="$build_dir/bench-data"
bash "$source_dir/bench/make_plot_corpora.sh" "$data_dir" "$analyser"

printf '%-52s %-6s %-20s %s\n' "work" "peer" "median (min-max)" "goal"
status=0
for shape in gnuplot-hpgl polylines hp2xx-samples gnuplot-pcl5; do
  plot_file="$data_dir/$shape.plt"
  [[ -s "$plot_file" ]] || { echo "no plot file for $shape" >&2; continue; }
  cat "$plot_file" >/dev/null  # into the page cache, so both tools read from memory
  want=$(cat "$plot_file.sp")
  # The same figures, bit for bit, as the plain byte-by-byte reading.
  if ! "$analyser" --check "$plot_file" >"$data_dir/$shape.check" 2>&1; then
    echo "$shape: the figures differ from the reference reading:" >&2
    cat "$data_dir/$shape.check" >&2
    status=1
    continue
  fi
  got=$(sed -n 's/^fast .*pen_selections=\([0-9]*\).*/\1/p' "$data_dir/$shape.check")
  if [[ "$got" != "$want" ]]; then
    echo "$shape: the analysis stopped early ($got of $want pen selections)" >&2
    status=1
    continue
  fi
  mb=$(awk -v s="$(stat -c %s "$plot_file")" 'BEGIN { printf "%.0f", s / 1e6 }')
  read -r median low high < <(paired_ratio "$pairs" -- "$analyser" "$plot_file" -- cksum "$plot_file")
  met=$(awk -v m="$median" 'BEGIN { print (m <= 3 ? "met" : "MISSED") }')
  printf '%-52s %-6s %-20s %s\n' "plot path analysis, $mb MB plot file ($shape, $want SP)" \
    "cksum" "${median}x ($low-$high)" "<= 3x: $met"
  read -r median low high < <(paired_ratio "$pairs" -- "$analyser" --workers 0 "$plot_file" \
    -- cksum "$plot_file")
  printf '%-52s %-6s %-20s %s\n' "  the same in one scan on one thread" "cksum" \
    "${median}x ($low-$high)" "-"
done
exit $status
