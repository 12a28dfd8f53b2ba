# SPDX-License-Identifier: Apache-2.0
# check.sh: the counted checks of the shell tests of sprint-convert, sourced
# by each.
#
#   check NAME COMMAND...   runs COMMAND and counts it as passed or failed;
#                           a failure prints "FAIL: NAME", then what the
#                           test's own show_failure prints, if it has one
#   finish                  prints "N passed, N failed"; false if any failed
pass=0
fail=0

check() {
    local name=$1
    shift
    if "$@"; then
        pass=$((pass + 1))
    else
        fail=$((fail + 1))
        echo "FAIL: $name"
        if declare -F show_failure >/dev/null; then show_failure; fi
    fi
}

finish() {
    echo "$pass passed, $fail failed"
    [ "$fail" = 0 ]
}
