#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/quickstart.sh: build the command-line host sprint-convert (and
# the viewer sprint-view, where its HTTP library is found) in build/, then
# run sprint-convert: on the bundled sample letter when no argument is
# given, else with the arguments given, as they are:
#
#   scripts/quickstart.sh                          the text of examples/letter.spt
#   scripts/quickstart.sh --to html -o my.html my.spt
#
# Needs only CMake (3.20 or later), make and a C and C++20 compiler: a
# fresh build directory is configured without the test suite
# (scripts/test.sh turns it on; so does `cmake -S . -B build
# -DVS_SPT_TESTS=ON`, as the README's build commands give it).  What is missing is named, with the
# Debian packages that bring it, before anything is built.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

missing=()
if ! command -v cmake >/dev/null 2>&1; then
    missing+=("CMake (package cmake)")
else
    version=$(cmake --version | awk 'NR == 1 {print $3}')
    if [ "$(printf '%s\n' 3.20 "$version" | sort -V | head -n 1)" != 3.20 ]; then
        missing+=("CMake 3.20 or later (this one is $version)")
    fi
fi
if ! command -v make >/dev/null 2>&1 && ! command -v ninja >/dev/null 2>&1; then
    missing+=("make (package make, or build-essential)")
fi
if ! command -v "${CXX:-c++}" >/dev/null 2>&1 && ! command -v g++ >/dev/null 2>&1 &&
    ! command -v clang++ >/dev/null 2>&1; then
    missing+=("a C++ compiler (package g++, or build-essential)")
fi
if ! command -v "${CC:-cc}" >/dev/null 2>&1 && ! command -v gcc >/dev/null 2>&1 &&
    ! command -v clang >/dev/null 2>&1; then
    missing+=("a C compiler (package gcc, or build-essential)")
fi
if [ ${#missing[@]} -ne 0 ]; then
    echo "quickstart.sh: cannot build; missing:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    echo "On Debian: sudo apt-get install cmake build-essential" >&2
    exit 1
fi

options=()
if [ ! -f build/CMakeCache.txt ]; then
    options+=(-DVS_SPT_TESTS=OFF)
fi
if ! cmake -S . -B build "${options[@]}" >/dev/null; then
    echo "quickstart.sh: CMake could not configure build/ (see above)" >&2
    exit 1
fi
targets=(sprint-convert)
# The viewer is configured only where its HTTP library is usable.
if grep -q '^SPT_VIEW_HTTPLIB_USABLE:INTERNAL=1$' build/CMakeCache.txt; then
    targets+=(sprint-view)
fi
cmake --build build -j "$(nproc)" --target "${targets[@]}"
if [ $# -eq 0 ]; then
    set -- examples/letter.spt
fi
command=(build/tools/sprint-convert "$@")
echo "=== ${command[*]}"
exec "${command[@]}"
