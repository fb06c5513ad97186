#!/usr/bin/env bash
# The systemd units verify with systemd-analyze (run on the build's programs in place of
# the installed ones), and keep the settings a plot room relies on.
# Usage: units_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze missing"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
web="$build/bin/kwartweb"
[[ -x "$web" ]] || web=/bin/true
units=()
for unit in kwart@.service kwartweb@.service; do
  sed -e "s|/usr/bin/kwartweb|$web|" -e "s|/usr/bin/kwart |$build/bin/kwart |" \
    "$source_dir/packaging/systemd/$unit" >"$work/$unit"
  units+=("$work/$unit")
done
if ! out="$(cd "$work" && SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "${units[@]}" 2>&1)"; then
  echo "$out"
  fail "systemd-analyze verify"
fi
[[ -z "$out" ]] || { echo "$out"; fail "systemd-analyze verify warns"; }

server="$source_dir/packaging/systemd/kwart@.service"
for setting in 'Type=notify' 'TimeoutStopSec=infinity' 'Restart=on-failure' \
  'ProtectSystem=strict' 'PrivateTmp=yes' 'NoNewPrivileges=yes' \
  'ReadWritePaths=/var/spool/kwart' 'EnvironmentFile=-/etc/kwart/%i.conf' \
  'ExecStart=/usr/bin/kwart --headless -C ${KWART_DIR}' 'KillMode=mixed'; do
  grep -qxF -- "$setting" "$server" || fail "kwart@.service lacks $setting"
done
grep -q '^ExecStart=/usr/bin/kwartweb ' "$source_dir/packaging/systemd/kwartweb@.service" ||
  fail "kwartweb@.service runs no kwartweb"
echo "units verified"
