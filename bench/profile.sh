#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bench/profile.sh: instructions per input byte of the filter and of the
# floor loop, counted by callgrind on a small document.
#
#   bench/profile.sh [MIB]      (default 4: a 4 MiB document)
#
# Builds build-bench-prof/ (Release with debug information), runs spt-bench
# under valgrind --tool=callgrind for one iteration of each benchmark below,
# counting only inside VwStreamRead (the filter) or the floor loop, and
# prints the instructions per input byte and the functions that execute
# them.  The callgrind files stay in build-bench-prof/callgrind/ for
# callgrind_annotate --auto=yes.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench-prof}
mib=${1:-4}
jobs=$(nproc 2>/dev/null || echo 2)

command -v valgrind >/dev/null || { echo "profile.sh: valgrind is not installed" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g \
    -DVS_SPT_BENCH=ON -DVS_SPT_TESTS=OFF -DVS_SPT_TOOLS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target spt-bench >/dev/null
out="$build/callgrind"
mkdir -p "$out"

bytes=$((mib * 1048576))
# profile NAME TOGGLE: one iteration of benchmark NAME, counted inside TOGGLE.
profile() {
    local name=$1 toggle=$2 file iterations total
    file="$out/$(echo "$name" | tr / _).out"
    valgrind --tool=callgrind --callgrind-out-file="$file" --toggle-collect="$toggle" \
        "$build/bench/spt-bench" --spt-mib="$mib" --benchmark_filter="^$name\$" \
        --benchmark_min_time=0.000001 >"$file.log" 2>&1
    iterations=$(awk -v n="$name" '$1 == n { print $6 }' "$file.log")
    total=$(callgrind_annotate "$file" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
    printf '\n%s: %s instructions for %s x %s bytes = %.2f per input byte\n' "$name" \
        "$total" "${iterations:-?}" "$bytes" \
        "$(awk -v t="$total" -v i="${iterations:-1}" -v b="$bytes" 'BEGIN { print t / i / b }')"
    callgrind_annotate --show-percs=no "$file" 2>/dev/null |
        awk -v i="${iterations:-1}" -v b="$bytes" -v root="$root/" '
            /file:function/ { on = 1; next }
            on && /^-+$/ && seen { on = 0 }
            on && $1 ~ /^[0-9,]+$/ && shown < 12 {
                seen = 1; shown++; n = $1; gsub(",", "", n)
                line = $0; sub(/^ *[0-9,]+ +/, "", line); sub(/ \[[^]]*\]$/, "", line)
                gsub(root, "", line)
                printf "  %7.2f  %s\n", n / i / b, substr(line, 1, 120)
            }'
}

profile filter/paragraphs VwStreamRead
profile filter/one_chunk/no_fields VwStreamRead
profile floor '*floor_loop*'
profile floor/stored '*floor_loop*'
profile floor/in_handle '*floor_loop*'
