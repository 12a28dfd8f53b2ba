#!/usr/bin/env bash
# html_browser_test.sh: the HTML pages of the samples as a browser renders
# them.
#
#   html_browser_test.sh PROGRAM EXAMPLES-DIR
#
# Converts each EXAMPLES-DIR/NAME.spt with PROGRAM --to html (and the letter
# also with --hidden), opens html_browser_check.html?page=NAME.html in
# headless Chromium with --dump-dom and reads the results that its checks
# wrote into the page: bold text is bold, centred text centred, indents and
# tab stops where the rulers put them, aligned columns aligned on their
# decimal points, hidden text not displayed.  Then prints the notes sample
# to PDF and counts its pages (the page break).  Exit 77 (skipped) when no
# Chromium is installed; CHROMIUM names another binary.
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
pages=()
for doc in "$examples"/*.spt; do
    name=$(basename "$doc" .spt)
    if ! "$program" --to html -o "$work/$name.html" "$doc"; then
        echo "not ok - $name: sprint-convert failed"
        failed=$((failed + 1))
        continue
    fi
    pages+=("$name.html $name 0")
done
if [ -f "$examples/letter.spt" ] && "$program" --to html --hidden -o "$work/letter.hidden.html" "$examples/letter.spt"; then
    pages+=("letter.hidden.html letter 1")
fi

for entry in "${pages[@]}"; do
    read -r page sample shown <<<"$entry"
    dom=$(browse --dump-dom "file://$work/check.html?page=$page&sample=$sample&hidden=$shown")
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
    [ -f "$work/$name.html" ] || continue
    browse --no-pdf-header-footer --print-to-pdf="$work/$name.pdf" "file://$work/$name.html" >/dev/null
    got=$(count_pages "$work/$name.pdf")
    if [ "$got" = "$want" ]; then
        echo "$name.html: ok - printed on $want page(s)"
        passed=$((passed + 1))
    else
        echo "$name.html: not ok - printed on ${got:-no} pages, expected $want"
        failed=$((failed + 1))
    fi
done

echo "$passed passed, $failed failed"
[ "$failed" = 0 ] && [ "$passed" -gt 0 ]
