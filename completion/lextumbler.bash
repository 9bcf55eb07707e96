# bash completion for lextumbler: the commands, the options that go with
# each, and file names for add and --bag. Installed as
# share/bash-completion/completions/lextumbler, where bash-completion loads
# it the first time lextumbler is completed; `source` works as well.

# File and folder names starting with cur; bash-completion's own way where
# it is loaded (it knows ~ and quoting), compgen's otherwise.
_lextumbler_files() {
  if declare -F _filedir >/dev/null; then
    _filedir
    return
  fi
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "$cur"))
}

_lextumbler() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
  --bag | -o | --output)
    _lextumbler_files
    return
    ;;
  --seed)
    return # a number of the user's choosing
    ;;
  esac

  # The command: the first word that is neither an option nor the value of
  # one. Options may stand before or after it; after "--" none does.
  local command='' optionsEnded=0 word i
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((optionsEnded)); then
      command=$word
      break
    fi
    case $word in
    --) optionsEnded=1 ;;
    --bag | --seed | -o | --output) ((i++)) ;;
    -?*) ;;
    *)
      command=$word
      break
      ;;
    esac
  done

  if [[ $cur == -* ]] && ((!optionsEnded)); then
    local options
    case $command in
    '') options='--bag --seed --help --version' ;;
    draw)
      options='--bag --seed --lines --per-line= --stanza= --sentences --paragraphs -o --output=
        --stdout --keep --help'
      ;;
    add) options='--bag --text --help' ;;
    *) options='--bag --help' ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    # An option that takes its value after "=" waits for it on the same word.
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  case $command in
  '') COMPREPLY=($(compgen -W 'add draw count undo' -- "$cur")) ;;
  add) _lextumbler_files ;;
  esac
  # draw takes a number, count and undo nothing.
}

complete -F _lextumbler lextumbler
