#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# cli_test.sh: sprint-convert as users run it.
#
#   cli_test.sh PROGRAM FILTER FAKE-FILTER EXAMPLES-DIR [sanitized]
#
# Options and usage errors, messages and exit statuses, the filter library
# checks, failed writes, atomic outputs, several inputs, --jobs against a
# serial run, --chunk against the full reading, standard input, a large
# document converted under a memory limit (skipped in a sanitizer build,
# whose shadow memory needs more address space than the limit), and the
# editable documents.
# Ends with "N passed, N failed"; exits 1 if any check failed.
set -u
# shellcheck source=check.sh
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
prog=$(abs "$1")
filter=$(abs "$2")
fake=$(abs "$3")
examples=$(abs "$4")
sanitized=${5:-}

T=$(mktemp -d)
trap 'chmod -R u+w "$T" 2>/dev/null; umount "$T/full" 2>/dev/null; rm -rf "$T"' EXIT
cd "$T" || exit 1
cp "$examples"/*.spt .
docs=(codepage.spt letter.spt notes.spt table.spt)

status=0

# run ARGS...: runs the program; stdout in $T/out, stderr in $T/err.
run() {
    "$prog" "$@" >"$T/out" 2>"$T/err" </dev/null
    status=$?
}
# A failed check shows the last run.
show_failure() {
    echo "  last status: $status"
    sed 's/^/  stderr: /' "$T/err" | head -5
}
err_is() { [ "$(cat "$T/err")" = "$1" ]; }
err_has() { grep -qF -- "$1" "$T/err"; }
err_lines() { [ "$(wc -l <"$T/err")" -eq "$1" ]; }
out_empty() { [ ! -s "$T/out" ]; }
same() { cmp -s "$1" "$2"; }
no_temp_files() { [ -z "$(find "${1:-$T}" -name '.*sprint-convert-*' 2>/dev/null)" ]; }

# --- help, version -----------------------------------------------------
run --help
check "--help exits 0" [ "$status" = 0 ]
check "--help prints usage to stdout" grep -q '^Usage: sprint-convert' "$T/out"
check "--help prints nothing on stderr" [ ! -s "$T/err" ]
run --version
check "--version exits 0 with the version" [ "$status" = 0 ]
check "--version names the program" grep -q '^sprint-convert [0-9]' "$T/out"
check "--version names the filter found" grep -qx "filter: $(realpath "$filter")" "$T/out"
check "--version gives the filter's version and SONAME" \
    grep -qE '^filter version: [0-9]+\.[0-9]+\.[0-9]+ \(libvs_spt\.so\.[0-9]+\)$' "$T/out"
check "--version labels the build stamp as the filter's own" \
    grep -q "^filter's own build stamp: Oct 12 1995 17:03:58 (fixed" "$T/out"
check "--version gives the licence, as GNU programs do" \
    grep -q '^License Apache-2.0: Apache License, Version 2.0$' "$T/out"
# Whatever its own output is, a program whose standard output is full
# says so, as coreutils do: --help, --version, --list-encodings.
if [ -w /dev/full ]; then
    for args in --help --version --list-encodings; do
        "$prog" $args >/dev/full 2>"$T/err"
        status=$?
        check "$args onto a full device: exit 1" [ "$status" = 1 ]
        check "$args onto a full device: \"write error\"" \
            err_is "sprint-convert: write error: No space left on device"
    done
fi
run --filter "$fake" --version
check "--version reports the filter that --filter names" \
    err_is "" && grep -qx "filter: $fake: not the Sprint filter: wrong marker word" "$T/out"
cp -L "$filter" "$T/renamed.so"
run --filter "$T/renamed.so" -V
check "-V: a file name without a version still has its SONAME" \
    grep -qE '^filter version: unknown \(libvs_spt\.so\.[0-9]+\)$' "$T/out"
rm -f "$T/renamed.so"

# --- the conventions of getopt -----------------------------------------
"$prog" letter.spt >"$T/expected.letter" 2>/dev/null
"$prog" --to trace letter.spt >"$T/expected.trace.letter" 2>/dev/null
# same_as EXPECTED ARGS...: the run succeeds and prints EXPECTED.
same_as() {
    local expected=$1
    shift
    run "$@"
    [ "$status" = 0 ] && cmp -s "$T/out" "$expected"
}
check "--opt=value" same_as "$T/expected.trace.letter" --to=trace letter.spt
check "an unambiguous abbreviation" same_as "$T/expected.trace.letter" --t trace letter.spt
check "an abbreviation with =value" same_as "$T/expected.trace.letter" --t=trace --no-prog letter.spt
check "options after the files" same_as "$T/expected.trace.letter" letter.spt --to trace
cp letter.spt ./-dash.spt
check "-- ends the options" same_as "$T/expected.letter" -- -dash.spt
check "bundled short options" grep -q '^filter: ' <("$prog" -Vj2)
check "a short option's value in the same word" same_as "$T/expected.letter" -j1 letter.spt
rm -f ./-dash.spt

# --- usage errors: exit 2, one message, nothing converted --------------
usage_case() {   # usage_case EXPECTED-MESSAGE-PART ARGS...
    local part=$1
    shift
    run "$@"
    check "usage error for: $*" [ "$status" = 2 ]
    check "usage message for: $*" err_has "$part"
    check "usage error starts with the program name: $*" grep -q '^sprint-convert: ' "$T/err"
    check "no output for usage error: $*" out_empty
}
usage_case "unrecognized option '--frobnicate'" --frobnicate letter.spt
usage_case "invalid option -- 'x'" -x letter.spt
usage_case "option '--out' is ambiguous; possibilities: '--output' '--output-dir' '--output-encoding'" --out x.txt letter.spt
usage_case "--to pdf: unknown format" --to pdf letter.spt
usage_case "option '--to' requires an argument" letter.spt --to
usage_case "option '--jobs' requires an argument" letter.spt -j
usage_case "--jobs 0: not a number of jobs" --jobs 0 letter.spt
usage_case "--jobs x: not a number of jobs" --jobs x letter.spt
usage_case "--jobs 1000: not a number of jobs" -j 1000 letter.spt
usage_case "--jobs -3: not a number of jobs" --jobs=-3 letter.spt
usage_case "--chunk -1: not a chunk number" --chunk -1 letter.spt
usage_case "--chunk 1x: not a chunk number" --chunk 1x letter.spt
usage_case "option '--hidden' doesn't allow an argument" --hidden=yes letter.spt
usage_case "option '--hidden' doesn't allow an argument" --hid=yes letter.spt
usage_case "--font serif: unknown font" --font serif letter.spt
usage_case "--lang en_US: not a language tag" --to html --lang en_US letter.spt
usage_case "--lang e: not a language tag" --lang e letter.spt
usage_case "--output-encoding NO-SUCH-ENCODING: unknown encoding" --output-encoding NO-SUCH-ENCODING letter.spt
usage_case "--output-encoding applies to --to text" --output-encoding ISO-8859-1 --to json letter.spt
usage_case "exclude each other" --chunks --chunk 1 letter.spt
usage_case "-o names one output" -o x.txt letter.spt table.spt
usage_case "exclude each other" -o x.txt --output-dir d letter.spt
usage_case "--encoding NO-SUCH-CODE-PAGE: unknown encoding" --encoding NO-SUCH-CODE-PAGE letter.spt
# The format's codes are single bytes: a code page whose characters hold
# such bytes (zero bytes of UTF-16 and UTF-32, escape sequences) gives
# mojibake, so it is refused, saying what is accepted.
for enc in UTF-16 UTF-16LE UTF-32 UCS-2 UCS-4 ISO-2022-JP ISO-2022-KR; do
    usage_case "--encoding $enc: not a code page of these documents, whose codes are single bytes; accepted: the code pages of one byte a character (CP437," --encoding $enc letter.spt
done
# ... while single-byte code pages (EBCDIC too) and the multi-byte ones
# that keep the codes apart are read.
for enc in CP850 CP037 UTF-8 EUC-JP SHIFT_JIS GB18030 BIG5 UTF-7; do
    run --encoding $enc letter.spt
    check "--encoding $enc is accepted" [ "$status" = 0 ] && [ ! -s "$T/err" ]
done
# An option that changes nothing in what is asked for is refused.
usage_case "--font sets the page of --to html, odt and docx; --to text has none" --font proportional letter.spt
usage_case "--font sets the page of --to html, odt and docx; --to json has none" --to json --font columns letter.spt
usage_case "--chunks lists the chunk index as text (the default) or as JSON Lines (--to json), not with --to html" --chunks --to html letter.spt
usage_case "not with --to trace" --chunks --to trace letter.spt
usage_case "--chunks lists the chunk index: --hidden changes nothing in it" --chunks --hidden letter.spt
usage_case "--chunks lists the chunk index: --font changes nothing in it" --chunks --to json --font columns letter.spt
usage_case "--lang sets the language of --to odt and docx; --to html has none" --to html --lang de letter.spt
usage_case "--list-encodings writes the names on standard output and reads no file: no --output with it" --list-encodings -o F
usage_case "no --output-dir with it" --list-encodings --output-dir d
usage_case "no --to with it" --to html --list-encodings
usage_case "no --encoding with it" --list-encodings --encoding CP850
usage_case "no FILE with it" --list-encodings letter.spt
usage_case "--width fills the lines of --to text; --to html has none" --width 40 --to html letter.spt
usage_case "--chunks lists the chunk index: --width changes nothing in it" --width 40 --chunks letter.spt
usage_case "--width 9: not a number of columns from 10 to 999" --width 9 letter.spt
usage_case "--width 1000: not a number of columns" --width 1000 letter.spt
usage_case "--width x: not a number of columns" --width x letter.spt
# Two documents of a format that is a file each, back to back in one
# output, are no document: a reader sees one at most.
one_file_formats=(html)
"$prog" --to odt -o /dev/null letter.spt 2>/dev/null && one_file_formats+=(odt docx)
for fmt in "${one_file_formats[@]}"; do
    run --to $fmt letter.spt table.spt
    check "--to $fmt: two inputs on standard output are a usage error" [ "$status" = 2 ] && out_empty
    check "--to $fmt: ... naming --output-dir" \
        err_has "sprint-convert: --to $fmt writes a file for each document, and 2 inputs were given: name a folder for them with --output-dir"
    run --chunks --to $fmt -o index.$fmt letter.spt
    check "--chunks --to $fmt is refused, and writes nothing" [ "$status" = 2 ] && [ ! -e index.$fmt ] &&
        err_has "--chunks lists the chunk index as text (the default) or as JSON Lines (--to json), not with --to $fmt"
done
check "no file written after usage errors" [ ! -e F ] && [ ! -e d ]
check "no file written after usage errors" [ ! -e x.txt ] && [ ! -e d ]

# --- per-input errors: message, the others still converted, exit 1 ----
mkdir folder
: >empty.spt
run missing.spt letter.spt folder empty.spt table.spt
check "failed inputs give exit 1" [ "$status" = 1 ]
check "missing file" err_has "sprint-convert: missing.spt: No such file or directory"
check "directory" err_has "sprint-convert: folder: Is a directory"
check "empty file" err_has "sprint-convert: empty.spt: empty file"
check "one line per failed input" err_lines 3
"$prog" letter.spt table.spt >"$T/expected" 2>/dev/null
check "the other inputs are converted" same "$T/out" "$T/expected"
if [ "$(id -u)" != 0 ]; then
    cp letter.spt locked.spt && chmod 000 locked.spt
    run locked.spt
    check "unreadable file" err_is "sprint-convert: locked.spt: Permission denied"
fi
truncate -s 4294967296 huge.spt
run huge.spt
check "a document of 4 GiB is refused" err_has "sprint-convert: huge.spt: too large"
rm -f huge.spt
run --chunk 99 letter.spt
check "a chunk that does not exist" err_has "sprint-convert: letter.spt: no chunk 99: the document has"
check "a chunk that does not exist fails" [ "$status" = 1 ]

# Names with a newline, an escape sequence or bytes outside UTF-8 reach
# the terminal only in the shell's $'...' form, which reads back as the
# same name.
evil=$'bad\n\e[31mname\xff\'s.spt'
cp letter.spt "$evil"
run --output-dir "$evil.d" "$evil" missing-"$evil"
check "a hostile name: no control byte on standard error" \
    bash -c '! LC_ALL=C grep -q "[[:cntrl:]]" <(tr -d "\n" <"$1")' _ "$T/err"
check "a hostile name: one line per message" err_lines 1
shown=$(sed -n 's/^sprint-convert: \(.*\): No such file or directory$/\1/p' "$T/err")
check "a hostile name is shown in the \$'...' form" [ "${shown:0:2}" = "\$'" ]
check "the name shown reads back as the name" [ "$(eval "printf %s $shown")" = "missing-$evil" ]
check "its output has the name too" [ -s "$evil.d/${evil%.spt}.txt" ]
rm -rf "$evil" "$evil.d"
run --to $'\e[2J'
check "a hostile option value is shown in the \$'...' form" err_has "--to \$'\\x1b[2J': unknown format"

# --- the filter library ------------------------------------------------
run --filter "$T/no-such-filter.so" letter.spt
check "missing filter library exits 1" [ "$status" = 1 ]
check "missing filter library is named" err_is "sprint-convert: $T/no-such-filter.so: filter library: No such file or directory"
run --filter "$fake" letter.spt
check "a library that is not the filter is refused" err_is "sprint-convert: $fake: not the Sprint filter: wrong marker word"
check "nothing converted with the wrong filter" out_empty
VS_SPT_FILTER=$fake "$prog" letter.spt >"$T/out" 2>"$T/err"
status=$?
check "VS_SPT_FILTER is used" err_has "not the Sprint filter"
echo "not a library" >bogus.so
run --filter "$T/bogus.so" letter.spt
check "a file that is no library" err_has "sprint-convert: $T/bogus.so: cannot load the filter:"
env -u VS_SPT_FILTER "$prog" letter.spt >"$T/out" 2>"$T/err"
check "the filter is found in the build tree" same "$T/out" "$T/expected.letter"
VS_SPT_FILTER=$fake "$prog" --filter "$filter" letter.spt >"$T/out" 2>"$T/err"
check "--filter overrides VS_SPT_FILTER" same "$T/out" "$T/expected.letter"

# --- failed writes -----------------------------------------------------
if [ -w /dev/full ]; then
    run -o /dev/full letter.spt
    check "write to a full device fails" [ "$status" = 1 ]
    check "full device is named" err_is "sprint-convert: /dev/full: No space left on device"
    "$prog" letter.spt >/dev/full 2>"$T/err"
    status=$?
    check "full standard output fails" [ "$status" = 1 ]
    check "full standard output is named" err_is "sprint-convert: standard output: No space left on device"
fi
# A file size limit makes the write fail half-way (EFBIG).
echo OLD >kept.trace
(ulimit -f 2; "$prog" --to trace -o kept.trace letter.spt) >"$T/out" 2>"$T/err"
status=$?
check "write past the size limit fails" [ "$status" = 1 ]
check "write past the size limit is named" err_is "sprint-convert: kept.trace: File too large"
check "the old output is kept when the write fails" [ "$(cat kept.trace)" = OLD ]
check "no temporary file is left behind" no_temp_files
# A small full file system, where one can be mounted.
mkdir full
if mount -t tmpfs -o size=64k tmpfs full 2>/dev/null; then
    echo OLD >full/letter.trace
    dd if=/dev/zero of=full/filler bs=4k count=64 2>/dev/null
    run --to trace --output-dir full letter.spt
    check "conversion into a full file system fails" [ "$status" = 1 ]
    check "full file system is named" err_has "sprint-convert: full/letter.trace: No space left on device"
    check "existing output on the full file system kept" [ "$(cat full/letter.trace)" = OLD ]
    check "no temporary file on the full file system" no_temp_files full
    umount full
fi

# --- atomic outputs ----------------------------------------------------
echo OLD >out.txt
chmod 640 out.txt
run -o out.txt missing.spt
check "a failed input leaves the existing output as it was" [ "$(cat out.txt)" = OLD ]
run -o out.txt letter.spt
check "-o writes the output" same out.txt "$T/expected.letter"
check "-o prints nothing" out_empty
check "a replaced output keeps its mode" [ "$(stat -c %a out.txt)" = 640 ]
check "no temporary file after success" no_temp_files
run -o folder letter.spt
check "-o to a folder fails" err_is "sprint-convert: folder: Is a directory"
cp letter.spt self.spt
run -o self.spt self.spt
check "an output may not replace its own input" err_has "the output would replace its own input"
check "the input is intact" same self.spt letter.spt
"$prog" -o self.spt - <self.spt >"$T/out" 2>"$T/err"
status=$?
check "nor replace standard input's file" err_is "sprint-convert: self.spt: the output would replace its own input"
check "standard input's file is intact" same self.spt letter.spt
"$prog" self.spt >>self.spt 2>"$T/err"
status=$?
check "nor write into its own input on standard output" \
    err_is "sprint-convert: standard output: the output would be written into its own input self.spt"
check "the input appended to is intact" same self.spt letter.spt
"$prog" --jobs 2 letter.spt self.spt >>self.spt 2>"$T/err"
status=$?
check "nor with several jobs" err_has "standard output: the output would be written into its own input self.spt"
cat letter.spt "$T/expected.letter" >"$T/want"
check "the input appended to by several jobs has only the other's output" same self.spt "$T/want"
cp letter.spt self.spt
run -o - letter.spt
check "-o - is standard output" same "$T/out" "$T/expected.letter"
mkdir linked && echo OLD >linked/real.txt && ln -s linked/real.txt link.txt
run -o link.txt letter.spt
check "-o through a symbolic link replaces the file it names" same linked/real.txt "$T/expected.letter"
check "the symbolic link stays" [ -L link.txt ]
check "no temporary file beside the link's file" no_temp_files linked
if [ "$(id -u)" != 0 ]; then
    mkdir ro && chmod 555 ro
    run --output-dir ro letter.spt
    check "unwritable output folder" err_has "sprint-convert: ro/letter.txt: Permission denied"
fi

# --- several inputs, output folder, jobs ------------------------------
run --output-dir outs "${docs[@]}"
check "--output-dir converts every input" [ "$status" = 0 ]
for d in "${docs[@]}"; do
    "$prog" "$d" >"$T/one" 2>/dev/null
    check "--output-dir output of $d" same "outs/${d%.spt}.txt" "$T/one"
done
run --to trace --output-dir outs letter.spt
check "--output-dir uses the format's extension" [ -s outs/letter.trace ]
run --chunks --output-dir outs letter.spt
check "--output-dir names a chunk index .chunks" [ -s outs/letter.chunks ]
mkdir other && cp letter.spt other/
run --output-dir outs2 letter.spt other/letter.spt
check "two inputs of one name: the second fails" err_is "sprint-convert: other/letter.spt: its output outs2/letter.txt is also that of letter.spt"
check "two inputs of one name: exit 1" [ "$status" = 1 ]

many=()
for i in 1 2 3 4 5; do many+=("${docs[@]}"); done
many+=(missing.spt "${docs[@]}" empty.spt)
for fmt in text trace json; do
    "$prog" --to $fmt "${many[@]}" >"$T/serial.out" 2>"$T/serial.err"
    s1=$?
    "$prog" --to $fmt --jobs 4 "${many[@]}" >"$T/jobs.out" 2>"$T/jobs.err"
    s2=$?
    check "--jobs 4 --to $fmt: same standard output as serial" same "$T/serial.out" "$T/jobs.out"
    check "--jobs 4 --to $fmt: same messages as serial" same "$T/serial.err" "$T/jobs.err"
    check "--jobs 4 --to $fmt: same status as serial" [ "$s1" = "$s2" ] && [ "$s1" = 1 ]
done
# A long batch in few file descriptors: finished outputs wait for their
# turn open, so workers may not run far ahead of the reports.  The first
# input takes longest, so that the others would all finish before it.
mkdir long
python3 -c 'import sys; open(sys.argv[2], "wb").write(open(sys.argv[1], "rb").read() * 25000)' \
    letter.spt long/d0.spt
for i in $(seq 1 600); do ln -s ../letter.spt "long/d$i.spt"; done
"$prog" long/d0.spt long/d{1..600}.spt >"$T/serial.out" 2>/dev/null
(ulimit -n 200; "$prog" --jobs 8 long/d0.spt long/d{1..600}.spt) >"$T/out" 2>"$T/err"
check "--jobs 8 over 601 inputs to standard output in 200 descriptors" \
    same "$T/out" "$T/serial.out" && [ ! -s "$T/err" ]
(ulimit -n 200; "$prog" --jobs 8 --output-dir long-out long/*.spt) >"$T/out" 2>"$T/err"
check "--jobs 8 over 601 inputs to a folder in 200 descriptors" \
    [ "$(ls long-out | wc -l)" = 601 ] && [ ! -s "$T/err" ]
rm -rf long long-out
run --to trace --output-dir serial "${docs[@]}"
run --to trace --output-dir parallel -j 3 "${docs[@]}"
check "--jobs with --output-dir gives the same files" diff -r serial parallel

# --- standard input ----------------------------------------------------
"$prog" - <letter.spt >"$T/out" 2>"$T/err"
check "standard input redirected from a file" same "$T/out" "$T/expected.letter"
cat letter.spt | "$prog" >"$T/out" 2>"$T/err"
check "standard input from a pipe" same "$T/out" "$T/expected.letter"
cat letter.spt | "$prog" --to trace - >"$T/out" 2>"$T/err"
"$prog" --to trace letter.spt | tail -n +2 >"$T/expected.trace"
check "trace of a pipe, as of the file" cmp -s <(tail -n +2 "$T/out") "$T/expected.trace"
check "trace of a pipe names standard input" grep -q "^# trace of 'standard input'" "$T/out"
"$prog" - </dev/null >"$T/out" 2>"$T/err"
check "empty standard input" err_is "sprint-convert: standard input: empty file, nothing to convert"
run --output-dir outs -
check "--output-dir cannot name standard input" [ "$status" = 2 ]

# --- random access: every chunk alone as in the full reading -----------
for d in "${docs[@]}"; do
    "$prog" --chunks "$d" >"$T/index" 2>/dev/null
    n=$(grep -vc '^#' "$T/index")
    check "$d has several chunks" [ "$n" -gt 2 ]
    "$prog" --to trace "$d" >"$T/full.trace"
    : >"$T/joined.text"
    ok_trace=1
    for ((k = 0; k < n; k++)); do
        "$prog" --to trace --chunk $k "$d" >"$T/one.trace" 2>"$T/err" || ok_trace=0
        # chunk k of the full trace: from its marker to the next one
        awk -v k="$k" '/^-- chunk /{on = ($3 == k)} on' "$T/full.trace" >"$T/want.trace"
        tail -n +2 "$T/one.trace" >"$T/got.trace"
        if ! cmp -s "$T/want.trace" "$T/got.trace"; then
            ok_trace=0
            echo "  chunk $k of $d differs:"
            diff "$T/want.trace" "$T/got.trace" | head -5
        fi
        "$prog" --chunk $k "$d" >>"$T/joined.text" 2>/dev/null
    done
    check "$d: every chunk read alone traces as in the full reading" [ "$ok_trace" = 1 ]
    "$prog" "$d" >"$T/full.text"
    check "$d: the chunks' texts make the full text" same "$T/joined.text" "$T/full.text"
done
run --chunks letter.spt
check "--chunks lists number, position, breaks and save area" \
    grep -qE '^0 0 1 00000000 ffffffff( [0-9a-f]{8}){7}$' "$T/out"
cp "$T/out" "$T/index.text"
run --chunks --to json letter.spt
check "--chunks --to json: the same index as JSON Lines" python3 -c '
import json, sys
text = [l.split() for l in open(sys.argv[1]) if not l.startswith("#")]
rows = [json.loads(l) for l in open(sys.argv[2])]
assert [[str(r["chunk"]), str(r["position"]), str(r["breaks"]), r["save"]] for r in rows] == \
    [t[:3] + ["".join(t[3:])] for t in text], "differs"' "$T/index.text" "$T/out"
run --chunks --to json --output-dir outs letter.spt
check "--output-dir names a JSON chunk index .chunks.jsonl" [ -s outs/letter.chunks.jsonl ]

# --- --width: paragraphs filled into lines ------------------------------
# The letter at 40 columns: its ruler indents it 5 columns on either side
# and its first lines 5 more, so lines end by column 35.
cat >"$T/want" <<'EOF_LETTER'
     Müller & Söhne Instruments
     Bahnhofstraße 12 · Zürich

     Dear Dr. Ibáñez,

          Thank you for your order
     of twelve flow meters. They
     are calibrated for water (H2O)
     at 20 °C; the reading follows
     Q = k·A2.
          The price is £ 1 250 with
     5½ % off; delivery in three
     weeks.

     Yours sincerely,
     Ana Moreau
EOF_LETTER
check "--width 40: the letter filled within its indents" same_as "$T/want" --width 40 letter.spt
# Every sample at several widths: no line past the width but a word
# alone, the words of each paragraph as they were, in order, and each
# chunk read alone filled as in the whole reading.
for d in "${docs[@]}"; do
    "$prog" "$d" >"$T/plain"
    for w in 10 23 65 200; do
        "$prog" --width $w "$d" >"$T/wrapped" 2>"$T/err" || echo "  $d --width $w failed"
        check "$d --width $w: lines within the width, the words as they were" python3 -c '
import sys, re
width, plain, wrapped = int(sys.argv[1]), open(sys.argv[2], encoding="utf-8").read(), open(sys.argv[3], encoding="utf-8").read()
words = lambda t: [w for w in re.split("[ \\t]+", t) if w]
for line in wrapped.splitlines():
    col = 0
    for c in line:
        col = (col // 8 + 1) * 8 if c == "\t" else col + 1
    assert col <= width or len(words(line)) == 1, "too long: %r" % line
assert words(plain.replace("\n", " ")) == words(wrapped.replace("\n", " ")), "the words differ"
' $w "$T/plain" "$T/wrapped"
    done
    n=$("$prog" --chunks "$d" | grep -vc '^#')
    for ((k = 0; k < n; k++)); do "$prog" --width 30 --chunk $k "$d"; done >"$T/joined" 2>/dev/null
    check "$d --width 30: the chunks read alone fill as the whole" same_as "$T/joined" --width 30 "$d"
done
# Long paragraphs in bounded memory: a paragraph of 16 MiB, and a word of
# 1 MiB in it, which stands on a line of its own.
if [ -z "$sanitized" ]; then
    python3 -c '
import sys
with open(sys.argv[1], "wb") as f:
    f.write(b"\x0bL5,R60,I0\r\n" + b"lorem ipsum dolor sit amet " * 600000 + b"x" * (1 << 20) + b" end\r\n")
' long-para.spt
    (ulimit -v 65536; "$prog" --width 72 long-para.spt) >"$T/out" 2>"$T/err"
    check "--width: a paragraph of 16 MiB in 64 MiB of address space" [ ! -s "$T/err" ] &&
        [ "$(awk 'length($0) > 72' "$T/out" | wc -l)" = 1 ] && [ "$(awk '/^     x+$/ && length($0) == 1048581' "$T/out" | wc -l)" = 1 ] &&
        [ "$(tail -n 1 "$T/out")" = "     end" ]
    rm -f long-para.spt
fi

# --- JSON Lines --------------------------------------------------------
if command -v python3 >/dev/null; then
    for d in "${docs[@]}"; do
        "$prog" --to json "$d" >"$T/out"
        check "--to json of $d is JSON Lines" python3 -c '
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    json.loads(line)' "$T/out"
    done
fi

# --- encodings ---------------------------------------------------------
run --encoding ISO-8859-1 letter.spt
check "--encoding ISO-8859-1 converts" [ "$status" = 0 ]
check "--encoding ISO-8859-1: the C1 control 0x81 is written as U+FFFD" grep -q $'M\xef\xbf\xbdller' "$T/out"
run --encoding cp850 letter.spt
check "--encoding cp850 reads 0x81 as u-umlaut" grep -q 'Müller' "$T/out"
# No control character of a code page reaches the text: ISO-8859-1's C1
# range and DEL, EBCDIC's ESC (0x27), UTF-8's CSI (C2 9B), each as U+FFFD.
python3 -c '
import sys
sys.stdout.buffer.write(b"a\x7f\x80\x9b\x9fz\r\n" + b"\x27[31m\r\n" + b"\xc2\x9b31m\r\n")
' >controls.spt
for enc in ISO-8859-1 CP037 UTF-8; do
    run --encoding $enc controls.spt
    check "--encoding $enc: no control character in the text" \
        python3 -c '
import sys, unicodedata
text = open(sys.argv[1], encoding="utf-8").read()
bad = [c for c in text if unicodedata.category(c) == "Cc" and c not in "\n"]
sys.exit(1 if bad or "\ufffd" not in text else 0)' "$T/out"
done
check "--encoding ISO-8859-1: DEL and C1 become U+FFFD one for one" \
    grep -q $'^a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz$' <("$prog" --encoding ISO-8859-1 controls.spt)
for fmt in trace json html; do
    "$prog" --encoding ISO-8859-1 --to $fmt controls.spt >"$T/out"
    check "--to $fmt --encoding ISO-8859-1: no raw C1 control" \
        python3 -c '
import sys
sys.exit(any(0x80 <= ord(c) < 0xa0 or c == "\x7f" for c in open(sys.argv[1], encoding="utf-8").read()))' "$T/out"
done

# --- the encoding of the text ------------------------------------------
for enc in ISO-8859-1 CP850 UTF-16 UTF-16LE UTF-32; do
    "$prog" --output-encoding $enc letter.spt >"$T/out" 2>"$T/err"
    status=$?
    check "--output-encoding $enc: the text in $enc" \
        cmp -s <(iconv -f $enc -t UTF-8 "$T/out") "$T/expected.letter"
done
check "--output-encoding utf8 is the text as it is" same_as "$T/expected.letter" --output-encoding utf8 letter.spt
# A character that the encoding cannot hold fails that input, named with
# its line; the others are still converted, and no output file is left.
run --output-encoding ASCII -o ascii.txt letter.spt
check "a character ASCII cannot hold fails the input" [ "$status" = 1 ]
check "the character and its line are named" \
    err_is "sprint-convert: letter.spt: U+00FC on line 1 cannot be written in ASCII (ASCII//TRANSLIT writes an approximation or '?')"
check "no output is left for it" [ ! -e ascii.txt ]
run --output-encoding ISO-8859-1 --output-dir latin1 letter.spt codepage.spt table.spt
check "--output-dir: the input whose character does not fit fails" \
    err_is "sprint-convert: codepage.spt: U+20A7 on line 2 cannot be written in ISO-8859-1 (ISO-8859-1//TRANSLIT writes an approximation or '?')"
check "--output-dir: the others are written" [ -s latin1/letter.txt ] && [ -s latin1/table.txt ] && [ ! -e latin1/codepage.txt ]
run --output-encoding ASCII//TRANSLIT letter.spt
check "//TRANSLIT writes an approximation" [ "$status" = 0 ] && grep -q '^M?ller\|^Mueller\|^Muller' "$T/out"
# //TRANSLIT follows the locale's character type, as iconv(1) does.
if locale -a 2>/dev/null | grep -qix 'C.utf-\{0,1\}8'; then
    LC_ALL=C.UTF-8 "$prog" --output-encoding ASCII//TRANSLIT letter.spt >"$T/out" 2>"$T/err"
    check "//TRANSLIT in C.UTF-8: Müller is Muller, as iconv gives it" \
        [ "$(head -n 1 "$T/out")" = "$(head -n 1 "$T/expected.letter" | LC_ALL=C.UTF-8 iconv -f UTF-8 -t ASCII//TRANSLIT)" ] &&
        grep -q '^Muller & Sohne' "$T/out"
fi
# On standard output, the text before the character that does not fit has
# gone out (as --help says); to a file, nothing is left.
run --output-encoding ASCII letter.spt
check "a character that does not fit, on standard output: the input fails" [ "$status" = 1 ]
check "... what came before it is written, and no more" [ "$(cat "$T/out")" = M ]
"$prog" --output-encoding ISO-8859-1 --jobs 3 "${docs[@]}" >"$T/jobs.out" 2>"$T/jobs.err"
"$prog" --output-encoding ISO-8859-1 "${docs[@]}" >"$T/serial.out" 2>"$T/serial.err"
check "--output-encoding with --jobs as serial" same "$T/jobs.out" "$T/serial.out" && same "$T/jobs.err" "$T/serial.err"

run --list-encodings
check "--list-encodings exits 0" [ "$status" = 0 ] && [ ! -s "$T/err" ]
check "--list-encodings lists the common names" \
    bash -c 'for n in UTF-8 UTF-16 ISO-8859-1 ISO-8859-15 CP850 CP1252 KOI8-R IBM437; do grep -qx "$n" "$1" || exit 1; done' _ "$T/out"
check "--list-encodings: sorted, one name a line, no duplicates" \
    bash -c 'LC_ALL=C sort -uc "$1" && ! grep -q "[ /,]" "$1"' _ "$T/out"
# Every name listed is accepted both ways (a sample of the list, spread
# over it, to keep the test quick).
ok_names=1
while read -r name; do
    "$prog" --output-encoding "$name//TRANSLIT" letter.spt >/dev/null 2>"$T/err" || {
        ok_names=0
        echo "  $name: $(cat "$T/err")"
    }
    "$prog" --encoding "$name" letter.spt >/dev/null 2>"$T/err" ||
        grep -q "^sprint-convert: --encoding .*: not a code page of these documents" "$T/err" || {
        ok_names=0
        echo "  $name: $(cat "$T/err")"
    }
done < <(awk 'NR % 40 == 1' "$T/out")
check "the names listed are accepted by --output-encoding, and by --encoding unless it says why not" [ "$ok_names" = 1 ]
if command -v iconv >/dev/null; then
    iconv -l | tr ',' '\n' | sed 's/^ *//; s,//$,,' | grep -v '^$' | grep -v / | tr a-z A-Z | LC_ALL=C sort -u >"$T/iconv.names"
    check "--list-encodings holds every name of iconv -l" \
        bash -c '[ -z "$(LC_ALL=C comm -23 "$1" "$2")" ]' _ "$T/iconv.names" "$T/out"
