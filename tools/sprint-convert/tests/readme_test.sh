#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# readme_test.sh: every example command of the README's sprint-convert
# section runs as written from the top of the checkout.
#
#   readme_test.sh README PROGRAM
#
# The commands are the lines of the ```sh blocks between the heading
# "## sprint-convert" and the next heading of that level.  They run in a
# scratch copy of the checkout's top (its examples/, and build/tools/
# sprint-convert standing for PROGRAM, whichever build that is), so the
# outputs they write land there; each must exit 0 and print nothing on
# standard error.
set -u
# shellcheck source=check.sh
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
readme=$(realpath "$1")
prog=$(realpath "$2")
top=$(dirname "$readme")
T=$(mktemp -d)      # the checkout's stand-in
C=$(mktemp -d)      # what the commands print
trap 'rm -rf "$T" "$C"' EXIT
cp -r "$top/examples" "$T/examples"
mkdir -p "$T/build/tools"
ln -s "$prog" "$T/build/tools/sprint-convert"

awk '
    /^## / { in_section = ($0 == "## sprint-convert"); next }
    in_section && /^```sh$/ { in_block = 1; next }
    in_block && /^```$/ { in_block = 0; next }
    in_block { print }
' "$readme" >"$C/commands"

# A failed example shows what it printed on standard error.
show_failure() { sed 's/^/  /' "$C/err" | head -5; }
# runs_quietly COMMAND: exits 0 and prints nothing on standard error.
runs_quietly() {
    (cd "$T" && bash -c "$1") >"$C/out" 2>"$C/err" </dev/null && [ ! -s "$C/err" ]
}

command=""
while IFS= read -r line; do
    command+=$line
    if [[ $command == *\\ ]]; then
        command=${command%\\}
        continue
    fi
    [[ -z ${command//[[:space:]]/} ]] && { command=""; continue; }
    check "$command" runs_quietly "$command"
    command=""
done <"$C/commands"
check "the section has example commands" [ "$pass" -gt 0 ]
finish
