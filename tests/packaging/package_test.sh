#!/usr/bin/env bash
# The Debian packages: cpack makes them from the build tree, they carry the library
# dependencies, unpack into a fresh root (dpkg -x and dpkg --root --unpack), and the
# programs in that root run; lintian finds no error.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb() { ls "$work"/out/"$1"_*.deb 2>/dev/null | head -n1; }
server="$(deb kwart)"
client="$(deb kwart-client)"
sim="$(deb kwart-plotter-sim)"
[[ -n "$server" && -n "$client" && -n "$sim" ]] || fail "packages missing: $(ls "$work/out")"

# Dependencies as dpkg-shlibdeps found them, and the split of the programs.
depends_of() { dpkg-deb -f "$1" Depends; }
depends_of "$server" | grep -q 'libc6' || fail "kwart: no libc6 in Depends"
if grep -q 'KWART_WITH_CUPS:BOOL=ON' "$build/CMakeCache.txt"; then
  depends_of "$server" | grep -q 'libcups2' || fail "kwart: no libcups2 in Depends"
fi
if grep -q 'KWART_WITH_QT:BOOL=ON' "$build/CMakeCache.txt"; then
  depends_of "$server" | grep -q 'libqt6widgets6' || fail "kwart: no libqt6widgets6"
  depends_of "$client" | grep -q 'libqt6widgets6' || fail "kwart-client: no libqt6widgets6"
fi
depends_of "$client" | grep -q 'libcups' && fail "kwart-client depends on libcups"
contents() { dpkg-deb -c "$1" | awk '{print $6}'; }
expect_in() {
  local package="$1"; shift
  local listing; listing="$(contents "$package")"
  for path in "$@"; do
    grep -qx "\./$path" <<<"$listing" || fail "$(basename "$package") lacks $path"
  done
}
expect_in "$server" usr/bin/kwart usr/share/man/man1/kwart.1.gz usr/share/man/man5/kwart.ini.5.gz \
  usr/lib/systemd/system/kwart@.service usr/share/doc/kwart/copyright \
  usr/share/doc/kwart/examples/kwart.ini
expect_in "$client" usr/bin/kwartctl usr/bin/kwartclient usr/share/man/man1/kwartctl.1.gz \
  usr/share/bash-completion/completions/kwartctl
expect_in "$sim" usr/bin/kwart-plotter-sim
contents "$client" | grep -q 'usr/bin/kwart$' && fail "kwart-client carries the server"

# A fresh root by dpkg -x: the programs run from it.
root="$work/root"
for p in "$work"/out/*.deb; do dpkg -x "$p" "$root"; done
version="$("$root/usr/bin/kwart" --version)" || fail "kwart --version from the package"
[[ "$version" == "kwart "* ]] || fail "kwart --version said '$version'"
"$root/usr/bin/kwartctl" --version | grep -q '^kwartctl ' || fail "kwartctl --version"
"$root/usr/bin/kwart-plotter-sim" --help >/dev/null || fail "kwart-plotter-sim --help"
spool="$work/spool"
mkdir -p "$spool"
rc=0
"$root/usr/bin/kwartctl" -C "$spool" status >/dev/null 2>&1 || rc=$?
[[ $rc -eq 3 ]] || fail "kwartctl status without a server gave $rc, not 3"
# kwartctl's PNG preview through the module the client package carries.
if grep -q 'KWART_WITH_QT:BOOL=ON' "$build/CMakeCache.txt"; then
  contents "$client" | grep -q '/kwart/plugins/kwart-png\.so$' || fail "kwart-client lacks kwart-png.so"
  printf 'IN;SP1;PA0,0;PD400,400;PU;' >"$spool/x.plt"
  "$root/usr/bin/kwartctl" -C "$spool" preview x.plt -o "$spool/x.png" >/dev/null ||
    fail "kwartctl preview to PNG from the package"
fi

# The same through dpkg's own database in a fresh root (unpack only: the maintainer
# scripts would create a user on this machine).
db="$work/dpkg-root"
mkdir -p "$db/var/lib/dpkg/info" "$db/var/lib/dpkg/updates"
: >"$db/var/lib/dpkg/status"
if dpkg --root="$db" --force-not-root --force-depends --force-script-chrootless --unpack \
  "$work"/out/*.deb >"$work/dpkg.log" 2>&1; then
  "$db/usr/bin/kwart" --version >/dev/null || fail "kwart --version after dpkg --root"
  dpkg --root="$db" -L kwart | grep -qx /usr/bin/kwart || fail "dpkg -L kwart in the root"
else
  cat "$work/dpkg.log"
  fail "dpkg --root --unpack"
fi

if command -v lintian >/dev/null; then
  lintian --allow-root "$work"/out/*.deb >"$work/lintian.log" 2>&1 || true
  cat "$work/lintian.log"
  grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"
fi
echo "packages: $(cd "$work/out" && ls *.deb | tr '\n' ' ')"
