#!/usr/bin/env bash
# Builds the plot files the analysis benchmark reads, each about KWART_BENCH_MB megabytes
# (default 100) of one shape, into DIR: bench/make_plot_corpora.sh DIR
#   gnuplot-hpgl.plt   gnuplot's hpgl terminal: one PA pair per command
#   polylines.plt      PU x,y;PD x,y,x,y,...; polylines, 8 points to a PD (a command of
#                      127 characters without an end would stop the analysis)
#   hp2xx-samples.plt  hp2xx's sample plots (those the analysis reads to their end)
#   gnuplot-pcl5.plt   gnuplot's pcl5 terminal: HP-GL/2 with PE-encoded polylines
# Beside each file FILE.sp holds the pen selections the analysis must count in it, so the
# benchmark can tell that it reached the end. Files already built are kept.
set -euo pipefail
dir="$1"
analyser="$2"
megabytes="${KWART_BENCH_MB:-100}"
target=$((megabytes * 1000 * 1000))
mkdir -p "$dir"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

pen_selections() { "$analyser" "$1" | sed -n 's/.*pen_selections=\([0-9]*\).*/\1/p'; }

# Repeats $1 into $2 up to the target size and records the pen selections expected.
repeat_to_size() {
  local one="$1" out="$2" size repeats sp
  size=$(stat -c %s "$one")
  repeats=$(((target + size - 1) / size))
  sp=$(pen_selections "$one")
  for ((i = 0; i < repeats; ++i)); do cat "$one"; done >"$out.tmp"
  mv "$out.tmp" "$out"
  echo $((sp * repeats)) >"$out.sp"
}

gnuplot_plots() {
  cat <<GNUPLOT
set terminal $1
set output "$1-1.plt"
set samples 1000
plot sin(x), cos(x), sin(x)*cos(2*x) title "Wellen"
set output "$1-2.plt"
set isosamples 60
set hidden3d
splot sin(sqrt(x*x+y*y))/sqrt(x*x+y*y) title "Sombrero"
set output "$1-3.plt"
unset hidden3d
set parametric
set samples 2000
plot [0:2*pi] sin(7*t), cos(11*t) title "Lissajous"
unset parametric
set output "$1-4.plt"
set polar
set grid polar
plot [0:12*pi] t/10*sin(4*t)
unset polar
unset grid
set output "$1-5.plt"
set isosamples 40
set contour base
splot x**2-y**2 with lines
GNUPLOT
}

for term in hpgl pcl5; do
  out="$dir/gnuplot-$term.plt"
  [[ -s "$out" && -s "$out.sp" ]] && continue
  gnuplot_plots "$term" >"$work/$term.gp"
  (cd "$work" && gnuplot "$term.gp")
  cat "$work/$term"-[1-5].plt >"$work/$term-one.plt"
  repeat_to_size "$work/$term-one.plt" "$out"
done

out="$dir/polylines.plt"
if [[ ! -s "$out" || ! -s "$out.sp" ]]; then
  awk 'BEGIN {
    srand(16); printf "IN;SP1;"
    for (line = 0; line < 2000; ++line) {
      if (line % 250 == 0) printf "SP%d;", line / 250 % 8 + 1
      x = int(rand() * 10000); y = int(rand() * 7000)
      printf "PU %d,%d;PD ", x, y
      for (k = 0; k < 8; ++k) {
        x += int(rand() * 200) - 100; y += int(rand() * 200) - 100
        printf "%s%d,%d", k ? "," : "", x, y
      }
      printf ";\n"
    }
  }' >"$work/poly-one.plt"
  repeat_to_size "$work/poly-one.plt" "$out"
fi

out="$dir/hp2xx-samples.plt"
samples=/usr/share/doc/hp2xx/hp-tests
if [[ ! -s "$out" || ! -s "$out.sp" ]] && [[ -d "$samples" ]]; then
  : >"$work/hp2xx-one.plt"
  for f in "$samples"/*; do
    zcat -f "$f" >"$work/sample" 2>/dev/null || continue
    one=$(pen_selections "$work/sample")
    cat "$work/sample" "$work/sample" >"$work/twice"
    two=$(pen_selections "$work/twice")
    # Only samples whose pens are all counted twice over two copies: the analysis reads them
    # to the end (a command of 127 characters without an end would stop it).
    if [[ "$one" -gt 0 && "$two" -eq $((2 * one)) ]]; then
      cat "$work/sample" >>"$work/hp2xx-one.plt"
      printf ';\n' >>"$work/hp2xx-one.plt"
    fi
  done
  repeat_to_size "$work/hp2xx-one.plt" "$out"
fi
