#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds kwart and runs it on a demo spool directory that
# plots to a simulated pen plotter on a pseudo-terminal: the server sends each job through
# its built-in serial output (COM1:), and the "paper" of every plot appears in demo/out as
# an SVG picture. Opens the window when a display is present, runs headless otherwise (the
# progress then shows on the terminal). Stop it with Ctrl-C.
#
#   --no-build            use the programs built already (skip setup and build)
#   --stop-after-plots    run headless, end once the demo's plots have all arrived (exit 0),
#                         or fail after a minute
# KWART_DEMO_DIR puts the demo elsewhere than demo/; KWART_BUILD_DIR names the build.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

build_first=1
stop_after_plots=0
for arg in "$@"; do
  case "$arg" in
    --no-build) build_first=0 ;;
    --stop-after-plots) stop_after_plots=1 ;;
    *)
      echo "demo.sh: unknown option $arg" >&2
      exit 2
      ;;
  esac
done

if ((build_first)); then
  "$here/scripts/setup.sh"
  "$here/scripts/build.sh"
fi
build="${KWART_BUILD_DIR:-$here/build}"

demo="${KWART_DEMO_DIR:-$here/demo}"
spool="$demo/spool"
out="$demo/out"
mkdir -p "$spool" "$out"
rm -f "$out"/plot-*.svg

# The plotter: the simulator on a pseudo-terminal, linked beside the spool directory (every
# file in the spool directory is a job). Fifty times as fast as the A1 plotter it imitates.
line="$demo/plotter"
sim_log="$demo/plotter.log"
"$build/bin/kwart-plotter-sim" --link "$line" --paper "$out" --speed 50 --idle 1 \
  >"$sim_log" 2>&1 &
sim_pid=$!
server_pid=""
tail_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -n "$tail_pid" ] && kill "$tail_pid" 2>/dev/null
  kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -f "$line"
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM
for _ in $(seq 100); do
  [ -e "$line" ] && break
  sleep 0.05
done
if [ ! -e "$line" ]; then
  echo "demo.sh: the simulated plotter did not start:" >&2
  cat "$sim_log" >&2
  exit 1
fi

# Settings: the built-in output to COM1:, which is the simulator's line, with XON/XOFF. What
# the server learnt on earlier runs (statistics, estimate model) is kept.
# The plotter takes a second without input as the end of a plot (--idle 1), and the pty
# holds a whole job at once, so the server's transfer ends long before the plotter has drawn
# it. A job starts at a poll tick: the ticks must leave the plotter time to draw the largest
# job (1.5 s) and to fall idle, with room to spare on a loaded machine, or two jobs run
# together on one sheet and the third sheet never comes. Two seconds left 0.2 s to spare.
learnt=""
if [ -f "$spool/kwart.ini" ]; then
  learnt="$(grep -E '^(PLOTBYTES|PLOTSECONDS|PLOTMMETER|ESTIMATESAMPLES|ESTIMATEMODEL)=' \
    "$spool/kwart.ini" || true)"
fi
{
  printf '[KWART]\nNAME=Demo\nCOMMAND=COM1:\nACTIVE=1\nPLOTTIMER=5\nANALYSE=1\nSETTLESECONDS=0\n'
  [ -n "$learnt" ] && printf '%s\n' "$learnt"
  printf '[PORTS]\nCOM1=%s\n' "$line"
  printf '[SERIALPORT]\nBAUDRATE=9600\nDATABIT=8\nPARITY=0\nSTOPBIT=0\nFLOW=256\n'
} >"$spool/kwart.ini"

# A few jobs: an HP-GL/2 plot file with its job file beside it.
make_job() {
  local name="$1" user="$2" length="$3" size="$4"
  {
    printf 'IN;SP1;PU0,0;'
    for ((i = 0; i < size; i++)); do printf 'PD%d,%d;PU%d,0;' $((i * 40)) $((i * 20 % 4000)) $((i * 40)); done
    printf 'PU;SP2;PU0,0;PD4000,0,4000,4000,0,4000,0,0;PU;SP0;'
  } >"$spool/$name.PLT"
  cat >"$spool/$name.job" <<JOB
[DATA]
USER=$user
SOURCE=Demo-Arbeitsplatz
PAPERLENGTH=$length
SCALE=1:50
BUNDLE=1
[CHAIN]
NO001=Grundriss $name
JOB
}
make_job ERDGESCH "Anna Berger" 1200 200
make_job OBERGESCH "Jan Novak" 900 120
make_job SCHNITT "Anna Berger" 600 60
jobs=3

echo "Demo spool directory: $spool"
echo "Simulated plotter:    $line (log: $sim_log)"
echo "Plots arrive in:      $out"
# The plotter's own lines (one per plot) go to the terminal as they come.
tail -n +1 -f "$sim_log" | sed -u 's/^/plotter: /' &
tail_pid=$!

if ((stop_after_plots)); then
  "$build/bin/kwart" --headless -C "$spool" &
  server_pid=$!
  for _ in $(seq 1500); do
    arrived=$(find "$out" -name 'plot-*.svg' | wc -l)
    if ((arrived >= jobs)) && [ ! -e "$spool/ERDGESCH.PLT" ] && [ ! -e "$spool/OBERGESCH.PLT" ] &&
      [ ! -e "$spool/SCHNITT.PLT" ]; then
      echo "demo.sh: all $jobs plots arrived in $out"
      exit 0
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "demo.sh: the plots did not arrive" >&2
  exit 1
fi

echo "Drop more .PLT files (with a .job beside them) into the spool directory; Ctrl-C stops."
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && "$build/bin/kwart" --has-window 2>/dev/null; then
  "$build/bin/kwart" -C "$spool" &
else
  "$build/bin/kwart" --headless -C "$spool" &
fi
server_pid=$!
wait "$server_pid" || true
server_pid=""
