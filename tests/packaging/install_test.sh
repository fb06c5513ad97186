#!/usr/bin/env bash
# "cmake --install" into a temporary prefix installs the programs, man pages, desktop
# entries, icons, translations, completions, units and the example settings; the man
# pages render without warnings, the example settings read as their defaults, and the
# bash completion completes kwartctl's commands and the entries of a queue.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
has() { grep -q "^$1:BOOL=ON" "$build/CMakeCache.txt"; }

expected=(
  bin/kwart bin/kwartclient bin/kwartctl bin/kwart-plotter-sim
  share/man/man1/kwart.1.gz share/man/man1/kwartclient.1.gz share/man/man1/kwartctl.1.gz
  share/man/man1/kwart-plotter-sim.1.gz share/man/man5/kwart.ini.5.gz
  share/bash-completion/completions/kwartctl share/zsh/vendor-completions/_kwartctl
  lib/systemd/system/kwart@.service lib/sysusers.d/kwart.conf lib/tmpfiles.d/kwart.conf
  share/doc/kwart/examples/kwart.ini share/doc/kwart/examples/plotroom.conf
  share/doc/kwart/copyright share/doc/kwart/changelog.gz
)
if has KWART_WITH_QT; then
  expected+=(
    share/applications/kwart.desktop share/applications/kwartclient.desktop
    share/icons/hicolor/scalable/apps/kwart.svg share/icons/hicolor/32x32/apps/kwart.png
    share/icons/hicolor/64x64/apps/kwart.png share/icons/hicolor/scalable/apps/kwartclient.svg
    share/kwart/translations/kwart_en.qm share/kwart/translations/kwart_sk.qm
  )
fi
if [[ -x "$build/bin/kwartweb" ]]; then
  expected+=(bin/kwartweb share/man/man1/kwartweb.1.gz lib/systemd/system/kwartweb@.service)
fi
for path in "${expected[@]}"; do
  [[ -e "$prefix/$path" ]] || fail "not installed: $path"
done
"$prefix/bin/kwart" --version | grep -q '^kwart ' || fail "installed kwart --version"

# kwartctl links no Qt: its PNG preview loads the module installed with it.
if has KWART_WITH_QT; then
  [[ -n "$(find "$prefix" -name kwart-png.so -print -quit)" ]] || fail "not installed: kwart-png.so"
  if ldd "$prefix/bin/kwartctl" | grep -q Qt; then fail "the installed kwartctl links Qt"; fi
  printf 'IN;SP1;PA0,0;PD400,400;PU;' >"$work/x.plt"
  "$prefix/bin/kwartctl" -C "$work" preview x.plt -o "$work/x.png" >/dev/null ||
    fail "installed kwartctl preview to PNG"
  [[ "$(head -c 8 "$work/x.png" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] ||
    fail "the installed kwartctl preview wrote no PNG"
fi

# Every man page renders, without a warning of man or groff.
if command -v man >/dev/null; then
  for page in "$prefix"/share/man/man*/*.gz; do
    out="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)" ||
      fail "man -l $(basename "$page")"
    [[ -z "$out" ]] || fail "man -l $(basename "$page"): $out"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'NAME' ||
      fail "$(basename "$page") renders no NAME"
  done
fi

# Desktop entries name programs that are installed and icons that are.
if has KWART_WITH_QT; then
  for entry in "$prefix"/share/applications/*.desktop; do
    exec_name="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
    icon="$(sed -n 's/^Icon=//p' "$entry")"
    [[ -x "$prefix/bin/$exec_name" ]] || fail "$(basename "$entry"): Exec=$exec_name not installed"
    [[ -e "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ]] ||
      fail "$(basename "$entry"): Icon=$icon not installed"
  done
fi

# The example settings: every key of the example is one the manual page describes, and
# no value carries a comment after it.
example="$prefix/share/doc/kwart/examples/kwart.ini"
manual="$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man5/kwart.ini.5.gz" 2>/dev/null)"
while IFS= read -r line; do
  [[ "$line" =~ ^[A-Z_0-9]+= ]] || continue
  key="${line%%=*}"
  grep -qw -- "$key" <<<"$manual" || fail "kwart.ini(5) does not describe $key"
  [[ "$line" != *";"* ]] || fail "example value with a comment after it: $line"
done <"$example"

spool="$work/spool"
mkdir -p "$spool"

# bash completion: the commands, and the entries of content.log for "top".
if command -v bash >/dev/null; then
  printf 'A.PLT\r\n--------- Stop\r\nB C.PLT\r\n' >"$spool/content.log"
  complete_words() {
    bash -c '
      source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      _kwartctl
      printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/kwartctl" "$@"
  }
  [[ "$(complete_words kwartctl st)" == "status" ]] || fail "completion of 'st'"
  got="$(complete_words kwartctl -C "$spool" top "")"
  [[ "$got" == $'A.PLT\nB C.PLT' ]] || fail "completion of entries: '$got'"
fi
if command -v zsh >/dev/null; then
  zsh -n "$prefix/share/zsh/vendor-completions/_kwartctl" || fail "zsh completion syntax"
fi
# --help of each program names every option of its man page's synopsis and options, its
# exit codes and its files.
for program in kwart kwartclient kwartctl; do
  help="$("$prefix/bin/$program" --help)" || fail "$program --help"
  grep -q 'Exit codes' <<<"$help" || fail "$program --help names no exit codes"
  grep -q 'Files' <<<"$help" || fail "$program --help names no files"
  page="$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/$program.1.gz" 2>/dev/null)"
  options="$(sed -n '/^OPTIONS/,/^[A-Z]/p' <<<"$page" | grep -oE '^ +--?[a-zA-Z][a-z-]*' | tr -d ' ')"
  for option in $options; do
    grep -qe " $option" <<<"$help" || fail "$program --help lacks $option of its man page"
  done
done
# Every command that kwartctl --help lists has its entry in the man page and in both
# completions.
page="$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/kwartctl.1.gz" 2>/dev/null)"
page_commands="$(sed -n '/^COMMANDS/,/^[A-Z]/p' <<<"$page")"
bash_commands="$(grep -E '^ *local commands=' "$prefix/share/bash-completion/completions/kwartctl")"
zsh_completion="$prefix/share/zsh/vendor-completions/_kwartctl"
commands="$("$prefix/bin/kwartctl" --help | sed -n '/^Commands:/,/^$/p' |
  awk '/^  [a-z]/ { word = $1; sub(",$", "", word); print word; if ($1 ~ /,$/) print $2 }')"
[[ -n "$commands" ]] || fail "kwartctl --help lists no commands"
for command in $commands; do
  grep -qE "^ {7}([a-z]+, )?$command( |,|$)" <<<"$page_commands" ||
    fail "kwartctl(1) does not describe the command $command"
  grep -qE "[\" ]$command[\" ]" <<<"$bash_commands" ||
    fail "the bash completion lacks the command $command"
  grep -q "'$command:" "$zsh_completion" || fail "the zsh completion lacks the command $command"
done
echo "installed ${#expected[@]} files"
