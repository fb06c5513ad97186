#!/usr/bin/env bash
# Plotting-time estimates on a corpus of real HP-GL: gnuplot's hpgl and pcl5 terminals,
# hp2xx's sample files and pstoedit's output of gnuplot PostScript, each drawing also
# re-encoded as PA, PR and PE. The simulated plotter gives the times in virtual time, so
# the whole run takes seconds. bench/run_estimate_bench.sh [BUILD_DIR] [--list] [--seed N]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
shift || true
cmake --build "$build" --target kwart_bench_estimate >/dev/null
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT

scripts=(
  "plot sin(x), cos(x)"
  "plot [-10:10] sin(x)/x with linespoints, x*x/50"
  "set isosamples 40; splot sin(sqrt(x*x+y*y))/sqrt(x*x+y*y)"
  "set polar; set samples 400; plot 1+cos(5*t)"
  "set samples 1000; plot besj0(x)*x, besj1(x)"
  "set samples 200; plot '+' using 1:(sin(\$1)) with impulses"
  "set contour; unset surface; set view map; set isosamples 30; splot x**2-y**2"
  "set parametric; set samples 2000; plot sin(3*t), cos(5*t)"
  "set grid; set key left; plot x, x**2/10, x**3/100"
  "set isosamples 60,60; set hidden3d; splot exp(-x*x/20-y*y/20)"
  "set samples 300; plot '+' using 1:(cos(\$1)*\$1) with points pt 7"
  "set multiplot layout 2,2; plot sin(x); plot cos(x); plot tan(x); plot atan(x); unset multiplot"
  "set title 'Lange Beschriftung des Diagramms'; set xlabel 'Zeit'; set ylabel 'Weg'; plot log(x+11)"
  "set samples 5000; plot sin(x*x)"
)
i=0
for s in "${scripts[@]}"; do
  i=$((i + 1))
  gnuplot -e "set terminal hpgl; set output '$corpus/gnuplot-hpgl-$i.hpgl'; $s" 2>/dev/null || true
  gnuplot -e "set terminal pcl5; set output '$corpus/gnuplot-pcl5-$i.pcl'; $s" 2>/dev/null || true
  if ((i % 3 == 1)); then
    gnuplot -e "set terminal postscript; set output '$corpus/ps-$i.ps'; $s" 2>/dev/null || true
    pstoedit -q -f hpgl "$corpus/ps-$i.ps" "$corpus/pstoedit-$i.hpgl" >/dev/null 2>&1 || true
    pstoedit -q -f "hpgl:-penplotter -hpgl2" "$corpus/ps-$i.ps" "$corpus/pstoedit2-$i.hpgl" \
      >/dev/null 2>&1 || true
    rm -f "$corpus/ps-$i.ps"
  fi
done
for f in /usr/share/doc/hp2xx/hp-tests/*; do
  name="hp2xx-$(basename "$f" .gz)"
  case "$f" in
    *.gz) gzip -dc "$f" >"$corpus/$name" ;;
    *) cp "$f" "$corpus/$name" ;;
  esac
done
find "$corpus" -type f -size 0 -delete
"$build/bench/kwart_bench_estimate" "$corpus" "$@"
