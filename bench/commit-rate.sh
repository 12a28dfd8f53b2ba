#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bench/commit-rate.sh: the rate at which sprint-convert writes a batch of
# small outputs, each one synced to disk before it takes its name, for the
# current tree and for a baseline revision.  Run on demand; the test suite
# never runs it.
#
#   bench/commit-rate.sh [BASELINE-REVISION]     (default: d6c4e0a)
#
# Builds sprint-convert (Release) from the working tree in build-bench/ and
# from BASELINE-REVISION (git archive, so no checkout changes) in
# build-bench-baseline/, makes 2,000 small documents (copies of
# examples/letter.spt) and converts them all with --output-dir into a new
# folder and again over the outputs of the run before, with --jobs 1 and
# --jobs 4, RUNS times each (default 5), alternating the two programs so
# that a change of load falls on both alike.  Prints the median files per
# second of each.  The baseline d6c4e0a syncs every output on its own
# (fsync, no folder sync); the current tree syncs outputs in groups (one
# syncfs per group, then the names, then each folder once).
#
# The documents and outputs go to WORK_DIR (default build-bench/commit-rate),
# on the disk of the checkout: on a tmpfs every sync is free and the figures
# say nothing.  Environment: RUNS, FILES (default 2000), WORK_DIR, JOBS (the
# parallelism of the builds).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
baseline=${1:-d6c4e0a}
runs=${RUNS:-5}
files=${FILES:-2000}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
build=$root/build-bench
base_build=$root/build-bench-baseline
work=${WORK_DIR:-$build/commit-rate}

say() { printf '\n== %s\n' "$*"; }

build_convert() {   # build_convert SOURCE-DIR BUILD-DIR
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DVS_SPT_TESTS=OFF >"$2/commit-rate-build.log" 2>&1 &&
        cmake --build "$2" -j"$jobs" --target sprint-convert vs_spt >>"$2/commit-rate-build.log" 2>&1 ||
        { tail -n 20 "$2/commit-rate-build.log" >&2; exit 1; }
}

say "building the current tree in $build"
mkdir -p "$build"
build_convert "$root" "$build"
say "building $baseline in $base_build"
rm -rf "$base_build.src" && mkdir -p "$base_build.src" "$base_build"
git -C "$root" archive "$baseline" | tar -x -C "$base_build.src"
build_convert "$base_build.src" "$base_build"
rm -rf "$base_build.src"

rm -rf "$work" && mkdir -p "$work/in"
for ((i = 0; i < files; ++i)); do cp "$root/examples/letter.spt" "$work/in/d$i.spt"; done
echo "$files documents of $(stat -c %s "$root/examples/letter.spt") bytes in $work ($(df -T "$work" | awk 'NR == 2 {print $2}'))"

# seconds PROGRAM JOBS FRESH: one timed run; FRESH=1 into a new folder,
# else over the outputs of the run before.
seconds() {
    local out=$work/out-$2
    if [ "$3" = 1 ]; then rm -rf "$out"; fi
    sync
    local start end
    start=$(date +%s.%N)
    "$1" --no-progress --jobs "$2" --output-dir "$out" "$work"/in/*.spt
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}
calc() { awk "BEGIN {print $1}"; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

say "files per second, median of $runs runs"
printf '%-26s %12s %12s %8s\n' "case" "$baseline" "current" "ratio"
for j in 1 4; do
    for fresh in 1 0; do
        : >"$work/t-base" && : >"$work/t-cur"
        for ((r = 0; r < runs; ++r)); do
            seconds "$base_build/tools/sprint-convert" $j $fresh >>"$work/t-base"
            seconds "$build/tools/sprint-convert" $j $fresh >>"$work/t-cur"
        done
        base=$(median <"$work/t-base")
        cur=$(median <"$work/t-cur")
        what=$([ $fresh = 1 ] && echo "new outputs" || echo "replacing outputs")
        printf '%-26s %12.0f %12.0f %7.2fx\n' "--jobs $j, $what" "$(calc "$files / $base")" \
            "$(calc "$files / $cur")" "$(calc "$base / $cur")"
    done
done
rm -rf "$work"
