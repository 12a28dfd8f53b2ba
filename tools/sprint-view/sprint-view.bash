# SPDX-License-Identifier: Apache-2.0
# bash completion for sprint-view                          -*- shell-script -*-
#
# Completes the options (read from the program's own --help, so the list
# is never out of date), the fonts of --font (from the program, which names
# them when it is given an unknown one), the code pages of --encoding (from
# sprint-convert --list-encodings, beside the program or on the PATH; typed
# in any case), the loopback and every-interface addresses for --listen,
# files for --filter and files and folders elsewhere.  Uses the helpers of
# bash-completion where they are loaded, plain compgen where they are not.

_sprint_view()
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
        --font)
            # The fonts, as the program's message on an unknown one names them.
            local fonts
            fonts=$("$program" --font . 2>&1 </dev/null | sed -n 's/.*(known: \(.*\))$/\1/p')
            mapfile -t COMPREPLY < <(compgen -W "${fonts//,/ }" -- "$cur")
            return
            ;;
        --encoding)
            # The viewer takes the code pages sprint-convert takes, which
            # lists them.
            local names convert=${program%/*}/sprint-convert
            [[ $program == */* && -x $convert ]] || convert=sprint-convert
            names=$("$convert" --list-encodings 2>/dev/null)
            mapfile -t COMPREPLY < <(compgen -W "$names" -- "${cur^^}")
            return
            ;;
        --listen)
            mapfile -t COMPREPLY < <(compgen -W "127.0.0.1 ::1 localhost 0.0.0.0 ::" -- "$cur")
            return
            ;;
        --filter)
            if declare -F _filedir >/dev/null 2>&1; then
                _filedir
            else
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
            return
            ;;
        --port)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        # The option lines of --help: "  -h, --help  ..." and
        # "      --port N  ...".
        local line options=()
        while read -r line; do
            [[ $line =~ ^(-[A-Za-z]),\ (--[a-z][a-z-]*) ]] &&
                options+=("${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}") && continue
            [[ $line =~ ^(--[a-z][a-z-]*) ]] && options+=("${BASH_REMATCH[1]}")
        done < <("$program" --help 2>/dev/null)
        mapfile -t COMPREPLY < <(compgen -W "${options[*]}" -- "$cur")
        return
    fi

    # Documents and folders of documents.
    if declare -F _filedir >/dev/null 2>&1; then
        _filedir
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
} &&
    complete -F _sprint_view sprint-view

# ex: filetype=sh
