#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/test.sh: configure, build and test every build of the project.
#
#   scripts/test.sh [native] [m32] [sanitize]     (default: all three)
#
#   native    the 64-bit build in build/
#   m32       a 32-bit (-m32) build in build-m32/, where every layout of the
#             binary interface is the 32-bit one
#   sanitize  the whole suite under AddressSanitizer and
#             UndefinedBehaviorSanitizer in build-asan/
#
# Each build is configured, built with -j$(nproc) and run with
# `ctest --output-on-failure -j$(nproc)`.  The script goes on after a
# failure, exits non-zero if any step failed, and ends with one line
# "N passed, N failed", summed over all builds (a build that does not
# configure or compile counts as one failed test; skipped tests are shown
# for each build and counted in neither number).
#
# First the packages of scripts/packages.txt are checked (dpkg-query, no
# network): those missing are installed with `bash .ci/run --deps-only`,
# through sudo when not root.  Where that cannot be done (no sudo, no
# network), the script stops at once, naming the missing packages and the
# command that installs them.  A skipped test names what it lacks in the
# summary.
#
# Environment: BUILD_PREFIX (default "build") names the build directories
# (BUILD_PREFIX, BUILD_PREFIX-m32, BUILD_PREFIX-asan); JOBS overrides the
# parallelism; M32_OPTIONS and SANITIZE_OPTIONS add CMake options to those
# builds; FORMAT_CHECK=off leaves out the check of the sources' format
# and licence lines (below); NO_INSTALL=1 goes on without installing missing packages (what
# needs them then fails or is skipped).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
prefix=${BUILD_PREFIX:-build}

total_passed=0
total_failed=0
status=0
summary=()

# Options of the 32-bit build.  Parts that need packages only the host
# architecture has can be switched off here, e.g. -DVS_SPT_TOOLS=OFF.
m32_options=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-m32.cmake" ${M32_OPTIONS:-})
sanitize_options=(-DVS_SPT_SANITIZE=ON ${SANITIZE_OPTIONS:-})

# Sanitizer reports end the test that caused them, with a stack trace.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

now() { date +%s; }

# --- PACKAGES ----------------------------------------------------------------
# The packages of scripts/packages.txt that are not installed, and Node.js
# with npm where the machine has no npm (as .ci/run installs them).
missing_packages() {
    local packages
    mapfile -t packages < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$root/scripts/packages.txt")
    comm -23 <(printf '%s\n' "${packages[@]}" | sort -u) \
        <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
            awk '$1 == "ii" {print $2}' | sort -u)
    if ! command -v npm >/dev/null 2>&1; then printf '%s\n' nodejs npm; fi
}

