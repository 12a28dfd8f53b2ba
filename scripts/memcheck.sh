#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/memcheck.sh: the test suite and sample conversions under valgrind
# memcheck, in a plain (non-sanitizer) build.
#
#   scripts/memcheck.sh [quick]
#
# Builds build-memcheck/ (tests on, as configured by default:
# RelWithDebInfo, with sprint-convert), then runs
# under `valgrind --leak-check=full --track-origins=yes`:
#
#   1. every GoogleTest binary that ctest knows, once each with all its
#      tests (the binary is what valgrind watches; one run per binary keeps
#      valgrind's start-up cost to a dozen runs instead of hundreds);
#   2. the script tests of sprint-convert (sprint_convert.cli and
#      sprint_convert.golden) with the program replaced by a wrapper that
#      runs it under valgrind, so every run they make is checked;
#   3. sprint-convert itself on every sample in examples/: each output
#      format, --hidden, --chunks, --chunk N for every chunk, standard
#      input, several inputs with --jobs 2 into --output-dir.
#
# A run fails when valgrind reports any error (an invalid read or write, a
# jump or a system call that depends on unset memory, a definite, indirect
# or possible leak), when the program fails, or when it is killed.
# Memory still reachable at exit is not a leak here.
#
# quick: the filter's own test binaries (tests/) and one sample converted
# to text and to JSON and one chunk of it read again: the short run that
# scripts/test.sh makes, about half a minute on two cores.  Two binaries
# are left out of it, each minutes under valgrind: random_access_test
# (300 random documents, every chunk re-read in random orders; the quick
# run still re-reads chunks through the saved random-access fuzz inputs
# that fuzz_regression_test replays) and threads_test (valgrind runs its
# threads one at a time; ThreadSanitizer covers it in scripts/tsan.sh).
#
# Tests not run under valgrind, and why:
#   alloc_failure_test   puts its own malloc in front of the C library's;
#                        valgrind replaces both, so nothing would fail
#   AllocShim.*          preload an allocator shim (LD_PRELOAD), which
#                        cannot stand in front of valgrind's allocator
#   install.*            build and install the package and a C host
#                        against it: packaging, not memory; the C host's
#                        calls are those binding_test makes
#   python.*             the Python package's tests, in the interpreter
#                        (and Dask's worker processes), not a program of ours
#   sprint_convert.installed  the installed layout of the same program
#   sprint_convert.html.browser  runs headless Chromium on the pages
#   sprint_convert.manual, sprint_convert.completion  the manual page and
#                        the shell completion: they run the program only for
#                        --help and --list-encodings, as sprint_convert.cli
#                        does under valgrind
#   sprint_convert.interrupt  kills its runs on purpose, which valgrind
#                        cannot report on; the paths of its runs are those
#                        of sprint_convert.cli, which runs here
#   sprint_convert.faults  kills its runs by signals on purpose and makes
#                        them fail through a preloaded shim (no O_TMPFILE,
#                        a thread limit, failing fsync and close); the
#                        paths they take run in the sanitize build
#   docs.*               read the Markdown files: no program of ours runs
#   sprint_convert.word_documents.libreoffice  opens our ODT and DOCX in
#                        LibreOffice, not a program of ours; the conversions
#                        to both formats run under valgrind below
#   sprint_view.*        drive the viewer's server from Python and headless
#                        Chromium with timeouts that valgrind's pace breaks;
#                        the server's code runs in the sanitize build under
#                        AddressSanitizer with leak checks instead
# Any other test that is not a GoogleTest binary makes the run fail until
# it is given a rule here.
#
# Ends with one line "N passed, N failed"; exits non-zero if any run
# failed.  Logs: build-memcheck/memcheck/<name>.log.
#
# Environment: MEMCHECK_BUILD names the build directory (default
# build-memcheck); JOBS sets how many runs go at once and the build
# parallelism (default: the number of processors).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${MEMCHECK_BUILD:-build-memcheck}
case $build in /*) ;; *) build="$root/$build" ;; esac
jobs=${JOBS:-$(nproc)}
quick=0
case ${1:-} in
    "") ;;
    quick) quick=1 ;;
    *)
        echo "memcheck.sh: unknown argument '$1' (quick)" >&2
        exit 2
        ;;
esac

if ! command -v valgrind >/dev/null; then
    echo "memcheck.sh: valgrind is not installed (apt-get install valgrind)" >&2
    echo "0 passed, 1 failed"
    exit 1
fi

echo "=== memcheck: configure and build ($build)"
mkdir -p "$build"
if ! cmake -S "$root" -B "$build" -DVS_SPT_TESTS=ON >"$build/memcheck-build.log" 2>&1 ||
    ! cmake --build "$build" -j "$jobs" >>"$build/memcheck-build.log" 2>&1; then
    tail -n 20 "$build/memcheck-build.log" >&2
    echo "memcheck.sh: the build failed (log: $build/memcheck-build.log)" >&2
    echo "0 passed, 1 failed"
    exit 1
fi
# Valgrind cannot run what a sanitizer built.
if grep -q '^VS_SPT_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "memcheck.sh: $build is a sanitizer build; name a plain one in MEMCHECK_BUILD" >&2
    echo "0 passed, 1 failed"
    exit 1
fi

logs="$build/memcheck"
rm -rf "$logs"
mkdir -p "$logs/runs" "$logs/work"
program="$build/tools/sprint-convert"

valgrind_options=(--leak-check=full --show-leak-kinds=definite,indirect,possible
    --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes
    --error-exitcode=99 --num-callers=30 --suppressions="$root/scripts/valgrind.supp")

# A wrapper that runs sprint-convert under valgrind, each run with a log of
# its own, for the script tests.  Exit status 99 marks a valgrind error.
wrapper="$logs/sprint-convert"
{
    echo '#!/bin/sh'
    printf 'exec valgrind'
    printf ' %q' "${valgrind_options[@]}" "--log-file=$logs/runs/sprint-convert.%p.log" "$program"
    echo ' "$@"'
} >"$wrapper"
chmod +x "$wrapper"

# The list of runs, one file per run in $logs/jobs: a name, the file for
# standard input, then the command and its arguments, one per line.
mkdir -p "$logs/jobs"
count=0
add_run_from() {
    local input=$1 name=$2
    shift 2
    count=$((count + 1))
    printf '%s\n' "$name" "$input" "$@" >"$logs/jobs/$(printf '%04d' $count)"
}
add_run() { add_run_from /dev/null "$@"; }
failed_setup=0
setup_failure() {
    echo "FAIL: $1"
    failed_setup=$((failed_setup + 1))
}

# 1 and 2: the tests that ctest knows.
if ! ctest --test-dir "$build" --show-only=json-v1 >"$logs/tests.json"; then
    setup_failure "ctest cannot list the tests"
fi
# The plan, one line per test: kind, name, then the command, separated by
# tabs.  CMake reads ctest's JSON (no other tool is needed for it).
cat >"$logs/plan.cmake" <<'EOF'
cmake_minimum_required(VERSION 3.20)
file(READ "${JSON}" json)
string(JSON tests GET "${json}" tests)
string(JSON count LENGTH "${tests}")
set(excluded alloc_failure_test)         # its own malloc, which valgrind replaces
set(skipped_prefixes "AllocShim\\." "install\\." "sprint_convert\\.installed$"
    "sprint_convert\\.html\\.browser$" "sprint_convert\\.manual$"
    "sprint_convert\\.completion$" "sprint_convert\\.interrupt$"
    "sprint_convert\\.faults$" "docs\\."
    "sprint_convert\\.word_documents\\.libreoffice$" "sprint_view\\." "python\\.")
    # see the head of memcheck.sh
set(scripts sprint_convert.cli sprint_convert.golden sprint_convert.readme)
set(slow threads_test random_access_test)  # left out of the quick run
set(binaries "")
file(WRITE "${PLAN}" "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON test GET "${tests}" ${i})
  string(JSON name GET "${test}" name)
  string(JSON n ERROR_VARIABLE none LENGTH "${test}" command)
  set(command "")
  if(n GREATER 0)
    math(EXPR m "${n} - 1")
    foreach(j RANGE ${m})
      string(JSON arg GET "${test}" command ${j})
      list(APPEND command "${arg}")
    endforeach()
  endif()
  list(GET command 0 exe)
  get_filename_component(base "${exe}" NAME)
  string(FIND "${exe}" "${BUILD}/" in_build)
  string(FIND "${exe}" "${BUILD}/tests/" in_tests)
  if(in_build EQUAL 0 AND EXISTS "${exe}" AND NOT IS_DIRECTORY "${exe}" AND NOT exe MATCHES "\\.sh$")
    if(base IN_LIST excluded)
      file(APPEND "${PLAN}" "skip\t${name}\n")
    elseif(QUICK AND (NOT in_tests EQUAL 0 OR base IN_LIST slow))
      file(APPEND "${PLAN}" "skip\t${name}\n")
    elseif(NOT exe IN_LIST binaries)
      list(APPEND binaries "${exe}")
    endif()
    continue()
  endif()
  set(skip FALSE)
  foreach(prefix IN LISTS skipped_prefixes)
    if(name MATCHES "^${prefix}")
      set(skip TRUE)
    endif()
  endforeach()
  string(REPLACE ";" "\t" line "${command}")
  if(skip OR (QUICK AND name IN_LIST scripts))
    file(APPEND "${PLAN}" "skip\t${name}\n")
  elseif(name IN_LIST scripts)
    file(APPEND "${PLAN}" "script\t${name}\t${line}\n")
  else()
    file(APPEND "${PLAN}" "unknown\t${name}\t${line}\n")
  endif()
endforeach()
foreach(exe IN LISTS binaries)
  get_filename_component(base "${exe}" NAME)
  file(APPEND "${PLAN}" "binary\t${base}\t${exe}\n")
endforeach()
EOF
cmake -DJSON="$logs/tests.json" -DPLAN="$logs/plan.txt" -DBUILD="$build" -DQUICK=$quick \
    -P "$logs/plan.cmake" || setup_failure "the test list cannot be read"

skipped=0
while IFS=$'\t' read -r kind name rest; do
    case $kind in
        skip) skipped=$((skipped + 1)) ;;
        binary) add_run "$name" valgrind "${valgrind_options[@]}" "$rest" ;;
        script)
            # The test's own command with the program replaced by the
            # wrapper; cli_test.sh is told that a tool runs it ("sanitized"),
            # which leaves out its check under a memory limit that valgrind
            # cannot run within.
            IFS=$'\t' read -r -a command <<<"$rest"
            for i in "${!command[@]}"; do
                if [ "${command[$i]}" = "$program" ]; then command[$i]=$wrapper; fi
            done
            case ${command[1]:-} in
                */cli_test.sh) command=("${command[@]:0:6}" sanitized) ;;
            esac
            add_run "$name" "${command[@]}"
            ;;
        unknown) setup_failure "$name: not a GoogleTest binary and no rule in scripts/memcheck.sh" ;;
    esac
