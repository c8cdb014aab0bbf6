# bash completion for zedevgrp
_zedevgrp() {
  local cur prev words cword
  _init_completion || return

  case $prev in
    -o | --output)
      _filedir
      return
      ;;
    --palette)
      _filedir '[pP][aA][lL]'
      return
      ;;
    --like)
      # An original picture, or a folder of them (offered as well).
      _filedir '[gG][rR][pP]'
      return
      ;;
    --protocol)
      COMPREPLY=($(compgen -W "kitty sixel blocks" -- "$cur"))
      return
      ;;
    -j | --jobs)
      COMPREPLY=($(compgen -W "$(seq 1 "$(nproc 2>/dev/null || echo 4)")" -- "$cur"))
      return
      ;;
    --level)
      COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur"))
      return
      ;;
  esac

  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      to-png | from-png | info | diff | thumbnail | thumbnail-cache | show)
        command=${words[i]}
        break
        ;;
    esac
  done

  if [[ $cur == -* ]]; then
    local options="-o --output --palette --bmp --level --fast -j --jobs -q --quiet -v --verbose -h --help --version"
    case $command in
      thumbnail) options="--palette" ;;
      thumbnail-cache) options="-j --jobs -q --quiet -v --verbose" ;;
      show) options="--protocol --palette" ;;
      info) options="--palette -j --jobs -q --quiet -v --verbose" ;;
      from-png) options="-o --output --like --palette -j --jobs -q --quiet -v --verbose" ;;
      diff) options="-o --output" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  case $command in
    "") COMPREPLY=($(compgen -W "to-png from-png info diff thumbnail thumbnail-cache show" -- "$cur")) ;;
    from-png) _filedir '[pP][nN][gG]' ;;
    thumbnail)
      # PICTURE OUTPUT.png SIZE: the size after two file names.
      local args=0
      for ((i = i + 1; i < cword; i++)); do
        [[ ${words[i]} == -* || ${words[i - 1]} == --palette ]] || args=$((args + 1))
      done
      case $args in
        0) _filedir '[gG][rR][pP]' ;;
        1) _filedir '[pP][nN][gG]' ;;
        2) COMPREPLY=($(compgen -W "128 256 512 1024" -- "$cur")) ;;
      esac
      ;;
    *) _filedir '[gG][rR][pP]' ;;
  esac
} && complete -F _zedevgrp zedevgrp