install_missing() {
    command -v dpkg-query >/dev/null 2>&1 || {
        echo "test.sh: no dpkg-query: the packages of scripts/packages.txt are not checked" >&2
        return
    }
    local missing
    mapfile -t missing < <(missing_packages)
    [ ${#missing[@]} -eq 0 ] && return
    echo "=== packages missing: ${missing[*]}"
    local how="sudo bash .ci/run --deps-only"
    if [ -n "${NO_INSTALL:-}" ]; then
        echo "test.sh: NO_INSTALL is set: going on without them (install them with: $how)" >&2
        return
    fi
    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        # sudo without a password, or with one asked on this terminal.
        if command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
            as_root=(sudo)
        else
            echo "test.sh: cannot install the missing packages (not root, and no sudo):" \
                "${missing[*]}" >&2
            echo "test.sh: install them with: $how" >&2
            exit 1
        fi
    fi
    # .ci/run --deps-only retries apt-get update a few times; without a
    # network there is nothing to wait for, so try the lists once first.
    if ! "${as_root[@]}" apt-get update -q >/dev/null 2>&1 ||
        ! "${as_root[@]}" bash "$root/.ci/run" --deps-only; then
        echo "test.sh: installing the missing packages failed: ${missing[*]}" >&2
        echo "test.sh: install them with: $how" >&2
        exit 1
    fi
    mapfile -t missing < <(missing_packages)
    if [ ${#missing[@]} -ne 0 ]; then
        echo "test.sh: still missing after the installation: ${missing[*]}" >&2
        exit 1
    fi
}

# record NAME PASSED FAILED SECONDS NOTE
record() {
    total_passed=$((total_passed + $2))
    total_failed=$((total_failed + $3))
    summary+=("$(printf '%-10s %4d passed, %4d failed  %5ds  %s' "$1" "$2" "$3" "$4" "$5")")
    if [ "$3" -ne 0 ]; then status=1; fi
}

# skip_reasons LOG NAME...: what the skipped tests NAME lacked, from
# ctest's full log: a test script's line "SKIP: reason", or the line after
# GoogleTest's "Skipped"; each reason once, up to a parenthesis, joined
# by "; ".
skip_reasons() {
    local log=$1
    shift
    local name
    for name in "$@"; do
        awk -v name="$name" '
            /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); on = ($0 == name); next }
            !on { next }
            /^<end of output>$/ { on = 0; next }
            /^SKIP: / { sub(/^SKIP: /, ""); print; found = 1; exit }
            after { print; found = 1; exit }
            /: Skipped$/ { after = 1 }
            END { if (!found) print name ": no reason given" }' "$log" | sed 's/ (.*//'
    done | awk '!seen[$0]++' | paste -sd ';' | sed 's/;/; /g'
}

# run_build NAME DIR CMAKE-OPTIONS...
run_build() {
    local name=$1 dir=$2
    shift 2
    local start log
    start=$(now)
    log="$dir/ctest-output.log"
    echo "=== $name: configure ($dir)"
    if ! cmake -S "$root" -B "$dir" -DVS_SPT_TESTS=ON "$@"; then
        record "$name" 0 1 $(($(now) - start)) "configure failed"
        return
    fi
    echo "=== $name: build"
    if ! cmake --build "$dir" -j "$jobs"; then
        record "$name" 0 1 $(($(now) - start)) "build failed"
        return
    fi
    echo "=== $name: test"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 \
        --no-tests=error 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    local line passed failed total skipped
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -z "$line" ]; then
        record "$name" 0 1 $(($(now) - start)) "ctest gave no result (exit $rc)"
        return
    fi
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    # Skipped tests (listed as "(Skipped)") count as neither passed nor
    # failed; the summary says what they lacked.
    local names
    mapfile -t names < <(sed -nE 's/^[[:space:]]+[0-9]+ - (.*) \(Skipped\)$/\1/p' "$log")
    skipped=${#names[@]}
    passed=$((total - failed - skipped))
    if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
        # ctest failed without a failing test (e.g. a test could not start).
        failed=1
    fi
    local note=""
    if [ "$skipped" -ne 0 ]; then
        note="$skipped skipped ($(skip_reasons "$dir/Testing/Temporary/LastTest.log" "${names[@]}"))"
    fi
    record "$name" "$passed" "$failed" $(($(now) - start)) "$note"
}

# run_counted NAME NOTE LOG [VAR=VALUE...] SCRIPT [ARG...]: runs SCRIPT
# (one that ends with a line "N passed, N failed") with the settings
# given, keeps its output in LOG and records its counts.  A failing exit
# with no failed step counts as one failure, and so does a run that gave
# no count line.  An exit of 77 (the script lacks something it needs) is
# shown as skipped, with the script's line "skipped: REASON", and counts
# in neither number.
run_counted() {
    local name=$1 note=$2 log=$3
    shift 3
    local start rc line passed failed script arg
    for arg in "$@"; do
        case $arg in *=*) ;; *) script=$arg; break ;; esac
    done
    start=$(now)
    env "$@" 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    if [ "$rc" -eq 77 ]; then
        line=$(grep -m 1 -o 'skipped: .*' "$log")
        summary+=("$(printf '%-10s %s  %5ds  %s' "$name" "${line:-skipped}" $(($(now) - start)) "$note")")
        return
    fi
    line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
    if [ -z "$line" ]; then
        record "$name" 0 1 $(($(now) - start)) "$script gave no result (exit $rc)"
        return
    fi
    read -r passed _ failed _ <<<"$line"
    if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
    record "$name" "$passed" "$failed" $(($(now) - start)) "$note"
}

builds=("$@")
if [ ${#builds[@]} -eq 0 ]; then builds=(native m32 sanitize); fi
for build in "${builds[@]}"; do
    case $build in
        native | m32 | sanitize) ;;
        *)
            echo "test.sh: unknown build '$build' (native, m32, sanitize)" >&2
            exit 2
            ;;
    esac
done

install_missing

for build in "${builds[@]}"; do
    case $build in
        native) run_build native "$prefix" -DVS_SPT_PYTHON=ON ;;
        m32) run_build m32 "$prefix-m32" "${m32_options[@]}" ;;
        sanitize) run_build sanitize "$prefix-asan" "${sanitize_options[@]}" ;;
    esac