fi

# --- a large document in little memory ---------------------------------
if [ -z "$sanitized" ]; then
    python3 -c '
import sys
para = b"\x02Lorem\x0e ipsum dolor sit amet, consectetur adipiscing elit.\r\n"
ruler = b"\x0bL5,R60,I5\r\n"
with open(sys.argv[1], "wb") as f:
    for i in range(4):
        f.write(ruler + para * 250000)
' big.spt 2>/dev/null || head -c 67000000 /dev/zero | tr '\0' 'a' >big.spt
    size=$(stat -c %s big.spt)
    (ulimit -v 65536; "$prog" --to text big.spt | wc -c) >"$T/out" 2>"$T/err"
    check "a $((size >> 20)) MiB document converts in 64 MiB of address space" [ -s "$T/out" ] && [ ! -s "$T/err" ]
    check "its text is whole" [ "$(cat "$T/out")" -gt $((size / 2)) ]
    # From a pipe, the document is kept in a temporary file, not in memory,
    # and the file is gone afterwards.
    mkdir spool
    (ulimit -v 65536; cat big.spt | TMPDIR=$T/spool "$prog" --to text - | wc -c) >"$T/out.pipe" 2>"$T/err"
    check "the same document from a pipe converts in 64 MiB" cmp -s "$T/out" "$T/out.pipe"
    check "no temporary file is left of standard input" [ -z "$(ls -A spool)" ]
    rm -f big.spt
