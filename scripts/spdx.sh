#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/spdx.sh: the licence line "SPDX-License-Identifier: Apache-2.0"
# at the head of every source file that git tracks.
#
#   scripts/spdx.sh            add the line to each source file that lacks it
#   scripts/spdx.sh --check    change nothing: name each source file that
#                              lacks it, and fail if any does
#
# The line goes first, in the comment syntax of the file's type, after a
# "#!" line (and after an HTML file's <!DOCTYPE> line) where there is one:
#   // ...          C, C++ (.c .cpp .h), JavaScript (.js .mjs)
#   /* ... */       CSS
#   # ...           shell (.sh .bash, .ci/run), Python (.py .pyi), CMake
#                   (CMakeLists.txt .cmake .cmake.in), pkg-config (.pc.in),
#                   TOML
#   <!-- ... -->    HTML
#   .\" ...         manual pages (.1.in)
# Not sources, and left as they are: golden outputs (examples/golden/),
# sample documents (*.spt), the fuzz corpus and crash regressions, data
# and lists (*.txt other than CMakeLists.txt, *.json, *.dict, *.supp),
# pictures, Markdown, configuration of git and clang-format, LICENSE.
# --check ends with a line "N passed, N failed" (files), as scripts/test.sh
# counts it.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

readonly tag="SPDX-License-Identifier: Apache-2.0"

check=false
case ${1:-} in
    "") ;;
    --check) check=true ;;
    -h | --help)
        # The comment at the head, but for the licence line.
        awk 'NR == 1 { next } !/^#/ { exit } !/^# SPDX-License-Identifier: [^ ]*$/ { sub(/^# ?/, ""); print }' \
            "${BASH_SOURCE[0]}"
        exit 0
        ;;
    *)
        echo "spdx.sh: unknown argument '$1' (--check)" >&2
        exit 2
        ;;
esac

# The licence line of a file in its comment syntax; nothing for a file
# that is no source.
line_for() {
    case $1 in
        examples/golden/* | fuzz/corpus/* | tests/regressions/*) ;;
        *.c | *.cpp | *.h | *.js | *.mjs) echo "// $tag" ;;
        *.css) echo "/* $tag */" ;;
        *.sh | *.bash | .ci/run | *.py | *.pyi | */CMakeLists.txt | CMakeLists.txt | *.cmake | \
            *.cmake.in | *.pc.in | *.toml) echo "# $tag" ;;
        *.html) echo "<!-- $tag -->" ;;
        *.1.in) echo ".\\\" $tag" ;;
    esac
}

# Whether the file has the line among its first lines.
has_line() { head -n 5 "$1" | grep -qF "$tag"; }

# Puts the line at the head of the file, after a #! or <!DOCTYPE> line.
add_line() {
    local file=$1 line=$2 first tmp
    first=$(head -n 1 "$file")
    tmp=$(mktemp "$file.spdx.XXXXXX") || return 1
    if [[ $first == '#!'* || $first == '<!DOCTYPE'* || $first == '<!doctype'* ]]; then
        { printf '%s\n%s\n' "$first" "$line"; tail -n +2 "$file"; } >"$tmp"
    else
        { printf '%s\n' "$line"; cat "$file"; } >"$tmp"
    fi
    # The file keeps its mode (scripts stay executable).
    chmod --reference="$file" "$tmp" && mv "$tmp" "$file"
}

passed=0 failed=0
while IFS= read -r -d '' file; do
    [ -f "$file" ] && [ ! -L "$file" ] || continue
    line=$(line_for "$file")
    [ -n "$line" ] || continue
    if has_line "$file"; then
        passed=$((passed + 1))
    elif $check; then
        echo "no licence line: $file"
        failed=$((failed + 1))
    elif add_line "$file" "$line"; then
        echo "added: $file"
        passed=$((passed + 1))
    else
        echo "spdx.sh: cannot write $file" >&2
        failed=$((failed + 1))
    fi
done < <(git ls-files -z)

if $check; then
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
else
    [ "$failed" -eq 0 ]
fi
