#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_golden.sh: the outputs of sprint-convert for the sample documents,
# compared with the golden files in examples/golden/.
#
#   examples/check_golden.sh PROGRAM            compare (the CTest test
#                                               sprint_convert.golden)
#   examples/check_golden.sh --update PROGRAM   write the golden files anew
#
# For each examples/NAME.spt: NAME.txt (--to text), NAME.hidden.txt
# (--to text --hidden), NAME.trace (--to trace) and NAME.html (--to html);
# letter.proportional.html (--to html --font proportional); and where the
# program offers them NAME.odt.parts and NAME.docx.parts (--to odt, --to
# docx: every entry of the zip container in its order, its name and
# whether it is stored, then its XML as written).  After a change that
# alters an output on purpose, regenerate with --update (e.g.
# examples/check_golden.sh --update build/tools/sprint-convert) and review
# the diff before committing it.  The samples themselves are written by
# examples/make_samples.py; this also checks that they are what it writes,
# and that every chunk read alone (--chunk N) gives the text and the HTML
# body of the whole document when put together.
set -uo pipefail

update=0
if [ "${1:-}" = "--update" ]; then update=1; shift; fi
program=${1:?usage: check_golden.sh [--update] PROGRAM}
case $program in
    */*) program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program") ;;
esac
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
golden=$here/golden
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
passed=0
check() {   # check GOLDEN-NAME ARGS...
    check_through cat "$@"
}
check_through() {   # check_through FILTER GOLDEN-NAME ARGS...: the output read by FILTER
    local filter=$1 name=$2
    shift 2
    if ! (cd "$here" && "$program" "$@" | "$filter") >"$scratch/$name" 2>"$scratch/$name.err"; then
        echo "FAIL $name: sprint-convert $* exited with an error:"
        cat "$scratch/$name.err"
        failed=$((failed + 1))
        return
    fi
    if [ "$update" = 1 ]; then
        cp "$scratch/$name" "$golden/$name"
    elif diff -u "$golden/$name" "$scratch/$name" >"$scratch/$name.diff"; then
        passed=$((passed + 1))
    else
        echo "FAIL $name differs from examples/golden/$name:"
        head -40 "$scratch/$name.diff"
        failed=$((failed + 1))
    fi
}

# The entries of a zip archive on standard input, one after the other.
parts() {
    python3 -c '
import io, sys, zipfile
z = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()))
for i in z.infolist():
    how = "stored" if i.compress_type == zipfile.ZIP_STORED else "deflated"
    sys.stdout.buffer.write(b"=== %s (%s)\n" % (i.filename.encode(), how.encode()))
    data = z.read(i)
    sys.stdout.buffer.write(data if data.endswith(b"\n") else data + b"\n")'
}
# --to odt and --to docx exist where the program was built with zlib.
word_documents=0
if command -v python3 >/dev/null &&
    "$program" --to odt -o /dev/null "$here/letter.spt" 2>/dev/null; then
    word_documents=1
else
    echo "SKIP the .odt.parts and .docx.parts files: no --to odt in this build or no python3"
fi
for doc in "$here"/*.spt; do
    base=$(basename "$doc" .spt)
    check "$base.txt" --to text "$base.spt"
    check "$base.hidden.txt" --to text --hidden "$base.spt"
    check "$base.trace" --to trace "$base.spt"
    check "$base.html" --to html "$base.spt"
    if [ "$word_documents" = 1 ]; then
        check_through parts "$base.odt.parts" --to odt "$base.spt"
        check_through parts "$base.docx.parts" --to docx "$base.spt"
    fi
done
# The page in the other font differs only in its style sheet: one sample.
check letter.proportional.html --to html --font proportional letter.spt

# Every chunk read alone (--chunk N), the outputs put together in order,
# is the whole document: its text, and the body of its HTML page.
body() { sed -n '/^<main>$/,/^<\/main>$/p' | sed '1d;$d'; }
alone() {   # alone FILE FORMAT: every chunk's output, in order
    local n
    n=$(XDG_CACHE_HOME=$scratch/cache "$program" --chunks "$1" | grep -vc '^#')
    for ((i = 0; i < n; i++)); do
        XDG_CACHE_HOME=$scratch/cache "$program" --to "$2" --chunk "$i" "$1" |
            if [ "$2" = html ]; then body; else cat; fi
    done
}
if [ "$update" = 0 ]; then
    for doc in "$here"/*.spt; do
        base=$(basename "$doc" .spt)
        if cmp -s <(alone "$doc" text) "$golden/$base.txt" &&
            cmp -s <(alone "$doc" html) <(body <"$golden/$base.html"); then
            passed=$((passed + 1))
        else
            echo "FAIL $base: its chunks read alone are not the whole document"
            failed=$((failed + 1))
        fi
    done
fi

if [ "$update" = 0 ] && command -v python3 >/dev/null; then
    if python3 "$here/make_samples.py" --check; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
fi

if [ "$update" = 1 ]; then
    echo "golden files written to $golden"
    [ "$failed" = 0 ]
    exit
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
