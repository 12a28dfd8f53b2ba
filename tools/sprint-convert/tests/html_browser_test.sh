#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# html_browser_test.sh: the HTML pages of the samples as a browser renders
# them.
#
#   html_browser_test.sh PROGRAM EXAMPLES-DIR
#
# Converts each EXAMPLES-DIR/NAME.spt, and a generated document of columns
# (grid.spt), with PROGRAM --to html in both fonts (--font columns and
# proportional; the letter also with --hidden), opens
# html_browser_check.html?page=NAME.html in headless Chromium with
# --dump-dom and reads the results that its checks wrote into the page:
# bold text is bold, centred text centred, indents and tab stops where the
# rulers put them, aligned columns aligned on their decimal points, hidden
# text not displayed, every character in its column and box-drawing rows
# joined (columns font), and at a phone's width the sheet scaled with its
# lines kept.  Then prints the notes and the letter to PDF and counts their
# pages (the page break).  Exit 77 (skipped) when no Chromium is installed;
# CHROMIUM names another binary.
set -uo pipefail

program=${1:?usage: html_browser_test.sh PROGRAM EXAMPLES-DIR}
examples=${2:?usage: html_browser_test.sh PROGRAM EXAMPLES-DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

. "$here/../../../tests/support/find_chromium.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A fresh profile per run, nothing fetched, no sandbox as root (Chromium
# refuses to start sandboxed as root).
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --disable-extensions --hide-scrollbars
       --allow-file-access-from-files --window-size=1100,1500)
if [ "$(id -u)" -eq 0 ]; then flags+=(--no-sandbox); fi
browse() {   # browse OUTPUT-FLAG URL
    local profile
    profile=$(mktemp -d "$work/profile.XXXXXX")
    timeout 120 "$browser" "${flags[@]}" --user-data-dir="$profile" "$@" 2>>"$work/browser.log"
}

failed=0
passed=0
cp "$here/html_browser_check.html" "$work/check.html"

# The generated document: 65 digits, a run of every attribute with spaces
# between, a subscript and a superscript, hidden text, 65 box-drawing
# characters (0xCD), tabs to the default stops, then rulers; and one of a
# wide line.
{
    printf '0123456789%.0s' 1 2 3 4 5 6; printf '01234\r\n'
    printf 'ab \002bold\016 \005italic\016 \025under\016 \027double\016 \030strike\016  x\r\n'
    printf 'H\0212\023O and x\0232\021 then\r\n'
    printf 'a\017hidden\016b and on\r\n'
    printf '\315%.0s' $(seq 65); printf '\r\n'
    printf 'x\tY\tZ\r\n'
    # The first-line indent only once, not in every tab box; a tab to a
    # stop past the right margin.
    printf '\013L10,R60,I5,T20 30 40\r\nfirst\tB\tC\r\n'
    printf '\013L0,R40,I0,T20 50\r\nleft\tpast\tnext\r\n'
} >"$work/grid.spt"
# A line of 100 columns, which widens the sheet (columns font).
{
    printf '\013L0,R100,I0\r\n'; printf '9876543210%.0s' $(seq 10); printf '\r\nshort\r\n'
} >"$work/wide.spt"
documents=("$examples"/*.spt "$work/grid.spt")

pages=()
for font in columns proportional; do
    for doc in "${documents[@]}"; do
        name=$(basename "$doc" .spt)
        if ! "$program" --to html --font "$font" -o "$work/$name.$font.html" "$doc"; then
            echo "not ok - $name: sprint-convert --font $font failed"
            failed=$((failed + 1))
            continue
        fi
        pages+=("$name.$font.html $name 0 $font")
    done
    if [ "$font" = columns ] && "$program" --to html -o "$work/wide.columns.html" "$work/wide.spt"; then
        pages+=("wide.columns.html wide 0 columns")
    fi
    if [ -f "$examples/letter.spt" ] &&
        "$program" --to html --hidden --font "$font" -o "$work/letter.hidden.$font.html" "$examples/letter.spt"; then
        pages+=("letter.hidden.$font.html letter 1 $font")
    fi
done

for entry in "${pages[@]}"; do
    read -r page sample shown font <<<"$entry"
    dom=$(browse --dump-dom "file://$work/check.html?page=$page&sample=$sample&hidden=$shown&font=$font")
    # The results, as #result's text (only & < > are escaped in it).
    results=$(printf '%s\n' "$dom" | sed -n '/<pre id="result">/,/<\/pre>/p' |
        sed -e 's/.*<pre id="result">//' -e 's/<\/pre>.*//' -e 's/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g')
    if ! grep -q '^# done' <<<"$results"; then
        echo "not ok - $page: the checks did not run"
        printf '%s\n' "$dom" | head -20
        tail -5 "$work/browser.log"
        failed=$((failed + 1))
        continue
    fi
    while IFS= read -r line; do
        case $line in
            "ok - "*) passed=$((passed + 1)); echo "$page: $line" ;;
            "not ok - "*) failed=$((failed + 1)); echo "$page: $line" ;;
        esac
    done <<<"$results"
done

# In print the page break starts a new page: two pages for the notes, one
# for the letter.
count_pages() { grep -a -c '/Type */Page\b' "$1" 2>/dev/null || true; }
for entry in "notes 2" "letter 1"; do
    read -r name want <<<"$entry"
    for font in columns proportional; do
        page=$name.$font
        [ -f "$work/$page.html" ] || continue
        browse --no-pdf-header-footer --print-to-pdf="$work/$page.pdf" "file://$work/$page.html" >/dev/null
        got=$(count_pages "$work/$page.pdf")
        if [ "$got" = "$want" ]; then
            echo "$page.html: ok - printed on $want page(s)"
            passed=$((passed + 1))
        else
            echo "$page.html: not ok - printed on ${got:-no} pages, expected $want"
            failed=$((failed + 1))
        fi
    done
done

echo "$passed passed, $failed failed"
[ "$failed" = 0 ] && [ "$passed" -gt 0 ]
