#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bench/word_documents.sh: the editable documents (--to odt, --to docx)
# against --to text, in the same run.  Run on demand; the test suite never
# runs it.
#
#   bench/word_documents.sh
#
# 1. Builds sprint-convert and the document generator in build-bench/
#    (Release), as bench/run.sh does.
# 2. Times --to text, --to odt and --to docx on a generated 100 MiB
#    document (bench/document.cpp: paragraphs under rulers with tab stops,
#    character attributes, hidden text), each writing to a file in $TMPDIR
#    (-o FILE), pinned to one processor: the three commands one after the
#    other in each of RUNS rounds, and each round's ODT and DOCX processor
#    times over its text time; the medians of those ratios.  On one processor the
#    deflating threads of the zip container take their turns with the
#    renderer, so this is the cost of one conversion where a batch gives
#    each document a core of its own.
# 3. Measures the peak resident memory of each on a 1 GiB document
#    (/usr/bin/time -v), beside the size of what it wrote.
#
# Environment: BUILD_DIR (default build-bench), RUNS (default 7), JOBS
# (build parallelism, default nproc), CPU (the processor of the timed
# commands; by default the last one this shell may use; CPU=none leaves
# them unpinned), MEMORY=0 leaves out step 3, BASELINE (another
# sprint-convert, e.g. a build of an earlier commit: each round then times
# its three commands too, after this one's, and its ratios to its own text
# time are shown beside these).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${RUNS:-7}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$(mktemp -d "${TMPDIR:-/tmp}/spt-bench-wd.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVS_SPT_BENCH=ON \
    -DVS_SPT_TESTS=OFF >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$build" -j"$jobs" --target sprint-convert spt-make-document >"$work/build.log" 2>&1 \
    || { cat "$work/build.log" >&2; exit 1; }
convert="$build/tools/sprint-convert --no-progress"
if [ -n "${BASELINE:-}" ] && [ ! -x "$BASELINE" ]; then
    echo "word_documents.sh: BASELINE=$BASELINE is no program" >&2
    exit 2
fi
make_doc="$build/bench/spt-make-document"
if ! $convert --to odt -o /dev/null "$root/examples/letter.spt" 2>/dev/null; then
    echo "word_documents.sh: this sprint-convert has no --to odt (built without zlib)" >&2
    exit 1
fi

# last_cpu: the highest processor number in this process's affinity list.
last_cpu() { taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | sed 's/.*-//' | sort -n | tail -1; }
cpu=${CPU:-$(last_cpu)}
pin=()
if [ "$cpu" != none ]; then pin=(taskset -c "$cpu"); fi

doc="$work/doc-100M.spt"
"$make_doc" "$doc" 100M
cat "$doc" >/dev/null # into the page cache
echo "== --to text, odt, docx on $(($(stat -c %s "$doc") >> 20)) MiB, processor: ${pin[*]:-not pinned}"
# seconds FORMAT: processor time (user and system, every thread) of one
# conversion into a file, in seconds: on one processor that is the wall
# time less what the machine took from it for other work.
# seconds PROGRAM FORMAT
seconds() {
    local TIMEFORMAT='%3U %3S'
    { time "${pin[@]}" $1 --no-progress --to "$2" "$doc" -o "$work/out.$2"; } 2>"$work/time"
    awk '{ printf "%.3f", $1 + $2 }' "$work/time"
}
programs=("$build/tools/sprint-convert")
if [ -n "${BASELINE:-}" ]; then programs+=("$BASELINE"); fi
for p in "${programs[@]}"; do for f in text odt docx; do seconds "$p" $f >/dev/null; done; done # warm-up
printf 'round  text s   odt s  ratio  docx s  ratio%s\n' "${BASELINE:+  | baseline: text s   odt s  ratio  docx s  ratio}"
for ((i = 1; i <= runs; i++)); do
    line=$(printf '%5d' $i)
    for p in "${programs[@]}"; do
        t=$(seconds "$p" text)
        o=$(seconds "$p" odt)
        d=$(seconds "$p" docx)
        [ "$p" = "${programs[0]}" ] || line+="  |          "
        line+=$(awk -v t=$t -v o=$o -v d=$d 'BEGIN {
            printf "  %6.3f  %6.3f  %5.2f  %6.3f  %5.2f", t, o, o / t, d, d / t }')
    done
    echo "$line" | tee -a "$work/rounds"
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# medians WHO FIRST-COLUMN: the medians of the five columns from FIRST-COLUMN on.
medians() {
    printf '%s, medians of %d rounds: --to text %s s; odt %s s, %s x text; docx %s s, %s x text\n' \
        "$1" "$runs" "$(awk -v c=$2 '{ print $c }' "$work/rounds" | median)" \
        "$(awk -v c=$(($2 + 1)) '{ print $c }' "$work/rounds" | median)" \
        "$(awk -v c=$(($2 + 2)) '{ print $c }' "$work/rounds" | median)" \
        "$(awk -v c=$(($2 + 3)) '{ print $c }' "$work/rounds" | median)" \
        "$(awk -v c=$(($2 + 4)) '{ print $c }' "$work/rounds" | median)"
}
medians "this build" 2
if [ -n "${BASELINE:-}" ]; then medians "$BASELINE" 8; fi
ls -l "$work"/out.* | awk '{ printf "%s %d bytes\n", $NF, $5 }'
rm -f "$doc" "$work"/out.*
if [ "${MEMORY:-1}" = 0 ]; then exit 0; fi

big="$work/doc-1G.spt"
"$make_doc" "$big" 1G
echo "== peak resident memory on $(($(stat -c %s "$big") >> 20)) MiB"
for fmt in text odt docx; do
    /usr/bin/time -v $convert --to $fmt "$big" -o "$work/big.$fmt" 2>"$work/time.txt"
    awk -v f=$fmt -F': ' '/Maximum resident set size/ { rss = $2 } /Elapsed/ { t = $2 }
        END { printf "%-5s %.1f MiB peak, %s\n", f, rss / 1024, t }' "$work/time.txt"
    echo "      output $(stat -c %s "$work/big.$fmt") bytes"
    rm -f "$work/big.$fmt"
done
