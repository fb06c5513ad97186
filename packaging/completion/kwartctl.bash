# bash completion for kwartctl
_kwartctl() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }
  local commands="status queue up down top pause delete on off analyse preview history"
  local options="-C --json -y --yes --force -o --output --width --pen-up --since --by --csv --help --version --"

  if [[ "$prev" == "-C" ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))
    return
  fi

  # The spool directory given so far, and the command if one is there already.
  local dir="." command="" i
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      -C) dir="${words[i+1]}"; ((i++)) ;;
      -C*) dir="${words[i]#-C}" ;;
      -*) ;;
      *) command="${words[i]}"; break ;;
    esac
  done

  if [[ -z "$command" ]]; then
    if [[ "$cur" == -* ]]; then
      COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi

  case "$command" in
    up | down | top | pause | delete)
      # The entries of the published queue: the first field of each line of content.log.
      local entries=""
      if [[ -r "$dir/content.log" ]]; then
        entries="$(tr -d '\r' <"$dir/content.log" 2>/dev/null | grep -v '^-------')"
      fi
      local IFS=$'\n'
      COMPREPLY=($(compgen -W "$entries" -- "$cur"))
      ;;
    analyse | analyze | preview)
      if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
      ;;
    history)
      if [[ "$prev" == "--by" ]]; then
        COMPREPLY=($(compgen -W "user day month" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "--since --by --json --csv" -- "$cur"))
      fi
      ;;
  esac
}
complete -F _kwartctl kwartctl
