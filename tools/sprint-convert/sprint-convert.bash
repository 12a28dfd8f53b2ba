# SPDX-License-Identifier: Apache-2.0
# bash completion for sprint-convert                       -*- shell-script -*-
#
# Completes the options (read from the program's own --help, so the list
# is never out of date), the formats of --to and the fonts of --font (from
# the program, which names them when it is given an unknown one), the
# names of --encoding and --output-encoding (from --list-encodings; typed
# in any case), folders for --output-dir and files elsewhere.  Uses the
# helpers of bash-completion where they are loaded, plain compgen where
# they are not.

_sprint_convert()
{
    # shellcheck disable=SC2034  # cword: set by _init_completion
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion -s || return
    else
        words=("${COMP_WORDS[@]}")
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        # --opt=value as one word, or split at '=' by COMP_WORDBREAKS
        if [[ $cur == --*=* ]]; then
            prev=${cur%%=*}
            cur=${cur#*=}
            split=true
        elif [[ $cur == = && $prev == --* ]]; then
            cur=
            split=true
        elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
            prev=${COMP_WORDS[COMP_CWORD - 2]}
            split=true
        fi
    fi
    local program=${words[0]}
    [[ $program == \~/* ]] && program=$HOME/${program#\~/}

    case $prev in
        --to)
            # The formats of this build, as its message on an unknown one names them.
            local formats
            formats=$("$program" --to . 2>&1 </dev/null | sed -n 's/.*(known: \(.*\))$/\1/p')
            mapfile -t COMPREPLY < <(compgen -W "${formats//,/ }" -- "$cur")
            return
            ;;
        --font)
            # The same for the fonts.
            local fonts
            fonts=$("$program" --font . 2>&1 </dev/null | sed -n 's/.*(known: \(.*\))$/\1/p')
            mapfile -t COMPREPLY < <(compgen -W "${fonts//,/ }" -- "$cur")
            return
            ;;
        --encoding | --output-encoding)
            local names
            names=$("$program" --list-encodings 2>/dev/null)
            mapfile -t COMPREPLY < <(compgen -W "$names" -- "${cur^^}")
            return
            ;;
        --output-dir)
            if declare -F _filedir >/dev/null 2>&1; then
                _filedir -d
            else
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            fi
            return
            ;;
        -o | --output | --filter)
            if declare -F _filedir >/dev/null 2>&1; then
                _filedir
            else
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
            return
            ;;
        -j | --jobs | --chunk | --width)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        # The option lines of --help: "  -o, --output FILE  ..." and
        # "      --to FORMAT  ...".
        local line options=()
        while read -r line; do
            [[ $line =~ ^(-[A-Za-z]),\ (--[a-z][a-z-]*) ]] &&
                options+=("${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}") && continue
            [[ $line =~ ^(--[a-z][a-z-]*) ]] && options+=("${BASH_REMATCH[1]}")
        done < <("$program" --help 2>/dev/null)
        mapfile -t COMPREPLY < <(compgen -W "${options[*]}" -- "$cur")
        return
    fi

    if declare -F _filedir >/dev/null 2>&1; then
        _filedir
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
} &&
    complete -F _sprint_convert sprint-convert

# ex: filetype=sh
