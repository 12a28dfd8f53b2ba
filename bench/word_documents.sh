#!/usr/bin/env bash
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
#    character attributes, hidden text), writing to a file in $TMPDIR,
#    with hyperfine (the three commands in one run, median of RUNS), and
#    prints each as a ratio to --to text.
# 3. Measures the peak resident memory of each on a 1 GiB document
#    (/usr/bin/time -v), beside the size of what it wrote.
#
# Environment: BUILD_DIR (default build-bench), RUNS (default 5), JOBS
# (build parallelism, default nproc).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${RUNS:-5}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$(mktemp -d "${TMPDIR:-/tmp}/spt-bench-wd.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVS_SPT_BENCH=ON \
    -DVS_SPT_TESTS=OFF >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$build" -j"$jobs" --target sprint-convert spt-make-document >"$work/build.log" 2>&1 \
    || { cat "$work/build.log" >&2; exit 1; }
convert="$build/tools/sprint-convert --no-progress"
make_doc="$build/bench/spt-make-document"
if ! $convert --to odt -o /dev/null "$root/examples/letter.spt" 2>/dev/null; then
    echo "word_documents.sh: this sprint-convert has no --to odt (minizip missing)" >&2
    exit 1
fi

doc="$work/doc-100M.spt"
"$make_doc" "$doc" 100M
echo "== --to text, odt, docx on $(($(stat -c %s "$doc") >> 20)) MiB"
hyperfine --style basic --warmup 1 --runs "$runs" --export-csv "$work/times.csv" \
    -n text "$convert --to text '$doc' -o '$work/out.txt'" \
    -n odt "$convert --to odt '$doc' -o '$work/out.odt'" \
    -n docx "$convert --to docx '$doc' -o '$work/out.docx'"
# command,mean,stddev,median,user,system,min,max
awk -F, 'NR > 1 { median[$1] = $4 }
    END { for (f in median) if (f != "text")
              printf "%-5s %.3f s, %.2f x --to text (%.3f s)\n", f, median[f], median[f] / median["text"], median["text"] }' \
    "$work/times.csv" | sort
ls -l "$work"/out.* | awk '{ printf "%s %d bytes\n", $NF, $5 }'
rm -f "$doc" "$work"/out.*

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
