#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bench/profile-convert.sh: instructions per input byte of sprint-convert
# --to FORMAT, beside those of the filter alone, counted by callgrind.
#
#   bench/profile-convert.sh [MIB [FORMAT]]   (default 16: a 16 MiB
#                                             document; FORMAT text)
#
# Builds build-bench-prof-convert/ (Release with debug information), writes
# a generated document of MIB MiB, and counts:
#   - the filter alone: one iteration of spt-bench's filter/paragraphs on a
#     document of the same size, inside VwStreamRead (the checksum host's
#     routines included);
#   - sprint-convert --to FORMAT on the document, the whole process, split
#     into the filter library's own functions and everything else (the
#     host: its routines, the input and output, the C library).
# Then prints the functions of the host that execute the most.  The
# callgrind files stay in the build folder's callgrind/ for
# callgrind_annotate.  Environment: BUILD_DIR, JOBS (compiler processes).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench-prof-convert}
mib=${1:-16}
format=${2:-text}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

command -v valgrind >/dev/null || { echo "profile-convert.sh: valgrind is not installed" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g \
    -DVS_SPT_BENCH=ON -DVS_SPT_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target spt-bench spt-make-document sprint-convert >/dev/null
out="$build/callgrind"
mkdir -p "$out"
doc="$out/doc-${mib}M.spt"
"$build/bench/spt-make-document" "$doc" "${mib}M"
bytes=$(stat -c %s "$doc")

# total FILE: the instructions counted in a callgrind file.
total() { callgrind_annotate "$1" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'; }
per_byte() { awk -v n="$1" -v d="$2" -v b="$bytes" 'BEGIN { printf "%.2f", n / d / b }'; }

filter_file="$out/filter_paragraphs.out"
valgrind --tool=callgrind --callgrind-out-file="$filter_file" --toggle-collect=VwStreamRead \
    "$build/bench/spt-bench" --spt-mib="$mib" --benchmark_filter='^filter/paragraphs$' \
    --benchmark_min_time=0.000001 >"$filter_file.log" 2>&1
iterations=$(awk '$1 == "filter/paragraphs" { print $6 }' "$filter_file.log")
filter_total=$(total "$filter_file")

convert_file="$out/sprint_convert_$format.out"
valgrind --tool=callgrind --callgrind-out-file="$convert_file" \
    "$build/tools/sprint-convert" --no-progress --to "$format" "$doc" >/dev/null 2>"$convert_file.log"
convert_total=$(total "$convert_file")
# Self counts by object, from the callgrind file itself: "ob=" and "cob="
# name objects (by number once named), a cost line after "calls=" is the
# inclusive cost of a call and not the caller's own.
by_object() {
    awk '
        function object(s,    id, rest) {
            if (match(s, /^\([0-9]+\)/)) {
                id = substr(s, 1, RLENGTH); rest = substr(s, RLENGTH + 2)
                if (rest != "") name[id] = rest
                return id
            }
            return s
        }
        /^ob=/ { ob = object(substr($0, 4)); next }
        /^cob=/ { object(substr($0, 5)); next }
        /^calls=/ { skip = 1; next }
        /^[0-9+*-]/ { if (skip) skip = 0; else cost[ob] += $NF; next }
        END { for (o in cost) printf "%d %s\n", cost[o], (o in name ? name[o] : o) }' "$1"
}
in_filter=$(by_object "$convert_file" | awk '$2 ~ /libvs_spt\.so/ { s += $1 } END { print s + 0 }')
in_host=$((convert_total - in_filter))

printf '\ndocument: %s bytes\n' "$bytes"
printf '  filter alone (filter/paragraphs)          %s instructions per input byte\n' \
    "$(per_byte "$filter_total" "${iterations:-1}")"
printf '  sprint-convert --to %-5s whole process   %s\n' "$format," "$(per_byte "$convert_total" 1)"
printf '    in the filter library                   %s\n' "$(per_byte "$in_filter" 1)"
printf '    in the host (and the C library)         %s\n' "$(per_byte "$in_host" 1)"
printf '\nthe functions that execute the most in sprint-convert, per input byte:\n'
callgrind_annotate --show-percs=no "$convert_file" 2>/dev/null |
    awk -v b="$bytes" -v root="$root/" '
        /file:function/ { on = 1; next }
        on && $1 ~ /^[0-9,]+$/ && shown < 14 {
            shown++; n = $1; gsub(",", "", n)
            line = $0; sub(/^ *[0-9,]+ +/, "", line); sub(/ \[[^]]*\]$/, "", line)
            gsub(root, "", line)
            printf "  %7.2f  %s\n", n / b, substr(line, 1, 110)
        }'
rm -f "$doc"
