#!/usr/bin/env bash
# scripts/quickstart.sh: build the command-line host sprint-convert in
# build/ and run it on the bundled sample letter.  Extra arguments go to
# sprint-convert, before the file name.
#
# Needs only CMake and a C++20 compiler: a fresh build directory is
# configured without the test suite (scripts/test.sh turns it on).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

options=()
if [ ! -f build/CMakeCache.txt ]; then
    options+=(-DVS_SPT_TESTS=OFF)
fi
cmake -S . -B build "${options[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target sprint-convert
command=(build/tools/sprint-convert "$@" examples/letter.spt)
echo "=== ${command[*]}"
exec "${command[@]}"