done <"$logs/plan.txt"

# 3: sprint-convert on the samples.
samples=("$root"/examples/*.spt)
if [ ! -x "$program" ]; then setup_failure "no $program (is VS_SPT_TOOLS off?)"; fi
formats=()
for f in text trace json html odt docx; do
    # A format the program does not have is left out (exit status 2).
    if "$program" --to "$f" "${samples[0]}" >/dev/null 2>&1; then formats+=("$f"); fi
done
conversions=()
if [ $quick -eq 1 ]; then
    s=$root/examples/letter.spt
    add_run "convert letter.spt text" valgrind "${valgrind_options[@]}" "$program" --to text "$s"
    add_run "convert letter.spt json" valgrind "${valgrind_options[@]}" "$program" --to json "$s"
    if [[ " ${formats[*]} " == *" odt "* ]]; then
        add_run "convert letter.spt odt" valgrind "${valgrind_options[@]}" "$program" --to odt "$s"
    fi
    add_run "convert letter.spt chunk 1" valgrind "${valgrind_options[@]}" "$program" --chunk 1 "$s"
else
    for s in "${samples[@]}"; do
        b=$(basename "$s")
        for f in "${formats[@]}"; do
            add_run "convert $b $f" valgrind "${valgrind_options[@]}" "$program" --to "$f" "$s"
            add_run "convert $b $f hidden" valgrind "${valgrind_options[@]}" "$program" --to "$f" --hidden "$s"
        done
        add_run "convert $b chunks" valgrind "${valgrind_options[@]}" "$program" --chunks "$s"
        add_run "convert $b chunks json" valgrind "${valgrind_options[@]}" "$program" --chunks --to json "$s"
        chunks=$("$program" --chunks "$s" | grep -c '^[0-9]')
        for ((n = 0; n < chunks; ++n)); do
            for f in text trace; do
                add_run "convert $b chunk $n $f" valgrind "${valgrind_options[@]}" "$program" --to "$f" --chunk "$n" "$s"
            done
        done
        add_run_from "$s" "convert $b stdin" valgrind "${valgrind_options[@]}" "$program" -
    done
    add_run "convert all jobs 2" valgrind "${valgrind_options[@]}" "$program" -j 2 --to trace \
        --output-dir "$logs/work" "${samples[@]}"
fi

# Runs one job file: its log in $logs/<name>.log, then one result line.
run_one() {
    local file=$1 logs=$2
    mapfile -t job <"$file"
    local name=${job[0]} input=${job[1]}
    local log="$logs/$(tr ' /' '__' <<<"$name").log"
    local start=$SECONDS rc
    if [ "${job[2]}" = valgrind ]; then
        valgrind --log-file="$log.valgrind" "${job[@]:3}" >"$log" 2>&1 <"$input"
    else
        "${job[@]:2}" >"$log" 2>&1 <"$input"
    fi
    rc=$?
    printf '%s\t%s\t%s\n' "$rc" "$((SECONDS - start))" "$name"
}
export -f run_one

echo "=== memcheck: $count runs, $jobs at a time ($skipped tests not under valgrind; see the head of this script)"
started=$SECONDS
find "$logs/jobs" -type f | sort |
    xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2"' _ {} "$logs" >"$logs/results.txt"

passed=0
failed=$failed_setup
while IFS=$'\t' read -r rc seconds name; do
    if [ "$rc" -eq 0 ]; then
        passed=$((passed + 1))
        printf '  ok    %4ss  %s\n' "$seconds" "$name"
    else
        failed=$((failed + 1))
        log="$logs/$(tr ' /' '__' <<<"$name").log"
        why="exit $rc"
        if [ "$rc" -eq 99 ]; then why="valgrind reported errors"; fi
        printf '  FAIL  %4ss  %s (%s; %s)\n' "$seconds" "$name" "$why" "$log"
        # The first report of valgrind, or the end of the output.
        if [ -s "$log.valgrind" ] && grep -q 'ERROR SUMMARY: [1-9]' "$log.valgrind"; then
            grep -v '^==[0-9]*== *$' "$log.valgrind" | sed -n '/Command:/,$p' | sed -n '2,16p' | sed 's/^/        /'
        else
            tail -n 8 "$log" | sed 's/^/        /'
        fi
    fi
done < <(sort -t$'\t' -k3 "$logs/results.txt")

# The wrapped runs of the script tests: an error in any of them shows in
# its own log (the script may have expected a failing exit status).
for log in "$logs"/runs/sprint-convert.*.log; do
    [ -e "$log" ] || continue
    if grep -q 'ERROR SUMMARY: [1-9]' "$log"; then
        failed=$((failed + 1))
        echo "  FAIL  sprint-convert run under a script test ($log)"
        grep -m1 -A1 'Command:' "$log" | sed 's/^/        /'
    fi
done

echo "=== memcheck: $((SECONDS - started))s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
