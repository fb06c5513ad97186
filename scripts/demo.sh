#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds kwart and runs it on a demo spool directory whose
# plot command copies each plot into demo/out. Opens the window when a display is present,
# runs headless otherwise. Stop it with Ctrl-C.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
build="${KWART_BUILD_DIR:-$here/build}"

demo="$here/demo"
spool="$demo/spool"
out="$demo/out"
mkdir -p "$spool" "$out"

# The demo's "plotter": a script that copies the plot file into demo/out. It lives beside
# the spool directory, not in it: every file in the spool directory is a job.
cat >"$demo/plot-to-folder.sh" <<SCRIPT
#!/bin/sh
# Called as: plot-to-folder.sh FILE. Copies the plot into the output folder.
cp -- "\$1" "$out/" || { echo "copy failed" > error.log; exit 1; }
sleep 2
SCRIPT
chmod +x "$demo/plot-to-folder.sh"

if [ ! -f "$spool/kwart.ini" ]; then
  cat >"$spool/kwart.ini" <<INI
[KWART]
NAME=Demo
COMMAND=/bin/sh ../plot-to-folder.sh %d
ACTIVE=1
PLOTTIMER=2
ANALYSE=1
INI
fi

# A few jobs: an HP-GL/2 plot file with its job file beside it.
make_job() {
  local name="$1" user="$2" length="$3" size="$4"
  {
    printf 'IN;SP1;PU0,0;'
    for ((i = 0; i < size; i++)); do printf 'PD%d,%d;PU%d,0;' $((i * 40)) $((i * 20 % 4000)) $((i * 40)); done
    printf 'PU;FR;SP0;'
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

echo "Demo spool directory: $spool"
echo "Plots arrive in:      $out"
echo "Drop more .PLT files (with a .job beside them) into the spool directory; Ctrl-C stops."
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && "$build/bin/kwart" --has-window 2>/dev/null; then
  exec "$build/bin/kwart" -C "$spool"
else
  exec "$build/bin/kwart" --headless -C "$spool"
fi
