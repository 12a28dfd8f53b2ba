#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# faults_test.sh: sprint-convert under the faults of signals, file systems
# and the system, most provoked by the preloaded fault shim (fault_shim.c).
#
#   faults_test.sh PROGRAM SHIM EXAMPLES-DIR
#
# Every terminating signal cleans up (on a file system without O_TMPFILE,
# where every temporary file is named); a closed pipe ends the run quietly
# by SIGPIPE; what a SIGKILL leaves is removed by the next run, and never
# a running one's; a refused thread leaves fewer threads, down to none;
# every output is made durable by its own fsync, whose failure fails that
# output; a failed close() fails its output; a full $TMPDIR is told once
# per input, naming it; the output-name check of a long batch is linear.
# Ends with "N passed, N failed"; exits 1 if any check failed.
set -u
# Job control: a command started in the background then keeps SIGINT and
# SIGQUIT, which a shell without it would set to be ignored.
set -m

abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
prog=$(abs "$1")
shim=$(abs "$2")
examples=$(abs "$3")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

T=$(mktemp -d)
trap 'umount "$T/full" 2>/dev/null; rm -rf "$T"' EXIT
cd "$T" || exit 1
mkdir in spool
export TMPDIR=$T/spool
inputs=()
for i in $(seq -w 1 400); do
    cp "$examples/letter.spt" "in/d$i.spt"
    inputs+=("in/d$i.spt")
done
"$prog" in/d001.spt >expected.txt || exit 1
echo OLD >old.txt
new_sum=$(md5sum <expected.txt | cut -d' ' -f1)
old_sum=$(md5sum <old.txt | cut -d' ' -f1)

. "$here/check.sh"
# With the shim: faulty [VAR=VALUE]... COMMAND (run by env, so that the
# command is the process started, which a signal reaches).
faulty=(env LD_PRELOAD="$shim")
no_temp_files() { [ -z "$(find "$@" -name '*sprint-convert*' 2>/dev/null)" ]; }
outputs_whole() {
    [ -z "$(find out -maxdepth 1 -type f -exec md5sum {} + | grep -v -e "^$old_sum " -e "^$new_sum ")" ]
}
fresh_outputs() {
    rm -rf out
    mkdir out
    for i in $(seq -w 1 3 400); do cp old.txt "out/d$i.txt"; done
}
old_count=$(seq 1 3 400 | wc -l)
# Nothing but the old outputs, untouched.
only_old_outputs() {
    [ "$(find out -type f | wc -l)" = "$old_count" ] &&
        [ -z "$(find out -type f -exec md5sum {} + | grep -v "^$old_sum ")" ]
}
# Waits (up to 5 s) until the batch of pid has made its first new output.
wait_for_outputs() {
    for _ in $(seq 500); do
        [ "$(find out -maxdepth 1 -name 'd*.txt' | wc -l)" -gt "$old_count" ] && return
        kill -0 "$1" 2>/dev/null || return
        sleep 0.01
    done
}

# The shim is in place, or nothing below would test anything.
"${faulty[@]}" SPT_FAULT_LOG=$T/probe.log "$prog" -o probe.txt in/d001.spt
check "the shim is loaded" grep -q "fsync regular" probe.log

# The zip formats where the build has them (the 32-bit build has none).
zip_formats=()
"$prog" --to odt -o probe.odt in/d001.spt 2>/dev/null && zip_formats=(odt)

# --- every terminating signal, without O_TMPFILE ------------------------
# The signals whose default action ends the program (SIGXFSZ is ignored:
# a write past the file size limit fails as a write).
# The signals of a fault, sent from outside, too (no core file is written).
ulimit -c 0
signals=(HUP INT QUIT PIPE ALRM TERM USR1 USR2 IO PROF VTALRM XCPU STKFLT PWR RTMIN RTMAX
    SEGV BUS FPE ILL TRAP ABRT SYS)
