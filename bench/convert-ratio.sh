#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bench/convert-ratio.sh: sprint-convert --to text and --to html against the
# floor of the filter's contract (one indirect call per byte, spt-bench's
# "floor"), as ratios of time per byte measured side by side.
#
#   bench/convert-ratio.sh [ROUNDS]      (default 7)
#
# Builds build-bench/ (Release) as bench/run.sh does, with at most JOBS
# (default 4) compiler processes, and writes a generated 100 MiB document.
# Each round runs, one after the other: the floor over the same document in
# memory (spt-bench --spt-mib=100, one iteration after a warm-up), and
# beside it "stored", the least reader that keeps the handle exact at every
# call (floor/stored), and "library", the filter alone as a host loads it,
# libvs_spt.so calling routines in the executable, the document read as one
# chunk (spt-bench-shared's filter/one_chunk); then sprint-convert --to
# text and --to html on the file with the output to /dev/null.  Times are
# processor time (user and system, as Google Benchmark's rates are), not
# wall time: on a shared machine the wait for a processor would otherwise
# count.  A round's ratios are the command's seconds per byte over the
# floor's in that round, so a change of load falls on both sides of each
# ratio; the table gives each round's ratios and their median, and a line
# after it each command's least time over all rounds against the floor's
# least (where the machine's speed changes within a round, the least times
# are those of the rounds nearest to an undisturbed run).
# Environment: BUILD_DIR, JOBS, FORMATS (default "text html"), BASELINE
# (another sprint-convert, e.g. one built from an earlier commit, timed in
# the same rounds; its columns are marked "base-"), CPU (the processor
# every command runs on, alone, with taskset, so that none moves between
# processors that other work keeps busy differently; by default the last
# one this shell may use; CPU=none leaves the commands unpinned).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
rounds=${1:-7}
jobs=${JOBS:-4}
formats=${FORMATS:-text html}
mib=100
# last_cpu: the highest processor number in this process's affinity list.
last_cpu() { taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | sed 's/.*-//' | sort -n | tail -1; }
cpu=${CPU:-$(last_cpu)}
pin=()
if [ "$cpu" != none ]; then pin=(taskset -c "$cpu"); fi

work=$(mktemp -d "${TMPDIR:-/tmp}/spt-ratio.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVS_SPT_BENCH=ON \
    -DVS_SPT_TESTS=OFF >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$build" -j"$jobs" --target spt-bench spt-bench-shared spt-make-document \
    sprint-convert >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
bench="$build/bench/spt-bench"
bench_shared="$build/bench/spt-bench-shared"
convert="$build/tools/sprint-convert"

doc="$work/doc-${mib}M.spt"
"$build/bench/spt-make-document" "$doc" "${mib}M"
bytes=$(stat -c %s "$doc")
cat "$doc" >/dev/null   # into the page cache

# seconds COMMAND...: processor time of one run, user and system, in seconds.
seconds() {
    local TIMEFORMAT='%3U %3S'
    { time "${pin[@]}" "$@" >/dev/null; } 2>"$work/time"
    awk '{ printf "%.4f", $1 + $2 }' "$work/time"
}
# bench_seconds PROGRAM FILTER RESULT...: one run of the benchmarks FILTER
# of PROGRAM over the document's size, and the seconds that each RESULT
# line's MB/s gives for the document's bytes, one line each.
bench_seconds() {
    local program=$1 filter=$2
    shift 2
    "${pin[@]}" "$program" --spt-mib=$mib --benchmark_filter="$filter" --benchmark_min_time=0.5 \
        --benchmark_min_warmup_time=0.2 --benchmark_color=false >"$work/bench.txt" 2>/dev/null
    for key in "$@"; do
        awk -v k="$key" -v b="$bytes" '$1 == "RESULT" && $2 == k { printf "%.4f\n", b / ($3 * 1e6) }' \
            "$work/bench.txt"
    done
}

# The commands: FORMAT for this build's program, base-FORMAT for BASELINE's.
columns=$formats
if [ -n "${BASELINE:-}" ]; then for f in $formats; do columns+=" base-$f"; done; fi
program_of() { case $1 in base-*) echo "$BASELINE" ;; *) echo "$convert" ;; esac; }
for c in $columns; do "$(program_of "$c")" --no-progress --to "${c#base-}" "$doc" >/dev/null; done   # warm-up
echo "processor: ${pin[*]:-not pinned}"
printf 'round  floor s  stored  library'
for c in $columns; do printf '  %9s s  ratio' "$c"; done
printf '\n'
for ((i = 1; i <= rounds; i++)); do
    { read -r floor; read -r stored; } < <(bench_seconds "$bench" '^(floor|floor/stored)$' \
        floor_mbps floor_stored_mbps)
    library=$(bench_seconds "$bench_shared" '^filter/one_chunk$' filter_one_chunk_mbps)
    line=$(printf '%5d  %7s' "$i" "$floor")
    printf 'floor %s\nstored %s\nlibrary %s\n' "$floor" "$stored" "$library" >>"$work/seconds"
    for loop in stored library; do
        r=$(awk -v s="${!loop}" -v fl="$floor" 'BEGIN { printf "%.3f", s / fl }')
        echo "$loop $r" >>"$work/ratios"
        line+=$(printf '  %7s' "$r")
    done
    for c in $columns; do
        s=$(seconds "$(program_of "$c")" --no-progress --to "${c#base-}" "$doc")
        r=$(awk -v s="$s" -v fl="$floor" 'BEGIN { printf "%.3f", s / fl }')
        echo "$c $r" >>"$work/ratios"
        echo "$c $s" >>"$work/seconds"
        line+=$(printf '  %11s  %5s' "$s" "$r")
    done
    echo "$line"
done
printf 'median ratio to the floor (%s bytes, %d rounds):' "$bytes" "$rounds"
for c in stored library $columns; do
    printf ' %s %s' "$c" "$(awk -v f="$c" '$1 == f { print $2 }' "$work/ratios" | sort -n |
        awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
done
printf '\n'
# The least time of each over all rounds against the floor's least: on a
# machine whose speed changes from second to second the rounds nearest to
# an undisturbed run.
least() { awk -v f="$1" '$1 == f { print $2 }' "$work/seconds" | sort -n | head -1; }
floor_least=$(least floor)
printf 'least time over the floor\x27s least:'
for c in stored library $columns; do
    printf ' %s %s' "$c" "$(awk -v s="$(least "$c")" -v fl="$floor_least" 'BEGIN { printf "%.3f", s / fl }')"
done
printf '\n'
if [ -n "${BASELINE:-}" ]; then
    # Each round's time over the baseline's in the same round, the median.
    printf 'median time over the baseline\x27s, round by round:'
    for f in $formats; do
        printf ' %s %s' "$f" "$(awk -v f="$f" '$1 == f { a[++n] = $2 } $1 == "base-" f { b[++m] = $2 }
            END { for (i = 1; i <= n; i++) print a[i] / b[i] }' "$work/ratios" | sort -n |
            awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }')"
    done
    printf '\n'
fi
