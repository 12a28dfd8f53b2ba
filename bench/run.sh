#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bench/run.sh: build the benchmarks in Release and measure the filter and
# its command-line host.  Run on demand; the test suite never runs it.
#
#   bench/run.sh [BENCHMARK-OPTION]...
#
# 1. Builds build-bench/ (Release, VS_SPT_BENCH=ON) and runs spt-bench: the
#    filter alone, the floor of its contract and the re-reading of a chunk
#    at either end of a document (options go to Google Benchmark; default
#    seven repetitions in random order, so that a change of load on the
#    machine falls on all of them alike, and their medians reported).  The
#    filter is compiled into spt-bench beside the floor; spt-bench-shared
#    then measures the filter alone once more as libvs_spt.so, loaded as
#    sprint-convert loads it.
# 2. Times sprint-convert --to text (and --to html once the host knows it)
#    on a generated 256 MiB document, beside cat of the same file, with
#    hyperfine if installed (else bash's time), the median of 5 runs.
# 3. Measures the peak resident memory of sprint-convert on a 1 GiB
#    document with /usr/bin/time -v.
# 4. Prints a table of the figures.  MB are 10^6 bytes.
#
# Generated documents go to a folder in $TMPDIR (or /tmp) that is removed at
# the end.  Environment: BUILD_DIR (default build-bench), RUNS (timed runs
# per command, default 5), NO_HYPERFINE=1 (time with bash even where
# hyperfine is installed).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${RUNS:-5}
jobs=$(nproc 2>/dev/null || echo 2)

work=$(mktemp -d "${TMPDIR:-/tmp}/spt-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

say() { printf '\n== %s\n' "$*"; }

# --- build -------------------------------------------------------------------

say "building $build (Release)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVS_SPT_BENCH=ON \
    -DVS_SPT_TESTS=OFF >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$build" -j"$jobs" --target spt-bench spt-bench-shared spt-make-document \
    >"$work/build.log" 2>&1 \
    || { cat "$work/build.log" >&2; exit 1; }
bench="$build/bench/spt-bench"
bench_shared="$build/bench/spt-bench-shared"
make_doc="$build/bench/spt-make-document"

convert=""
if cmake --build "$build" -j"$jobs" --target sprint-convert >"$work/convert-build.log" 2>&1 \
        && [ -x "$build/tools/sprint-convert" ]; then
    convert="$build/tools/sprint-convert"
else
    echo "run.sh: sprint-convert did not build; its figures are left out" >&2
    tail -n 20 "$work/convert-build.log" >&2
fi

# --- (a), (b), (d): the benchmark binary --------------------------------------

say "spt-bench"
if [ $# -eq 0 ]; then
    set -- --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true
fi
"$bench" --benchmark_color=false "$@" | tee "$work/bench.txt"

result() { awk -v k="$1" '$1 == "RESULT" && $2 == k { print $3 }' "$work/bench.txt"; }
# fixed DIGITS VALUE: the value rounded, or "-" when there is none.
fixed() { awk -v d="$1" -v v="$2" 'BEGIN { if (v == "") print "-"; else printf "%.*f", d, v }'; }
filter_mbps=$(result filter_mbps)
ratio=$(result ratio_filter_floor)

say "spt-bench-shared: the filter alone as libvs_spt.so"
"$bench_shared" --benchmark_color=false --benchmark_filter='^(filter/(paragraphs|one_chunk)|floor)$' \
    "$@" | tee "$work/bench-shared.txt"
shared_result() { awk -v k="$1" '$1 == "RESULT" && $2 == k { print $3 }' "$work/bench-shared.txt"; }
shared_mbps=$(shared_result filter_mbps)

# --- (c): sprint-convert end to end ---------------------------------------------

# mbps BYTES SECONDS
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.1f", b / s / 1e6; else print "-" }'; }
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b != "" && b > 0) printf "%.3f", a / b; else print "-" }'; }

# median_seconds NAME COMMAND: the median wall time of the command, in seconds.
median_seconds() {
    local name=$1 cmd=$2
    if [ -z "${NO_HYPERFINE:-}" ] && command -v hyperfine >/dev/null; then
        hyperfine --style basic --warmup 1 --runs "$runs" --export-csv "$work/$name.csv" \
            "$cmd" >&2
        # command,mean,stddev,median,user,system,min,max
        awk -F, 'NR == 2 { print $4 }' "$work/$name.csv"
    else
        local i t times=()
        bash -c "$cmd" # warm-up: the file in the page cache
        for ((i = 0; i < runs; i++)); do
            t=$( { TIMEFORMAT=%R; time bash -c "$cmd"; } 2>&1 )
            times+=("$t")
        done
        printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
    fi
}

doc="$work/doc-256M.spt"
"$make_doc" "$doc" 256M
doc_bytes=$(stat -c %s "$doc")

say "cat and sprint-convert on a 256 MiB document"
cat_s=$(median_seconds cat "cat '$doc' > /dev/null")
cat_mbps=$(mbps "$doc_bytes" "$cat_s")

