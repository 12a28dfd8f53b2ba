#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# completion_test.sh: the bash completion of sprint-view, driven as bash
# drives it (COMP_WORDS, COMP_CWORD, then the completion function).
#
#   completion_test.sh COMPLETION-SCRIPT PROGRAM SPRINT-CONVERT
#
# Runs every case twice: with bash-completion's helpers loaded (where it is
# installed) and with the script alone.  The fonts it offers must be those
# the program knows (its own "known: ..." list), the options those of
# --help, the code pages names of sprint-convert --list-encodings (a copy
# of sprint-convert is put beside the program, where the script looks).
set -u
# shellcheck source=../../sprint-convert/tests/check.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../sprint-convert/tests/check.sh"
complete_function=_sprint_view
# shellcheck source=../../sprint-convert/tests/completion_driver.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../sprint-convert/tests/completion_driver.sh"
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
script=$(abs "$1")
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir "$T/bin"
ln -s "$(abs "$2")" "$T/bin/sprint-view"
ln -s "$(abs "$3")" "$T/bin/sprint-convert"
prog=$T/bin/sprint-view
cd "$T" || exit 1
mkdir archive
: >letter.spt
: >lemon.txt

"$prog" --font no-such-name x 2>&1 | sed -n 's/.*(known: \(.*\))$/\1/p' | tr -d ' ' | tr ',' '\n' | sort >"$T/fonts"
"$prog" --help | grep -oE '^ +(-[A-Za-z], )?--[a-z][a-z-]*' | sed 's/^ *//; s/, /\n/' | sort -u >"$T/options"
"$T/bin/sprint-convert" --list-encodings | sort -u >"$T/encodings"

run_cases() {
    complete_line --
    grep -- '^--' "$T/options" >"$T/long-options"
    check "options: every long option of --help" offers_exactly_file "$T/long-options"
    complete_line -
    check "options: the short ones too" offers_exactly_file "$T/options"
    complete_line --f
    check "an option's prefix" offers_only "--filter --font"
    complete_line --font ''
    check "--font: the fonts the program knows" offers_exactly_file "$T/fonts"
    complete_line --font=p
    check "--font=p" offers_only "proportional"
    complete_line --encoding iso-8859-1
    check "--encoding: names of sprint-convert --list-encodings, typed in any case" \
        offers ISO-8859-1 && offers ISO-8859-15 && ! offers ISO-8859-2
    complete_line --encoding ''
    check "--encoding: every listed name" offers_exactly_file "$T/encodings"
    complete_line --listen 127
    check "--listen: the loopback address" offers_only "127.0.0.1"
    complete_line --port ''
    check "--port: nothing to offer" [ ! -s "$T/reply" ]
    complete_line --filter le
    check "--filter: files" offers letter.spt && offers lemon.txt
    complete_line --open ''
    check "documents: files and folders" offers letter.spt && offers archive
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
    # shellcheck source=/dev/null
    source "$script"
    run_cases
else
    echo "bash-completion is not installed: its helpers were not tried"
fi

finish