for sig in "${signals[@]}"; do
    fresh_outputs
    "${faulty[@]}" SPT_FAULT_NO_TMPFILE=1 "$prog" --no-progress -j4 --output-dir out "${inputs[@]}" \
        2>err.txt &
    pid=$!
    wait_for_outputs "$pid"
    kill -s "$sig" "$pid"
    wait "$pid"
    status=$?
    number=$(kill -l "$sig")
    check "SIG$sig ends the batch by its signal (status $status)" [ "$status" = $((128 + number)) ]
    check "SIG$sig leaves no temporary file (no O_TMPFILE)" no_temp_files out spool
    check "SIG$sig: every output old or whole" outputs_whole
done
fresh_outputs
"${faulty[@]}" SPT_FAULT_NO_TMPFILE=1 "$prog" --no-progress -j4 --output-dir out "${inputs[@]}" 2>err.txt &
pid=$!
wait_for_outputs "$pid"
kill -s XFSZ "$pid"
wait "$pid"
check "SIGXFSZ is ignored: the batch completes" [ $? = 0 ]
check "SIGXFSZ: no temporary file" no_temp_files out spool

# --- a closed pipe -----------------------------------------------------
# Standard output read by head: the run ends quietly, as cat would.
"${faulty[@]}" SPT_FAULT_NO_TMPFILE=1 "$prog" --no-progress -j4 "${inputs[@]}" 2>err.txt | head -c 10 >/dev/null
status=${PIPESTATUS[0]}
check "a closed standard output ends the run by SIGPIPE (status $status)" [ "$status" = 141 ]
check "a closed standard output is not reported" [ ! -s err.txt ]
check "a closed standard output leaves no spool file" no_temp_files spool
# The messages of a batch into a folder read by head: every other input
# is missing, each a message.
fresh_outputs
mixed=()
for f in "${inputs[@]}"; do mixed+=("$f" "missing/$f"); done
"${faulty[@]}" SPT_FAULT_NO_TMPFILE=1 "$prog" --no-progress -j4 --output-dir out "${mixed[@]}" 2>&1 |
    head -c 10 >/dev/null
status=${PIPESTATUS[0]}
check "closed messages end the batch by SIGPIPE (status $status)" [ "$status" = 141 ]
check "closed messages leave no temporary file" no_temp_files out spool
check "closed messages: every output old or whole" outputs_whole

# --- SIGKILL: the next run cleans up -----------------------------------
fresh_outputs
"${faulty[@]}" SPT_FAULT_NO_TMPFILE=1 "$prog" --no-progress -j4 --output-dir out "${inputs[@]}" 2>/dev/null &
pid=$!
wait_for_outputs "$pid"
kill -s KILL "$pid"
wait "$pid" 2>/dev/null
check "SIGKILL: all that is left is in a private folder" \
    [ -z "$(find out -name '*sprint-convert*' ! -path 'out/.sprint-convert-*')" ]
check "SIGKILL: every output old or whole" outputs_whole
"$prog" --no-progress --output-dir out "${inputs[0]}"
check "the next run removes what a SIGKILL left" no_temp_files out
# ... and never the private folder of a run still going.
fresh_outputs
"${faulty[@]}" SPT_FAULT_NO_TMPFILE=1 "$prog" --no-progress -j2 --output-dir out "${inputs[@]}" 2>err.txt &
pid=$!
wait_for_outputs "$pid"
"$prog" --no-progress --output-dir out "${inputs[0]}"
wait "$pid"
check "a run beside another leaves it whole (status $?)" [ ! -s err.txt ]
check "both runs: every output new" \
    [ "$(cat out/d*.txt | md5sum | cut -d' ' -f1)" = "$(for _ in "${inputs[@]}"; do cat expected.txt; done | md5sum | cut -d' ' -f1)" ]
check "both runs: no temporary file" no_temp_files out

