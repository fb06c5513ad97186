#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds kwart and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
build="${KWART_BUILD_DIR:-$here/build}"

# The core, the headless server and kwartctl must build without Qt at all: a build
# without it proves that no Qt header has crept into them.
core="$build-core"
cmake -S "$here" -B "$core" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKWART_WITH_QT=OFF \
  -DKWART_BUILD_TESTS=OFF -DKWART_BUILD_BENCH=OFF >/dev/null
cmake --build "$core" --parallel "$(nproc)" --target kwart kwartctl kwartclient

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300
