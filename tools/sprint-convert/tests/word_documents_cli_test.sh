#!/usr/bin/env bash
# word_documents_cli_test.sh: --to odt and --to docx as users run them.
#
#   word_documents_cli_test.sh PROGRAM EXAMPLES-DIR [sanitized]
#
# -o, --output-dir and its extensions, --jobs against a serial run, the
# same bytes whatever the output is (a file, a pipe, a file opened for
# appending), failed writes that leave no partial file, the refusal to
# write a binary document to a terminal, and a large document converted
# under a memory limit (not in a sanitizer build).  What LibreOffice makes
# of the files is word_documents_test.py's.
set -u

abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
prog=$(abs "$1")
examples=$(abs "$2")
sanitized=${3:-}

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
cd "$T" || exit 1
cp "$examples"/*.spt .
docs=(codepage.spt letter.spt notes.spt table.spt)

pass=0
fail=0
status=0
run() {
    "$prog" "$@" >"$T/out" 2>"$T/err" </dev/null
    status=$?
}
check() {
    local name=$1
    shift
    if "$@"; then
        pass=$((pass + 1))
    else
        fail=$((fail + 1))
        echo "FAIL: $name"
        echo "  last status: $status"
        sed 's/^/  stderr: /' "$T/err" | head -5
    fi
}
err_is() { [ "$(cat "$T/err")" = "$1" ]; }
same() { cmp -s "$1" "$2"; }
no_temp_files() { [ -z "$(find "$T" -name '.*sprint-convert-*' 2>/dev/null)" ]; }

for fmt in odt docx; do
    run --to $fmt letter.spt -o letter.$fmt
    check "$fmt: -o writes the document" [ "$status" = 0 ] && [ -s letter.$fmt ] && [ ! -s "$T/err" ]
    check "$fmt: -o prints nothing" [ ! -s "$T/out" ]
    check "$fmt: a zip archive" [ "$(head -c 2 letter.$fmt)" = PK ]
    "$prog" --to $fmt letter.spt >stdout.$fmt
    check "$fmt: standard output redirected to a file gives the same bytes" same stdout.$fmt letter.$fmt
    "$prog" --to $fmt letter.spt | cat >pipe.$fmt
    check "$fmt: standard output through a pipe gives the same bytes" same pipe.$fmt letter.$fmt
    echo HEAD >append.$fmt
    "$prog" --to $fmt letter.spt >>append.$fmt
    check "$fmt: a file opened for appending gets the document after its contents" \
        cmp -s <(tail -c +6 append.$fmt) letter.$fmt
    check "$fmt: ... and keeps them" [ "$(head -n 1 append.$fmt)" = HEAD ]

    run --to $fmt --output-dir serial.$fmt "${docs[@]}"
    check "$fmt: --output-dir names the outputs .$fmt" [ -s serial.$fmt/letter.$fmt ] && [ -s serial.$fmt/table.$fmt ]
    check "$fmt: --output-dir output as -o" same serial.$fmt/letter.$fmt letter.$fmt
    run --to $fmt --output-dir jobs.$fmt --jobs 3 "${docs[@]}"
    check "$fmt: --jobs 3 gives the same files as a serial run" diff -r serial.$fmt jobs.$fmt
    "$prog" --to $fmt "${docs[@]}" missing.spt >"$T/serial.out" 2>"$T/serial.err"
    s1=$?
    "$prog" --to $fmt --jobs 3 "${docs[@]}" missing.spt >"$T/jobs.out" 2>"$T/jobs.err"
    s2=$?
    check "$fmt: --jobs 3 to standard output as serial" same "$T/serial.out" "$T/jobs.out"
    check "$fmt: --jobs 3 messages and status as serial" same "$T/serial.err" "$T/jobs.err" && [ "$s1" = "$s2" ] && [ "$s1" = 1 ]

    # A failed write leaves no partial file.
    echo OLD >kept.$fmt
    (ulimit -f 1; "$prog" --to $fmt -o kept.$fmt notes.spt) >"$T/out" 2>"$T/err"
    status=$?
    check "$fmt: write past the size limit fails" [ "$status" = 1 ]
    check "$fmt: write past the size limit is named" err_is "sprint-convert: kept.$fmt: File too large"
    check "$fmt: the old output is kept" [ "$(cat kept.$fmt)" = OLD ]
    check "$fmt: no temporary file is left behind" no_temp_files
    if [ -w /dev/full ]; then
        "$prog" --to $fmt letter.spt >/dev/full 2>"$T/err"
        status=$?
        check "$fmt: full standard output fails" [ "$status" = 1 ]
        check "$fmt: full standard output is named" err_is "sprint-convert: standard output: No space left on device"
    fi
    run --to $fmt -o out.$fmt missing.spt
    check "$fmt: a failed input writes nothing" [ "$status" = 1 ] && [ ! -e out.$fmt ]

    # A binary document is not written to a terminal.
    if command -v script >/dev/null; then
        script -qec "$prog --to $fmt letter.spt" /dev/null >"$T/err" 2>&1 </dev/null
        status=$?
        check "$fmt: refused on a terminal" [ "$status" = 2 ]
        check "$fmt: the refusal says what to do" \
            grep -qF "sprint-convert: --to $fmt writes a binary document: name it with -o or --output-dir" "$T/err"
        script -qec "$prog --to $fmt letter.spt -o tty.$fmt" /dev/null >"$T/err" 2>&1 </dev/null
        check "$fmt: on a terminal with -o" same tty.$fmt letter.$fmt
    fi
done

# A large document in little memory: the text part goes through to the
# container as it is written.
if [ -z "$sanitized" ]; then
    python3 -c '
import sys
para = b"\x02Lorem\x0e ipsum\tdolor sit amet, \x05consectetur\x0e adipiscing elit.\r\n"
with open(sys.argv[1], "wb") as f:
    for i in range(4):
        f.write(b"\x0bL5,R60,I5,T%d 40\r\n" % (10 + i) + para * 250000)
' big.spt
    size=$(stat -c %s big.spt)
    for fmt in odt docx; do
        (ulimit -v 98304; "$prog" --to $fmt big.spt -o big.$fmt) >"$T/out" 2>"$T/err"
        status=$?
        check "$fmt: a $((size >> 20)) MiB document converts in 96 MiB of address space" \
            [ "$status" = 0 ] && [ ! -s "$T/err" ]
        part=$([ $fmt = odt ] && echo content.xml || echo word/document.xml)
        check "$fmt: its text is whole" [ "$(unzip -p big.$fmt $part | grep -o 'adipiscing' | wc -l)" = 1000000 ]
        rm -f big.$fmt
    done
    rm -f big.spt
fi

echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
