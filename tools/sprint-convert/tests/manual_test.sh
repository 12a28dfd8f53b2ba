#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# manual_test.sh: the manual page renders without warnings and documents
# exactly the options of the program (sprint-convert's, and sprint-view's).
#
#   manual_test.sh MANUAL-PAGE PROGRAM [FEWEST-OPTIONS]
#
# groff -man -ww and man -l (man-db) must print no warning; the options the
# page describes (its tagged paragraphs) must be those of --help.  Skipped
# (77) without groff or man.
set -u
# shellcheck source=check.sh
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
page=$1
prog=$2
fewest=${3:-16}   # the options --help must have at least, so that a broken parse shows
name=$(basename "$page" .1)
for tool in groff man; do
    command -v $tool >/dev/null || { echo "SKIP: no $tool installed"; exit 77; }
done
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export LC_ALL=C.UTF-8 MANWIDTH=80

show_failure() { sed 's/^/  /' "$T/err" 2>/dev/null | head -5; }

: >"$T/err"
groff -man -ww -z "$page" 2>"$T/err"
check "groff -man -ww: no warning" [ ! -s "$T/err" ]
man --warnings -l "$page" >"$T/page" 2>"$T/err"
check "man -l renders the page without warnings" [ ! -s "$T/err" ] && [ -s "$T/page" ]
check "the page is $name(1)" grep -q "^${name^^}(1)" "$T/page"

# The options of each: "-o, --output" and "--to" at the start of a line.
options_of() {
    grep -oE '^ +(-[A-Za-z], )?--[a-z][a-z-]*' "$1" | sed 's/^ *//; s/, /\n/' | sort -u
}
groff -man -Tascii -P-cbou "$page" 2>/dev/null | grep -E '^ {7}-' >"$T/tagged"
options_of "$T/tagged" >"$T/page.options"
"$prog" --help >"$T/help"
options_of "$T/help" >"$T/help.options"
diff "$T/help.options" "$T/page.options" >"$T/err"
check "the page describes every option of --help, and no other" [ ! -s "$T/err" ]
check "the options were found" [ "$(wc -l <"$T/help.options")" -ge "$fewest" ]

finish