done

# ---------------------------------------------------------------------------
# FORMAT (scripts/format.sh --check): every C and C++ source in the style
# of .clang-format, counted by file; skipped, with the reason, where
# clang-format 14 is missing.  With it, the licence lines
# (scripts/spdx.sh --check): every source file starts with its SPDX line.
# Both run with every test run; FORMAT_CHECK=off leaves them out.
# `scripts/format.sh` puts the sources in the style, `scripts/spdx.sh`
# adds the missing lines.
# ---------------------------------------------------------------------------
if [ "${FORMAT_CHECK:-on}" = on ]; then
    mkdir -p "$prefix"
    run_counted format "clang-format --dry-run" "$prefix/format-output.log" scripts/format.sh --check
    run_counted spdx "licence lines" "$prefix/spdx-output.log" scripts/spdx.sh --check
fi

# ---------------------------------------------------------------------------
# FUZZING AND THREADS (scripts/fuzz.sh, scripts/tsan.sh), on a full run only
# (no build named on the command line): the fuzz targets are built with
# clang in BUILD_PREFIX-fuzz, the corpus and the crash regressions replayed
# through each target, and each target fuzzed for FUZZ_SECONDS (60 here by
# default; 0 replays only); then the concurrent-reading test runs under
# ThreadSanitizer in BUILD_PREFIX-tsan.  Both count in the summary below,
# as does the memcheck run after them.
# ---------------------------------------------------------------------------
if [ $# -eq 0 ]; then
    mkdir -p "$prefix-fuzz"
    run_counted fuzz "replay and fuzz" "$prefix-fuzz/fuzz-output.log" \
        FUZZ_SECONDS="${FUZZ_SECONDS:-60}" FUZZ_BUILD="$prefix-fuzz" scripts/fuzz.sh

    start=$(now)
    if TSAN_BUILD="$prefix-tsan" scripts/tsan.sh; then
        record tsan 1 0 $(($(now) - start)) "threads under ThreadSanitizer"
    else
        record tsan 0 1 $(($(now) - start)) "scripts/tsan.sh failed"
    fi

    # --- MEMCHECK (scripts/memcheck.sh quick) ------------------------------
    # The filter's test binaries and one sample conversion under valgrind
    # memcheck, in the native build above (about half a minute on two
    # cores); the full run, with the host's tests and every sample, is
    # scripts/memcheck.sh on demand.  Counts its runs in the summary.
    run_counted memcheck "valgrind, quick" "$prefix/memcheck-output.log" \
        MEMCHECK_BUILD="$prefix" scripts/memcheck.sh quick
    # --- end of MEMCHECK ---------------------------------------------------
fi

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "$total_passed passed, $total_failed failed"
exit $status