fi

# --- editable documents (--to odt, --to docx) --------------------------
# -o, --output-dir and its extensions, --jobs against a serial run, the
# same bytes whatever the output is (a file, a pipe, a file opened for
# appending), failed writes that leave no partial file, the refusal to
# write a binary document to a terminal, a large document in little
# memory.  What LibreOffice makes of the files is word_documents_test.py's.
# zip64_entries ARCHIVE NAMES: Python's zipfile reads every entry of
# ARCHIVE with its CRC right, and the entries whose local header carries the
# zip64 extra field are NAMES (space-separated, in order).
zip64_entries() {
    /usr/bin/python3 - "$1" "$2" <<'EOF'
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[1], "rb") as f:
    if z.testzip() is not None:
        sys.exit("bad CRC")
    found = []
    for i in z.infolist():
        f.seek(i.header_offset + 26)
        name, extra = struct.unpack("<HH", f.read(4))
        f.seek(name, 1)
        if extra and struct.unpack("<H", f.read(2))[0] == 1:
            found.append(i.filename)
    sys.exit(0 if " ".join(found) == sys.argv[2] else "zip64 field in: %s" % found)
EOF
}
if ! "$prog" --to odt -o /dev/null letter.spt 2>/dev/null; then
    echo "SKIP --to odt and --to docx: not in this build (no zlib for the target)"
