#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# browser_test.sh: sprint-view's page in headless Chromium.
#
#   browser_test.sh VIEWER CONVERTER MAKE-DOCUMENT EXAMPLES-DIR WORK-DIR
#
# Sets up what viewer_test.mjs needs and runs it: playwright-core from npm
# (the copy that `npm ci` installed in this folder, as .ci/run does, or
# else one installed with `npm ci --prefer-offline` into WORK-DIR/npm, which
# needs the registry only the first time), and a generated document of 100
# MiB in WORK-DIR with one paragraph after it that holds a word found
# nowhere else (the test writes its other documents into a temporary
# folder of its own).  Exit 77 (skipped) when Chromium, Node.js or the npm
# package is missing; CHROMIUM names another browser binary.
set -uo pipefail

usage="usage: browser_test.sh VIEWER CONVERTER MAKE-DOCUMENT EXAMPLES-DIR WORK-DIR"
viewer=${1:?$usage}
converter=${2:?$usage}
make_document=${3:?$usage}
examples=${4:?$usage}
work=${5:?$usage}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

. "$here/../../../tests/support/find_chromium.sh"
if ! command -v node >/dev/null; then
    echo "SKIP: no Node.js (install Debian's nodejs and npm packages)"
    exit 77
fi

modules=$here/node_modules
if [ ! -f "$modules/playwright-core/package.json" ]; then
    mkdir -p "$work/npm"
    cp "$here/package.json" "$here/package-lock.json" "$work/npm/"
    modules=$work/npm/node_modules
    if [ ! -f "$modules/playwright-core/package.json" ] &&
        ! (cd "$work/npm" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefer-offline --no-audit --no-fund >npm.log 2>&1); then
        tail -5 "$work/npm/npm.log"
        echo "SKIP: cannot install playwright-core (run 'npm ci' in $here once with the registry in reach)"
        exit 77
    fi
fi

# The generated document: 100 MiB of the benchmarks' prose, then a
# paragraph with the word the search looks for.
big=$work/generated-100M.spt
note='A last note: Quetzalcoatl.\r\n'
want=$((100 * 1024 * 1024 + 28))
if [ ! -f "$big" ] || [ "$(stat -c %s "$big")" != "$want" ]; then
    "$make_document" "$big.tmp" 100M || exit 1
    printf "$note" >>"$big.tmp"
    mv "$big.tmp" "$big"
fi

export VIEWER=$viewer CONVERTER=$converter MAKE_DOCUMENT=$make_document EXAMPLES=$examples BIG=$big \
    CHROMIUM=$browser NODE_MODULES=$modules
exec node "$here/viewer_test.mjs"
