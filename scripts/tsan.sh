#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/tsan.sh: the test of concurrent reading (tests/threads_test.cpp)
# built with ThreadSanitizer and run: many documents read at once on many
# threads, one instance each, must make exactly the calls of serial reads,
# with no access that two threads share without order.
#
#   scripts/tsan.sh
#
# Environment: TSAN_BUILD names the build directory (default build-tsan);
# JOBS overrides the build parallelism; CC and CXX choose the compiler.
# Exits non-zero when the build fails, the test fails or ThreadSanitizer
# reports anything.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${TSAN_BUILD:-build-tsan}
jobs=${JOBS:-$(nproc)}
flags="-fsanitize=thread -fno-omit-frame-pointer -g -O1"

cmake -S "$root" -B "$build" -DVS_SPT_TESTS=ON -DVS_SPT_TOOLS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
    -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" -j "$jobs" --target threads_test

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
run=("$build/tests/threads_test")
# ThreadSanitizer needs the address layout it knows; some kernels place
# mappings where it cannot work unless randomisation is off for the run.
if command -v setarch >/dev/null && ! "${run[@]}" --gtest_list_tests >/dev/null 2>&1; then
    run=(setarch "$(uname -m)" -R "${run[@]}")
fi
echo "=== tsan: ${run[*]}"
"${run[@]}"
