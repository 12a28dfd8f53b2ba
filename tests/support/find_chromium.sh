# SPDX-License-Identifier: Apache-2.0
# find_chromium.sh: sourced by the tests that open pages in a browser.
# Sets browser to Chromium ($CHROMIUM, else chromium or chromium-browser on
# the PATH), or exits 77 (skipped) when there is none.
browser=${CHROMIUM:-}
if [ -z "$browser" ]; then
    for candidate in chromium chromium-browser; do
        if command -v "$candidate" >/dev/null; then browser=$(command -v "$candidate"); break; fi
    done
fi
if [ -z "$browser" ] || [ ! -x "$browser" ]; then
    echo "SKIP: no Chromium found (install Debian's chromium package, or name it with CHROMIUM=)"
    exit 77
fi
