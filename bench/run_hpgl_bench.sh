#!/usr/bin/env bash
# Times the HP-GL/2 interpreter (figures only) on a ~100 MB plot file against the plot path
# analysis in one scan on one thread (as the interpreter reads), cksum and hp2xx on the same
# file, and prints the ratios. The file is built from
# real plots (gnuplot's hpgl terminal output of several kinds of plot, repeated) and is the
# same file run_analysis_bench.sh uses. Last, the time to record the whole drawing of 20 MB, as
# a preview does.
#
#   bench/run_hpgl_bench.sh [BUILD_DIR]
#
# BUILD_DIR (or KWART_BUILD_DIR; default build/ in the source tree) is configured when it is
# not yet, and the two benchmark programs are built in it. The interpreter's speed is the
# median of KWART_BENCH_RUNS (default 7) runs; against hp2xx, much slower, it runs in pairs
# KWART_BENCH_HP2XX_RUNS (default 3) times. The ratios to the analysis and to cksum are taken
# pair by pair, A B A B, KWART_BENCH_PAIRS (default 11) pairs each, as median, min and max,
# which a loaded machine disturbs least. KWART_BENCH_MB (default 100) sets the file size.
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$source_dir/bench/paired.sh"
build_dir="${1:-${KWART_BUILD_DIR:-$source_dir/build}}"
runs="${KWART_BENCH_RUNS:-7}"
pairs="${KWART_BENCH_PAIRS:-11}"
hp2xx_runs="${KWART_BENCH_HP2XX_RUNS:-3}"
megabytes="${KWART_BENCH_MB:-100}"

for tool in cmake gnuplot cksum hp2xx awk sort; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$source_dir" -B "$build_dir" "${generator[@]}" -DKWART_WITH_QT=OFF >/dev/null
fi
cmake --build "$build_dir" --target kwart_bench_hpgl kwart_bench_analysis >/dev/null
build_dir="$(cd "$build_dir" && pwd)"
interpreter="$build_dir/bench/kwart_bench_hpgl"
analyser="$build_dir/bench/kwart_bench_analysis"

data_dir="$build_dir/bench-data"
plot_file="$data_dir/plots_${megabytes}mb.plt"
mkdir -p "$data_dir"
if [[ ! -s "$plot_file" ]]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  cat >"$work/plots.gp" <<'GNUPLOT'
set terminal hpgl
set output "p1.plt"
set samples 1000
plot sin(x), cos(x), sin(x)*cos(2*x) title "Wellen"
set output "p2.plt"
set isosamples 60
set hidden3d
splot sin(sqrt(x*x+y*y))/sqrt(x*x+y*y) title "Sombrero"
set output "p3.plt"
unset hidden3d
set parametric
set samples 2000
plot [0:2*pi] sin(7*t), cos(11*t) title "Lissajous"
unset parametric
set output "p4.plt"
set samples 500
plot '+' using 1:(sin($1)*10) with impulses, '+' using 1:(cos($1)*5) with points
set output "p5.plt"
set polar
set grid polar
plot [0:12*pi] t/10*sin(4*t)
unset polar
unset grid
set output "p6.plt"
set isosamples 40
set contour base
splot x**2-y**2 with lines
GNUPLOT
  (cd "$work" && gnuplot plots.gp)
  cat "$work"/p[1-6].plt >"$work/one.plt"
  one_size=$(stat -c %s "$work/one.plt")
  repeats=$(( (megabytes * 1000 * 1000 + one_size - 1) / one_size ))
  for ((i = 0; i < repeats; ++i)); do cat "$work/one.plt"; done >"$plot_file.tmp"
  mv "$plot_file.tmp" "$plot_file"
fi
size=$(stat -c %s "$plot_file")
cat "$plot_file" >/dev/null  # into the page cache, so every tool reads from memory

# Wall time of one run of a command, in seconds.
time_once() {
  local start end
  start=$EPOCHREALTIME
  if ! "$@" >/dev/null 2>&1; then
    echo "failed: $*" >&2
    exit 1
  fi
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

t_interp=() t_hp2xx=() t_interp_h=()
for ((run = 0; run < runs; ++run)); do
  t_interp+=("$(time_once "$interpreter" "$plot_file")")
done
for ((run = 0; run < hp2xx_runs; ++run)); do
  t_interp_h+=("$(time_once "$interpreter" "$plot_file")")
  t_hp2xx+=("$( (cd "$data_dir" && time_once hp2xx -q -m hpgl -f /dev/null "$plot_file"))")
done
m_interp=$(printf '%s\n' "${t_interp[@]}" | median)
m_hp2xx=$(printf '%s\n' "${t_hp2xx[@]}" | median)
m_interp_h=$(printf '%s\n' "${t_interp_h[@]}" | median)

echo "file: $plot_file ($size bytes); medians of $runs runs (hp2xx: $hp2xx_runs pairs)"
echo "interpreter: $("$interpreter" "$plot_file" | head -1)"
echo "analysis:    $("$analyser" "$plot_file" | head -1)"
awk -v i="$m_interp" -v h="$m_hp2xx" -v ih="$m_interp_h" -v size="$size" 'BEGIN {
  printf "%-26s %9.3f s %9.1f MB/s\n", "kwart_bench_hpgl", i, size / i / 1e6
  printf "%-26s %9.3f s %9.1f MB/s\n", "hp2xx -m hpgl", h, size / h / 1e6
  printf "interpreter/hp2xx    = %.3f\n", ih / h
}'

read -r a_median a_low a_high < <(paired_ratio "$pairs" -- "$interpreter" "$plot_file" -- \
  "$analyser" --workers 0 "$plot_file")
read -r c_median c_low c_high < <(paired_ratio "$pairs" -- "$interpreter" "$plot_file" -- cksum "$plot_file")
echo "paired ratios, median (min-max) of $pairs pairs:"
awk -v m="$a_median" -v l="$a_low" -v h="$a_high" 'BEGIN {
  printf "  interpreter/analysis on one thread %.2f (%.2f-%.2f) (target <= 1: %s)\n", m, l, h,
    m <= 1 ? "met" : "MISSED"
}'
echo "  interpreter/cksum    $c_median ($c_low-$c_high)"

# A preview records the whole drawing first: record_plot_file over the first 20 MB of the same
# file (best of 3), the interpreter's share of a 256-pixel preview, which has half a second.
preview_file="$data_dir/plots_first_20mb.plt"
[[ -s "$preview_file" ]] || head -c 20000000 "$plot_file" >"$preview_file"
"$interpreter" --record "$preview_file" 3 | awk -F= '/^elapsed_s=/ {
  printf "record_plot_file, 20 MB   %9.3f s (preview budget 0.5 s: %s)\n", $2, $2 <= 0.5 ? "met" : "MISSED"
}'
