#!/usr/bin/env bash
# scripts/quickstart.sh: build the command-line host sprint-convert in
# build/ and run it on the bundled sample letter.  Extra arguments go to
# sprint-convert, before the file name.
#
# Needs only CMake (3.20 or later), make and a C and C++20 compiler: a
# fresh build directory is configured without the test suite
# (scripts/test.sh turns it on).  What is missing is named, with the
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
cmake --build build -j "$(nproc)" --target sprint-convert
command=(build/tools/sprint-convert "$@" examples/letter.spt)
echo "=== ${command[*]}"
exec "${command[@]}"
