#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds kwart and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
# Sources as the repository's .clang-format writes them; a quick check before the long build.
"$here/scripts/check_format.sh"
"$here/scripts/build.sh" -DKWART_WERROR=ON
build="${KWART_BUILD_DIR:-$here/build}"

# The core, the headless server and kwartctl must build without Qt at all: a build
# without it proves that no Qt header has crept into them.
core="$build-core"
cmake -S "$here" -B "$core" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKWART_WITH_QT=OFF -DKWART_WERROR=ON \
  -DKWART_BUILD_TESTS=OFF -DKWART_BUILD_BENCH=OFF >/dev/null
cmake --build "$core" --parallel "$(nproc)" --target kwart kwartctl kwartclient

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer. Every
# report ends its program with exit code 1. AddressSanitizer's reports (leaks included) also
# land in files, so one from a program that a test started fails the run even where the test
# does not look at that program's end; GCC's UndefinedBehaviorSanitizer writes to standard
# error only.
# Warnings are not errors here: GCC warns falsely about library code (std::regex) once it
# is instrumented.
asan="$build-asan"
cmake -S "$here" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKWART_SANITIZE=address,undefined -DKWART_WERROR=OFF -DKWART_BUILD_BENCH=OFF >/dev/null
cmake --build "$asan" --parallel "$(nproc)"
reports="$asan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
status=0
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/asan" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  ctest --test-dir "$asan" --output-on-failure --parallel "$(nproc)" --timeout 300 || status=$?
if compgen -G "$reports/*" >/dev/null; then
  cat "$reports"/* >&2
  echo "sanitizer reports in $reports" >&2
  status=1
fi
((status == 0)) || exit "$status"

# Every fuzz target for a short time, side by side.
KWART_FUZZ_BUILD_DIR="$build-fuzz" "$here/scripts/fuzz.sh" all "${KWART_FUZZ_SECONDS:-30}"
