#!/usr/bin/env bash
# Builds kwart and makes its Debian packages in dist/ (kwart, kwart-client,
# kwart-plotter-sim, and kwartweb where it is built).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KWART_BUILD_DIR:-$here/build}"
out="${1:-$here/dist}"
"$here/scripts/build.sh"
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake"
rm -rf "$out/_CPack_Packages"
ls -1 "$out"/*.deb
