#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/fuzz.sh: build the libFuzzer targets, replay their corpus and
# fuzz each of them for a bounded time.
#
#   scripts/fuzz.sh [TARGET...]      (default: every target)
#
# Targets: document, random_access, host_faults, ruler and renderers
# (fuzz/harness/*.cpp describe what each checks; renderers runs
# sprint-convert's host core and renderers, so the fuzz build includes the
# tools).
#
# Steps, for each target:
#   replay  every file of fuzz/corpus/TARGET/ and of the crash regressions
#           tests/regressions/TARGET/ runs once, under AddressSanitizer and
#           UndefinedBehaviorSanitizer;
#   fuzz    libFuzzer runs for FUZZ_SECONDS from a scratch copy of the
#           corpus (the checked-in corpus is never changed), with the
#           dictionary fuzz/spt.dict.  A crash, a leak, a broken property or
#           an input slower than FUZZ_TIMEOUT seconds ends it; the input is
#           saved in build-fuzz/artifacts/TARGET/.
# The script goes on after a failure, exits non-zero if any step failed,
# and ends with one line "N passed, N failed" (one step = one replay or one
# fuzzing run; a build that fails counts as one failed step).
#
# Environment:
#   FUZZ_SECONDS   seconds of fuzzing per target (default 60; 0: replay only)
#   FUZZ_TIMEOUT   seconds one input may take (default 10)
#   FUZZ_MAX_LEN   largest input libFuzzer makes, in bytes (default 4608:
#                  past two 2048-byte buffers of the filter)
#   FUZZ_BUILD     build directory (default build-fuzz)
#   JOBS           build parallelism (default: nproc)
#   CC, CXX        the clang to build with (default clang, clang++)
#
# To keep a crash as a regression, copy its input into
# tests/regressions/TARGET/ under a name that says what it breaks; the
# ordinary test suite replays it in every build from then on.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${FUZZ_SECONDS:-60}
timeout_s=${FUZZ_TIMEOUT:-10}
max_len=${FUZZ_MAX_LEN:-4608}
build=${FUZZ_BUILD:-build-fuzz}
jobs=${JOBS:-$(nproc)}
all_targets=(document random_access host_faults ruler renderers)

passed=0
failed=0
summary=()

step() { # NAME OK NOTE
    if [ "$2" -eq 0 ]; then
        passed=$((passed + 1))
        summary+=("$(printf '%-28s ok      %s' "$1" "$3")")
    else
        failed=$((failed + 1))
        summary+=("$(printf '%-28s FAILED  %s' "$1" "$3")")
    fi
}

finish() {
    echo
    echo "=== fuzz summary"
    printf '%s\n' "${summary[@]}"
    echo "$passed passed, $failed failed"
    if [ "$failed" -ne 0 ]; then exit 1; fi
    exit 0
}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all_targets[@]}"); fi
for t in "${targets[@]}"; do
    if [ ! -d "fuzz/corpus/$t" ]; then
        echo "fuzz.sh: unknown target '$t' (${all_targets[*]})" >&2
        exit 2
    fi
done

echo "=== fuzz: configure and build ($build)"
if ! CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root" -B "$build" \
        -DVS_SPT_FUZZ=ON -DVS_SPT_TESTS=OFF -DVS_SPT_TOOLS=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null; then
    step build 1 "configure failed (is clang installed?)"
    finish
fi
if ! cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"; then
    step build 1 "build failed"
    finish
fi

# A leak, a sanitizer report or a failed property ends the run with a
# stack trace.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for t in "${targets[@]}"; do
    binary="$build/fuzz/fuzz_$t"
    log="$build/fuzz-$t.log"
    inputs=(fuzz/corpus/"$t"/*)
    if [ -d "tests/regressions/$t" ]; then
        for f in tests/regressions/"$t"/*; do [ -f "$f" ] && inputs+=("$f"); done
    fi

    echo "=== fuzz: $t: replay ${#inputs[@]} inputs"
    if "$binary" -timeout="$timeout_s" "${inputs[@]}" >"$log" 2>&1; then
        step "$t replay" 0 "${#inputs[@]} inputs"
    else
        grep -E 'vs_spt fuzz:|ERROR|SUMMARY|Running:' "$log" | tail -n 8
        step "$t replay" 1 "see $log"
    fi

    [ "$seconds" -gt 0 ] || continue
    echo "=== fuzz: $t: fuzz for $seconds s"
    work="$build/corpus-$t"
    artifacts="$build/artifacts/$t"
    rm -rf "$work"
    mkdir -p "$work" "$artifacts"
    cp fuzz/corpus/"$t"/* "$work"/
    "$binary" -max_total_time="$seconds" -timeout="$timeout_s" -max_len="$max_len" \
        -rss_limit_mb=2048 -dict=fuzz/spt.dict -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" >"$log" 2>&1
    rc=$?
    runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)
    if [ "$rc" -eq 0 ]; then
        step "$t fuzz" 0 "$seconds s, ${runs:-?} runs"
    else
        grep -E 'vs_spt fuzz:|ERROR|SUMMARY|Test unit written' "$log" | tail -n 8
        step "$t fuzz" 1 "exit $rc after ${runs:-?} runs; input in $artifacts/, log $log"
    fi
done

finish
