#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/format.sh: the C and C++ sources in the project's one style, the
# .clang-format at the top of the tree.
#
#   scripts/format.sh            reformat the sources in place
#   scripts/format.sh --check    change nothing: name each file that is not
#                                in the style, with clang-format's account
#                                of the first places, and fail if any is
#
# The sources are the C and C++ files (.c, .cpp, .h) that git tracks under
# src/, include/, tools/, tests/, fuzz/ and bench/.  The style is that of
# clang-format 14 (CLANG_FORMAT names the program; by default clang-format-14,
# else clang-format): other versions break some lines otherwise, so the
# script refuses them.  --check ends with a line "N passed, N failed"
# (files), as scripts/test.sh counts it; without clang-format 14 it exits 77
# and says what it lacks.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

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
        echo "format.sh: unknown argument '$1' (--check)" >&2
        exit 2
        ;;
esac

program=${CLANG_FORMAT:-}
if [ -z "$program" ]; then
    if command -v clang-format-14 >/dev/null 2>&1; then
        program=clang-format-14
    else
        program=clang-format
    fi
fi
if ! command -v "$program" >/dev/null 2>&1; then
    echo "format.sh: skipped: $program is not installed (Debian package clang-format)"
    exit 77
fi
version=$("$program" --version 2>/dev/null | sed -nE 's/.*version ([0-9]+)\..*/\1/p' | head -n 1)
if [ "$version" != 14 ]; then
    echo "format.sh: skipped: $program is version ${version:-unknown}, the style is that of clang-format 14"
    exit 77
fi

mapfile -t files < <(git ls-files -- src include tools tests fuzz bench | grep -E '\.(c|cpp|h)$')
if [ ${#files[@]} -eq 0 ]; then
    echo "format.sh: no sources found (not a git checkout?)" >&2
    exit 1
fi

if ! $check; then
    "$program" -i --style=file -- "${files[@]}"
    exit $?
fi

passed=0
failed=0
for file in "${files[@]}"; do
    if report=$("$program" --dry-run -Werror --ferror-limit=3 --style=file -- "$file" 2>&1); then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "format.sh: $file: not in the style of .clang-format"
        printf '%s\n' "$report" | head -n 12
    fi
done
if [ "$failed" -ne 0 ]; then
    echo "format.sh: scripts/format.sh (without --check) puts them in the style"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
