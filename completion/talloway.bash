# bash completion for talloway: the commands, their options, the report names, and
# directories or files where a command takes them.
_talloway() {
  local cur prev words cword
  _init_completion || return

  local reports="due entries byref costs summary bytype summarybytype equipment bylocation values schedules descriptions locations history"
  local globals="--data-dir --no-color --version -V --help -h --keys"
  local commands="due report export import history calendar check"

  # The command is the first word that is not a global option (or its value).
  local i command="" command_at=0
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --data-dir) ((i++)) ;;
      --data-dir=* | --no-color) ;;
      *)
        command=${words[i]}
        command_at=$i
        break
        ;;
    esac
  done

  case $prev in
    --data-dir)
      _filedir -d
      return
      ;;
    --output | --pdf)
      _filedir
      return
      ;;
    --date)
      COMPREPLY=($(compgen -W "$(date +%Y-%m-%d)" -- "$cur"))
      return
      ;;
  esac

  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$globals $commands" -- "$cur"))
    return
  fi

  local positional=0
  for ((i = command_at + 1; i < cword; i++)); do
    case ${words[i]} in
      --date | --output | --pdf | --data-dir | --days | --since | --until) ((i++)) ;;
      -*) ;;
      *) ((positional++)) ;;
    esac
  done

  case $command in
    due)
      COMPREPLY=($(compgen -W "--date --days --overdue --csv --json -q --data-dir" -- "$cur"))
      ;;
    history)
      COMPREPLY=($(compgen -W "--since --until --csv --data-dir" -- "$cur"))
      ;;
    check)
      COMPREPLY=($(compgen -W "--repair --data-dir" -- "$cur"))
      ;;
    calendar)
      if [[ $cur == -* || $positional -ge 1 ]]; then
        COMPREPLY=($(compgen -W "--until --data-dir" -- "$cur"))
      else
        _filedir ics
      fi
      ;;
    report)
      if [[ $cur == -* || $positional -ge 1 ]]; then
        COMPREPLY=($(compgen -W "--date --output --raw --pdf --data-dir" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "$reports" -- "$cur"))
      fi
      ;;
    export)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--data-dir" -- "$cur"))
      else
        _filedir -d
      fi
      ;;
    import)
      if [[ $cur == -* || $positional -ge 1 ]]; then
        COMPREPLY=($(compgen -W "--dry-run --create --data-dir" -- "$cur"))
      else
        _filedir -d
      fi
      ;;
  esac
} && complete -F _talloway talloway