text_mbps="-" text_ratio="-" text_out="-" html_mbps="-" html_ratio="-" html_note=""
if [ -n "$convert" ]; then
    progress=()
    if "$convert" --help 2>&1 | grep -q -- '--no-progress'; then progress=(--no-progress); fi
    conv="'$convert' ${progress[*]:-}"
    if ! eval "$conv --to text '$doc'" > /dev/null; then
        echo "run.sh: sprint-convert --to text failed on the generated document" >&2
        exit 1
    fi
    text_out=$(eval "$conv --to text '$doc'" | wc -c)
    text_s=$(median_seconds text "$conv --to text '$doc' > /dev/null")
    text_mbps=$(mbps "$doc_bytes" "$text_s")
    text_ratio=$(ratio_of "$text_mbps" "$shared_mbps")
    if "$convert" --help 2>&1 | grep -qw 'html'; then
        html_s=$(median_seconds html "$conv --to html '$doc' > /dev/null")
        html_mbps=$(mbps "$doc_bytes" "$html_s")
        html_ratio=$(ratio_of "$html_mbps" "$shared_mbps")
    else
        html_note="(sprint-convert has no --to html yet: skipped)"
        echo "run.sh: $html_note" >&2
    fi
fi
rm -f "$doc"

# --- peak memory on 1 GiB -------------------------------------------------------

rss_text="-" rss_html="-"
if [ -n "$convert" ]; then
    if [ -x /usr/bin/time ]; then
        say "peak memory of sprint-convert on a 1 GiB document"
        big="$work/doc-1G.spt"
        "$make_doc" "$big" 1G
        peak() {
            /usr/bin/time -v "$convert" "${progress[@]}" --to "$1" "$big" 2>"$work/time.txt" >/dev/null
            awk -F': ' '/Maximum resident set size/ { printf "%.1f MiB", $2 / 1024 }' "$work/time.txt"
        }
        rss_text=$(peak text)
        if [ -z "$html_note" ]; then rss_html=$(peak html); fi
        rm -f "$big"
    else
        echo "run.sh: /usr/bin/time not found (Debian package time): peak memory left out" >&2
    fi
fi

# --- table -------------------------------------------------------------------------

row() { printf '  %-46s %s\n' "$1" "$2"; }
mb() {
    local v
    v=$(result "$1")
    if [ -n "$v" ]; then echo "$(fixed 1 "$v") MB/s"; else echo "-"; fi
}
say "summary (MB = 10^6 bytes; spt-bench figures are medians)"
row "filter alone, paragraph chunks (64 MiB)" "$(mb filter_mbps)"
row "filter alone, one chunk" "$(mb filter_one_chunk_mbps)"
row "filter alone, paragraph chunks, no fields" "$(mb filter_no_fields_mbps)"
row "filter alone, one chunk, no fields" "$(mb filter_one_chunk_no_fields_mbps)"
row "floor of the contract" "$(mb floor_mbps)"
row "floor, fields stored before every call" "$(mb floor_stored_mbps)"
row "floor, fields in the handle only" "$(mb floor_in_handle_mbps)"
row "ratio filter / floor (target >= 0.9)" "$(fixed 3 "$ratio")"
row "one chunk / floor" "$(fixed 3 "$(result ratio_one_chunk_floor)")"
row "one chunk / floor with the fields stored" "$(fixed 3 "$(result ratio_one_chunk_floor_stored)")"
row "filter as libvs_spt.so, paragraph chunks" "$(fixed 1 "$shared_mbps") MB/s"
row "filter as libvs_spt.so, one chunk" "$(fixed 1 "$(shared_result filter_one_chunk_mbps)") MB/s"
if [ -n "$convert" ]; then
    row "sprint-convert --to text (256 MiB)" "$text_mbps MB/s ($text_out bytes of text)"
    row "  ratio to the filter as libvs_spt.so (target >= 0.75)" "$text_ratio"
    if [ -n "$html_note" ]; then
        row "sprint-convert --to html" "$html_note"
    else
        row "sprint-convert --to html (256 MiB)" "$html_mbps MB/s"
        row "  ratio to the filter as libvs_spt.so" "$html_ratio"
    fi
else
    row "sprint-convert" "(not built: left out)"
fi
row "cat FILE > /dev/null (256 MiB)" "$cat_mbps MB/s"
row "peak RSS, --to text, 1 GiB (target < 16 MiB)" "$rss_text"
if [ -n "$convert" ] && [ -z "$html_note" ]; then row "peak RSS, --to html, 1 GiB" "$rss_html"; fi
for w in 1 256; do
    s=$(result "reread_${w}_start_us")
    e=$(result "reread_${w}_end_us")
    [ -n "$s" ] || continue
    row "re-read, $w chunk(s), 256 MiB: start / end" \
        "$(fixed 3 "$s") us / $(fixed 3 "$e") us per chunk, end/start $(fixed 3 "$(result "reread_${w}_end_over_start")")"
done
