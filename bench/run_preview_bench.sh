#!/usr/bin/env bash
# Times `kwartctl preview FILE -o OUT.png --width 256` on a ~20 MB plot file, on one core
# (taskset), against hp2xx writing a PNG of the same file, and checks the half-second target
# of a small picture of a large file. The file is built from real plots (gnuplot's hpgl
# terminal output of several kinds of plot, repeated).
#
#   bench/run_preview_bench.sh [BUILD_DIR]
#
# BUILD_DIR (or KWART_BUILD_DIR; default build/ in the source tree) must be a desktop build
# (KWART_WITH_QT on, the default): PNG is painted by Qt. It is configured when it is not yet,
# and kwartctl is built in it. The two tools run in pairs, A B A B, KWART_BENCH_RUNS (default
# 7) times each; the medians count. KWART_BENCH_MB (default 20) sets the file size.
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-${KWART_BUILD_DIR:-$source_dir/build}}"
runs="${KWART_BENCH_RUNS:-7}"
megabytes="${KWART_BENCH_MB:-20}"
width=256
target_seconds=0.5

for tool in cmake gnuplot hp2xx taskset awk sort; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$source_dir" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >/dev/null
fi
cmake --build "$build_dir" --target kwartctl >/dev/null
build_dir="$(cd "$build_dir" && pwd)"
kwartctl="$build_dir/bin/kwartctl"

data_dir="$build_dir/bench-data"
plot_file="$data_dir/preview_${megabytes}mb.plt"
mkdir -p "$data_dir"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [[ ! -s "$plot_file" ]]; then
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
GNUPLOT
  (cd "$work" && gnuplot plots.gp)
  cat "$work"/p[1-3].plt >"$work/one.plt"
  one_size=$(stat -c %s "$work/one.plt")
  repeats=$(( (megabytes * 1000 * 1000 + one_size - 1) / one_size ))
  for ((i = 0; i < repeats; ++i)); do cat "$work/one.plt"; done >"$plot_file.tmp"
  mv "$plot_file.tmp" "$plot_file"
fi
size=$(stat -c %s "$plot_file")
cat "$plot_file" >/dev/null  # into the page cache, so both tools read from memory

if ! "$kwartctl" preview "$plot_file" -o "$work/check.png" --width "$width" >/dev/null; then
  echo "kwartctl writes no PNG: is $build_dir a build with Qt?" >&2
  exit 2
fi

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

t_preview=() t_hp2xx=()
for ((run = 0; run < runs; ++run)); do
  t_preview+=("$(time_once taskset -c 0 "$kwartctl" preview "$plot_file" -o "$work/kwart.png" \
    --width "$width")")
  t_hp2xx+=("$( (cd "$work" && time_once taskset -c 0 hp2xx -q -m png -f hp2xx.png "$plot_file"))")
done
m_preview=$(printf '%s\n' "${t_preview[@]}" | median)
m_hp2xx=$(printf '%s\n' "${t_hp2xx[@]}" | median)

echo "file: $plot_file ($size bytes); medians of $runs paired runs on one core"
awk -v p="$m_preview" -v h="$m_hp2xx" -v w="$width" -v t="$target_seconds" 'BEGIN {
  printf "%-40s %7.3f s\n", "kwartctl preview -o OUT.png --width " w, p
  printf "%-40s %7.3f s\n", "hp2xx -m png", h
  printf "preview/hp2xx = %.2f\n", p / h
  printf "%d-pixel PNG within %.1f s: %s\n", w, t, p <= t ? "met" : "MISSED"
}'
