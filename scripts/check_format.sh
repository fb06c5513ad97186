#!/usr/bin/env bash
# Checks that C++ sources are as clang-format writes them (the repository's .clang-format).
#   scripts/check_format.sh            every tracked source
#   scripts/check_format.sh REV        the sources changed since REV (e.g. origin/main)
# Shows the first difference of each file that is not formatted; exits 1 when one is not.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
if (($#)); then
  mapfile -t files < <(git diff --name-only --diff-filter=d "$1" -- '*.cpp' '*.h')
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
fi
((${#files[@]})) || exit 0
# clang-format names every line it would change; a failure lists them.
if ! printf '%s\0' "${files[@]}" |
  xargs -0 -P "$(nproc)" -n 16 clang-format --dry-run -Werror --ferror-limit=1; then
  echo "not formatted as .clang-format says; fix with: clang-format -i FILE..." >&2
  exit 1
fi