# --- refused threads ---------------------------------------------------
# N threads allowed: the cleanup's, workers, the zip writer's, its
# compressors, the syncs; every outcome is the serial one.
some=("${inputs[@]:0:6}")
for fmt in text "${zip_formats[@]}"; do
    rm -rf want
    "$prog" --no-progress --to $fmt --output-dir want "${some[@]}" || exit 1
    for n in 0 1 2 3 5; do
        rm -rf out
        "${faulty[@]}" SPT_FAULT_THREADS=$n "$prog" --no-progress -j4 --to $fmt --output-dir out \
            "${some[@]}" 2>err.txt
        status=$?
        check "$fmt, $n threads: converted (status $status)" [ "$status" = 0 ]
        check "$fmt, $n threads: outputs as a serial run's" diff -r want out
        check "$fmt, $n threads: said once" [ "$(grep -c 'cannot start a thread' err.txt)" = 1 ]
        check "$fmt, $n threads: nothing else said" [ "$(wc -l <err.txt)" = 1 ]
    done
    "${faulty[@]}" SPT_FAULT_THREADS=0 "$prog" --to $fmt -o one.out "${some[0]}" 2>err.txt
    check "$fmt, no thread, one input: converted" cmp one.out want/d001.*
done

# --- durability: a fsync per output, its error that output's ----------
rm -rf out
"${faulty[@]}" SPT_FAULT_LOG=$T/sync.log "$prog" --no-progress -j2 --output-dir out "${some[@]}"
check "each output synced with its own fsync" [ "$(grep -c 'fsync regular' sync.log)" = "${#some[@]}" ]
check "no syncfs" [ "$(grep -c syncfs sync.log)" = 0 ]
for fault in FSYNC CLOSE; do
    for mode in -o -j1 -j4; do
        for fmt in text html "${zip_formats[@]}"; do
            fresh_outputs
            ext=$fmt
            [ $fmt = text ] && ext=txt
            if [ $mode = -o ]; then
                args=(-o out/d001.$ext "${some[0]}")
                n=1
            else
                args=("$mode" --output-dir out "${some[@]}")
                n=${#some[@]}
            fi
            "${faulty[@]}" "SPT_FAULT_$fault=all" "$prog" --no-progress --to $fmt \
                "${args[@]}" 2>err.txt
            status=$?
            what="failed $fault, --to $fmt $mode"
            check "$what: fails (status $status)" [ "$status" = 1 ]
            check "$what: every output named" \
                [ "$(grep -c "out/d00[1-6].$ext: Input/output error" err.txt)" = "$n" ]
            check "$what: no output put in place" only_old_outputs
            check "$what: no temporary file" no_temp_files out
        done
    done
done
# Standard output to a file: its close() is checked too.
"${faulty[@]}" SPT_FAULT_CLOSE=all "$prog" "${some[0]}" >stdout.txt 2>err.txt
check "close of standard output fails the run (status $?)" grep -q "standard output: Input/output error" err.txt

# --- a full $TMPDIR, -j to standard output ------------------------------
mkdir full
if mount -t tmpfs -o size=64k tmpfs full 2>/dev/null; then
    dd if=/dev/zero of=full/filler bs=4k count=64 2>/dev/null
    TMPDIR=$T/full "$prog" --no-progress -j4 "${some[@]}" >/dev/null 2>err.txt
    status=$?
    check "full TMPDIR: fails (status $status)" [ "$status" = 1 ]
    check "full TMPDIR: one message per input" [ "$(wc -l <err.txt)" = "${#some[@]}" ]
    for f in "${some[@]}"; do
        check "full TMPDIR: $f named" grep -q "^sprint-convert: $f: .*No space left on device" err.txt
    done
    umount full
else
    echo "(no tmpfs to mount: the full TMPDIR checks are left out)"
fi

# --- a long batch: the output-name check is linear ----------------------
# 100,000 inputs, all missing: at once a message each (a check of every
# pair took 20 s).
# shellcheck disable=SC2046
(ulimit -s 65536 && timeout 10 "$prog" --no-progress --output-dir out $(seq -f 'm/%06g' 100000) \
    2>err.txt)
check "100,000 inputs: each refused at once" [ "$(grep -c 'No such file' err.txt)" = 100000 ]

finish
