#!/usr/bin/env bash
# Times the built-in output against the system's tools on the same devices and prints the
# ratios: copy_nw to COM1: on a pseudo-terminal against `cat FILE > PTY`, and copy_prn to a
# raw queue of a private CUPS scheduler against `lp -o raw FILE`. Each run lasts until the
# far side has every byte.
#
#   bench/run_output_bench.sh [BUILD_DIR]
#
# BUILD_DIR (or KWART_BUILD_DIR; default build/ in the source tree) is configured when it is
# not yet and kwart_bench_output is built in it. KWART_BENCH_RUNS (default 9) runs of each
# tool, alternating; the best run counts. KWART_BENCH_MB (default 20) sets the size of the
# HP-GL/2 file, which is kept in BUILD_DIR/bench-data for the next run. The CUPS part needs
# cupsd, lpadmin and lp (scripts/setup.sh installs them) and runs cupsd as the caller.
set -euo pipefail

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-${KWART_BUILD_DIR:-$source_dir/build}}"
runs="${KWART_BENCH_RUNS:-9}"
megabytes="${KWART_BENCH_MB:-20}"

for tool in cmake awk cat lp lpadmin; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done
[[ -x /usr/sbin/cupsd ]] || { echo "missing tool: /usr/sbin/cupsd" >&2; exit 2; }

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$source_dir" -B "$build_dir" "${generator[@]}" -DKWART_WITH_QT=OFF >/dev/null
fi
cmake --build "$build_dir" --target kwart_bench_output >/dev/null
build_dir="$(cd "$build_dir" && pwd)"

data_dir="$build_dir/bench-data"
plot_file="$data_dir/output_${megabytes}mb.plt"
mkdir -p "$data_dir"
if [[ ! -s "$plot_file" ]]; then
  # Pen moves of a plotter drawing as the workstations write them: absolute HP-GL/2.
  awk -v bytes=$((megabytes * 1000 * 1000)) 'BEGIN {
    srand(1996); printf "IN;SP1;"; n = 7
    while (n < bytes) {
      line = sprintf("PU%d,%d;PD%d,%d,%d,%d,%d,%d;\n", int(rand() * 40000), int(rand() * 28000),
                     int(rand() * 40000), int(rand() * 28000), int(rand() * 40000),
                     int(rand() * 28000), int(rand() * 40000), int(rand() * 28000))
      if (int(rand() * 50) == 0) line = line sprintf("SP%d;", 1 + int(rand() * 8))
      printf "%s", line; n += length(line)
    }
    printf "PU;SP0;"
  }' >"$plot_file.tmp"
  mv "$plot_file.tmp" "$plot_file"
fi
cat "$plot_file" >/dev/null  # into the page cache, so every tool reads from memory

"$build_dir/bench/kwart_bench_output" "$plot_file" "$runs" both

# The same port output of a large plot file while 50,000 entries stand in the queue and the
# poll timer runs every second: KWART_BENCH_QUEUED_MB (default 1000) MB made of copies of
# the file above, KWART_BENCH_PAIRS (default 11) paired runs against cat.
queued_mb="${KWART_BENCH_QUEUED_MB:-1000}"
big_file="$data_dir/output_queued_${queued_mb}mb.plt"
if [[ ! -s "$big_file" ]]; then
  : >"$big_file.tmp"
  while (($(stat -c %s "$big_file.tmp") < queued_mb * 1000 * 1000)); do
    cat "$plot_file" >>"$big_file.tmp"
  done
  mv "$big_file.tmp" "$big_file"
fi
cat "$big_file" >/dev/null
"$build_dir/bench/kwart_bench_output" "$big_file" "${KWART_BENCH_PAIRS:-11}" queued
