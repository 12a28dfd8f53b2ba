#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# interrupt_test.sh: batches stopped by signals leave no temporary file and
# no damaged output.
#
#   interrupt_test.sh PROGRAM EXAMPLES-DIR [ROUNDS]
#
# Each round starts a --jobs run over a thousand small inputs, some of
# whose outputs exist already, and stops it after a random moment with
# SIGINT, SIGTERM or SIGKILL; a run to standard output is stopped the same
# way, and one is cut short by a reader that takes one line (| head -1).
# Afterwards no temporary file may be left, neither beside the outputs nor
# in $TMPDIR, and every output must be either its old contents or the
# complete new ones.  Ends with "N passed, N failed"; exits 1 if any check
# failed.
set -u
# Job control: a command started in the background then keeps SIGINT, which
# a shell without it would set to be ignored.
set -m

abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
prog=$(abs "$1")
examples=$(abs "$2")
rounds=${3:-30}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
cd "$T" || exit 1
mkdir in spool
export TMPDIR=$T/spool
inputs=()
for i in $(seq -w 1 1000); do
    cp "$examples/letter.spt" "in/d$i.spt"
    inputs+=("in/d$i.spt")
done
"$prog" in/d0001.spt >expected.txt || exit 1
echo OLD >old.txt
mkdir old-outputs
for i in $(seq -w 1 3 1000); do cp old.txt "old-outputs/d$i.txt"; done
new_sum=$(md5sum <expected.txt | cut -d' ' -f1)
old_sum=$(md5sum <old.txt | cut -d' ' -f1)

. "$here/check.sh"
no_temp_files() { [ -z "$(find out spool -name '*sprint-convert*' 2>/dev/null)" ]; }
# Every output is the old one or the whole new one.
outputs_whole() {
    local damaged
    damaged=$(find out -type f -exec md5sum {} + | grep -v -e "^$old_sum " -e "^$new_sum " | head -3)
    [ -z "$damaged" ] || {
        echo "  damaged outputs: $damaged"
        return 1
    }
}
# A delay from 0 to 60 ms.
pause() { sleep "0.0$((RANDOM % 61 / 10))$((RANDOM % 10))"; }

signals=(INT TERM KILL)
declare -A number=([INT]=2 [TERM]=15 [KILL]=9)
stopped=0   # runs that the signal ended (the others had finished first)
# interrupt SIGNAL ARGS...: runs the program in the background, output to
# /dev/null, and sends SIGNAL after a pause.
interrupt() {
    local sig=$1
    shift
    "$prog" --no-progress --jobs 4 "$@" >/dev/null 2>&1 &
    local pid=$!
    pause
    kill -s "$sig" "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    if [ $? = $((128 + number[$sig])) ]; then stopped=$((stopped + 1)); fi
}
for ((round = 0; round < rounds; ++round)); do
    sig=${signals[round % 3]}
    rm -rf out
    # Outputs to replace, except under SIGKILL: a replacement takes a
    # temporary name for the moment of its rename, which only SIGKILL
    # could catch.
    if [ "$sig" != KILL ]; then cp -r old-outputs out; else mkdir out; fi
    interrupt "$sig" --output-dir out "${inputs[@]}"
    check "round $round (SIG$sig, --output-dir): no temporary file" no_temp_files
    check "round $round (SIG$sig, --output-dir): every output old or whole" outputs_whole
    interrupt "$sig" "${inputs[@]}"
    check "round $round (SIG$sig, standard output): no spool file" no_temp_files
done
echo "$stopped of $((2 * rounds)) runs ended by their signal"
check "most runs were ended by their signal, not finished first" [ "$stopped" -ge "$rounds" ]

"$prog" --no-progress --jobs 4 "${inputs[@]}" 2>/dev/null | head -1 >first.line
check "| head -1 takes the first line" [ "$(cat first.line)" = "$(head -1 expected.txt)" ]
check "| head -1 leaves no spool file" no_temp_files

finish
