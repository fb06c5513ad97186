#!/usr/bin/env bash
# Times the plot path analysis of a ~100 MB HP-GL/2 file against cksum, wc -w and hp2xx and
# prints the ratios. The file is built from real plots: gnuplot's hpgl terminal output of
# several kinds of plot, repeated.
#
#   bench/run_analysis_bench.sh [BUILD_DIR]
#
# BUILD_DIR (or KWART_BUILD_DIR; default build/ in the source tree) is configured when it is
# not yet and kwart_bench_analysis is built in it. KWART_BENCH_RUNS (default 7) runs of each
# tool; the best run counts. KWART_BENCH_MB (default 100) sets the file size. The plot file is
# kept in BUILD_DIR/bench-data for the next run.
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-${KWART_BUILD_DIR:-$source_dir/build}}"
runs="${KWART_BENCH_RUNS:-7}"
megabytes="${KWART_BENCH_MB:-100}"

for tool in cmake gnuplot cksum wc hp2xx awk; do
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

# Best wall time of $runs runs of a command, in seconds.
best_of() {
  local best="" start end
  for ((run = 0; run < runs; ++run)); do
    start=$EPOCHREALTIME
    if ! "$@" >/dev/null 2>&1; then
      echo "failed: $*" >&2
      exit 1
    fi
    end=$EPOCHREALTIME
    best=$(awk -v s="$start" -v e="$end" -v b="$best" \
      'BEGIN { t = e - s; if (b == "" || t < b) b = t; printf "%.6f", b }')
  done
  echo "$best"
}

echo "file: $plot_file ($size bytes), best of $runs runs"
echo "figures: $("$analyser" "$plot_file" | head -1)"
t_analysis=$(best_of "$analyser" "$plot_file")
t_cksum=$(best_of cksum "$plot_file")
t_wc=$(best_of wc -w "$plot_file")
t_hp2xx=$( (cd "$data_dir" && best_of hp2xx -q -m hpgl -f /dev/null "$plot_file"))

awk -v a="$t_analysis" -v c="$t_cksum" -v w="$t_wc" -v h="$t_hp2xx" -v size="$size" 'BEGIN {
  printf "%-26s %9.3f s %9.1f MB/s\n", "kwart_bench_analysis", a, size / a / 1e6
  printf "%-26s %9.3f s %9.1f MB/s\n", "cksum", c, size / c / 1e6
  printf "%-26s %9.3f s %9.1f MB/s\n", "wc -w", w, size / w / 1e6
  printf "%-26s %9.3f s %9.1f MB/s\n", "hp2xx -m hpgl", h, size / h / 1e6
  printf "analysis/cksum = %.2f (target <= 5: %s)\n", a / c, a / c <= 5 ? "met" : "MISSED"
  printf "analysis/wc    = %.2f (target <= 1: %s)\n", a / w, a / w <= 1 ? "met" : "MISSED"
  printf "analysis/hp2xx = %.3f\n", a / h
}'