else
    for fmt in odt docx; do
        run --to $fmt letter.spt -o letter.$fmt
        check "$fmt: -o writes the document" [ "$status" = 0 ] && [ -s letter.$fmt ] && [ ! -s "$T/err" ]
        check "$fmt: -o prints nothing" [ ! -s "$T/out" ]
        check "$fmt: a zip archive" [ "$(head -c 2 letter.$fmt)" = PK ]
        check "$fmt: unzip -t finds it whole" unzip -tq letter.$fmt
        check "$fmt: zipfile finds it whole, no entry with the zip64 field" zip64_entries letter.$fmt ""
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
        "$prog" --to $fmt --output-dir serial-err.$fmt "${docs[@]}" missing.spt >"$T/serial.out" 2>"$T/serial.err"
        s1=$?
        "$prog" --to $fmt --jobs 3 --output-dir jobs-err.$fmt "${docs[@]}" missing.spt >"$T/jobs.out" 2>"$T/jobs.err"
        s2=$?
        check "$fmt: --jobs 3 with a failed input: the same files as serial" diff -r serial-err.$fmt jobs-err.$fmt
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
' big-wd.spt
        size=$(stat -c %s big-wd.spt)
        for fmt in odt docx; do
            (ulimit -v 98304; "$prog" --to $fmt big-wd.spt -o big.$fmt) >"$T/out" 2>"$T/err"
            status=$?
            check "$fmt: a $((size >> 20)) MiB document converts in 96 MiB of address space" \
                [ "$status" = 0 ] && [ ! -s "$T/err" ]
            part=$([ $fmt = odt ] && echo content.xml || echo word/document.xml)
            check "$fmt: the text part of a $((size >> 20)) MiB document has the zip64 field, no other entry" \
                zip64_entries big.$fmt $part
            # On one processor the renderer's thread compresses every block
            # itself; the bytes are those of the compressing threads.
            if command -v taskset >/dev/null; then
                cpu=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')
                taskset -c "$cpu" "$prog" --to $fmt big-wd.spt -o one-cpu.$fmt
                check "$fmt: on one processor the same bytes as on several" same one-cpu.$fmt big.$fmt
                rm -f one-cpu.$fmt
            fi
            check "$fmt: its text is whole" [ "$(python3 -c '
import sys, zipfile
sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' big.$fmt $part |
                grep -o 'adipiscing' | wc -l)" = 1000000 ]
            rm -f big.$fmt
        done
        rm -f big-wd.spt
    fi
fi

# --- a ruler record past 2 GiB --------------------------------------------
# Positions are unsigned 32-bit: a ruler whose position a signed word would
# call negative still sets the length that a chunk must reach, so short
# paragraphs under it share chunks (two of these 6-byte paragraphs make
# one chunk under its 11-byte ruler record).  A sparse file: the 2 GiB before
# the ruler take no disk.
if [ -z "$sanitized" ]; then
    python3 -c '
import sys
with open(sys.argv[1], "wb") as f:
    f.truncate(2**31 + 16)
    f.seek(2**31 + 16)
    f.write(b"\x0bL5,R60,I5\r\n" + b"para\r\n" * 40)
' far-ruler.spt
    run --chunks far-ruler.spt
    check "a ruler past 2 GiB: its chunks hold two paragraphs each" \
        awk '!/^#/ && NR > 2 && $1 < 19 && $3 != 2 {bad = 1} END {exit bad || NR < 20}' "$T/out"
    rm -f far-ruler.spt
fi

finish
