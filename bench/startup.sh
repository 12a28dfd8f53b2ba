#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bench/startup.sh: the start-up of a long batch: the time from the start
# of sprint-convert to its first output, and its memory then, for a batch
# of many inputs into an output folder.  Run on demand; the test suite
# never runs it (the faults test only checks that 100,000 inputs are
# refused at once).
#
#   bench/startup.sh PROGRAM [COUNT...]     (default counts: 1000 200000)
#
# The inputs are hard links to examples/letter.spt (real files, opened and
# converted; links keep the disk use small), in WORK_DIR (default
# build-bench/startup, on the disk of the checkout).  For each count the
# program runs once with --jobs 4 --output-dir, pinned with taskset to
# CPU (default 12); when its first output appears it is stopped with
# SIGTERM, and the script prints the seconds to that output, the program's
# peak resident memory (VmHWM) at that moment, and the memory per input
# above the first (smallest) batch.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prog=$(realpath "$1")
shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 200000)
cpu=${CPU:-12}
work=${WORK_DIR:-$root/build-bench/startup}

largest=0
for n in "${counts[@]}"; do [ "$n" -gt "$largest" ] && largest=$n; done
rm -rf "$work" && mkdir -p "$work/in"
cd "$work"
# ext4 allows 65,000 links to a file: a source file for every 50,000.
python3 - "$root/examples/letter.spt" "$largest" <<'PY'
import os, shutil, sys
for i in range(int(sys.argv[2])):
    source = "src%d.spt" % (i // 50000)
    if i % 50000 == 0:
        shutil.copy(sys.argv[1], source)
    os.link(source, "in/%06d.spt" % i)
PY
# The argument list of the largest batch needs a large stack limit (the
# kernel allows arguments up to a quarter of it).
ulimit -s 1048576

printf '%-10s %14s %14s %16s\n' inputs "first output" "peak memory" "per input"
base_kib=
base_n=
for n in "${counts[@]}"; do
    rm -rf out && mkdir out
    names=()
    for ((i = 0; i < n; ++i)); do
        printf -v name 'in/%06d.spt' "$i"
        names+=("$name")
    done
    start=$(date +%s.%N)
    taskset -c "$cpu" "$prog" --no-progress --jobs 4 --output-dir out "${names[@]}" 2>"$work/err" &
    pid=$!
    while [ -z "$(find out -maxdepth 1 -name '*.txt' -print -quit)" ] && kill -0 "$pid" 2>/dev/null; do
        sleep 0.005
    done
    end=$(date +%s.%N)
    hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -n "$base_kib" ] || base_kib=$hwm
    [ -n "$base_n" ] || base_n=$n
    per=$(awk -v h="$hwm" -v b="$base_kib" -v n="$n" -v m="$base_n" \
        'BEGIN {v = (n > m) ? (h - b) * 1024 / (n - m) : 0; printf "%.0f", v}')
    printf '%-10s %12.2f s %10d KiB %10s bytes\n' "$n" "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')" "$hwm" "$per"
done
rm -rf "$work"
