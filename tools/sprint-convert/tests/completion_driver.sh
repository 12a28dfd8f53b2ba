# shellcheck shell=bash
# SPDX-License-Identifier: Apache-2.0
# completion_driver.sh: drives a bash completion function as bash does, for
# the completion tests of sprint-convert and sprint-view (sourced by each).
#
#   complete_line WORD...   completes the last word of "$prog WORD..." as
#                           typed with the cursor at its end, through the
#                           function $complete_function; the offers one a
#                           line in $T/reply
#   offers WORD             WORD is among the offers
#   offers_only "A B"       the offers are A and B, in order, and no other
#   offers_exactly_file F   the offers are the lines of F (sorted), no other
#   show_failure            what was offered, for check.sh
#
# The test sets prog, T, mode and complete_function.
# shellcheck disable=SC2154

complete_line() {
    local line="$prog $*"
    # Split as readline does: at blanks, and at '=' (COMP_WORDBREAKS).
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_WORDS=("$prog")
    local word
    for word in "$@"; do
        if [[ $word == --*=* ]]; then
            COMP_WORDS+=("${word%%=*}" "=")
            [ -n "${word#*=}" ] && COMP_WORDS+=("${word#*=}")
        else
            COMP_WORDS+=("$word")
        fi
    done
    [[ $line == *= ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$complete_function" "$prog" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort -u | sed '/^$/d' >"$T/reply"
}
offers() { grep -qxF -- "$1" "$T/reply"; }
offers_only() { [ "$(tr '\n' ' ' <"$T/reply")" = "$1 " ]; }
offers_exactly_file() { [ -s "$1" ] && cmp -s "$T/reply" "$1"; }

show_failure() {
    echo "  ($mode) offered: $(tr '\n' ' ' <"$T/reply" | cut -c1-200)"
}
