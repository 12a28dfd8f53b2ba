#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# completion_test.sh: the bash completion of sprint-convert, driven as bash
# drives it (COMP_WORDS, COMP_CWORD, then the completion function).
#
#   completion_test.sh COMPLETION-SCRIPT PROGRAM
#
# Runs every case twice: with bash-completion's helpers loaded (where it is
# installed) and with the script alone.  The formats and fonts it offers
# must be those the program knows (its own "known: ..." lists), the options
# those of --help, the encodings names of --list-encodings.
set -u
# shellcheck source=check.sh
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
complete_function=_sprint_convert
# shellcheck source=completion_driver.sh
source "$(dirname "${BASH_SOURCE[0]}")/completion_driver.sh"
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
script=$(abs "$1")
prog=$(abs "$2")
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
cd "$T" || exit 1
mkdir folder
: >letter.spt
: >lemon.txt

# What the program knows, from its own messages and help.
known() {   # known OPTION: the names of "unknown ... (known: a, b)"
    "$prog" "$1" no-such-name x 2>&1 | sed -n 's/.*(known: \(.*\))$/\1/p' | tr -d ' ' | tr ',' '\n' | sort
}
known --to >"$T/formats"
known --font >"$T/fonts"
"$prog" --help | grep -oE '^ +(-[A-Za-z], )?--[a-z][a-z-]*' | sed 's/^ *//; s/, /\n/' | sort -u >"$T/options"
"$prog" --list-encodings >"$T/encodings"

run_cases() {
    complete_line --
    grep -- '^--' "$T/options" >"$T/long-options"
    check "options: every long option of --help" offers_exactly_file "$T/long-options"
    complete_line -
    check "options: the short ones too" offers_exactly_file "$T/options"
    complete_line --output-
    check "an option's prefix" offers_only "--output-dir --output-encoding"
    complete_line --to ''
    check "--to: the formats the program knows" offers_exactly_file "$T/formats"
    complete_line --to t
    check "--to t" offers_only "text trace"
    complete_line --to=tr
    check "--to=tr" offers_only "trace"
    complete_line --font ''
    check "--font: the fonts the program knows" offers_exactly_file "$T/fonts"
    complete_line --encoding iso-8859-1
    check "--encoding: names of --list-encodings, typed in any case" \
        offers ISO-8859-1 && offers ISO-8859-15 && ! offers ISO-8859-2
    complete_line --output-encoding UTF-16
    check "--output-encoding UTF-16" offers UTF-16 && offers UTF-16BE && offers UTF-16LE
    complete_line --output-encoding ''
    check "--output-encoding: every listed name" offers_exactly_file "$T/encodings"
    complete_line --output-dir ''
    check "--output-dir: folders only" offers folder && ! offers letter.spt
    complete_line -o le
    check "-o: files" offers letter.spt && offers lemon.txt
    complete_line --to text le
    check "inputs: files" offers letter.spt && offers lemon.txt
    complete_line --jobs ''
    check "--jobs: nothing to offer" [ ! -s "$T/reply" ]
}

mode="script alone"
# shellcheck source=/dev/null
source "$script"
run_cases
bc=""
for f in /usr/share/bash-completion/bash_completion /etc/bash_completion; do
    [ -r "$f" ] && { bc=$f; break; }
done
if [ -n "$bc" ]; then
    mode="with bash-completion"
    # shellcheck source=/dev/null
    source "$bc"
    source "$script"
    run_cases
else
    echo "bash-completion is not installed: its helpers were not tried"
fi

finish
