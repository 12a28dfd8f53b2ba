#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bench/python.sh: the Python package against sprint-convert (see
# bench/python_bench.py for what is measured).  Builds build-bench/
# (Release, with the benchmarks and the Python package), then runs the
# measurements on generated documents in a folder of $TMPDIR (or /tmp) that
# is removed at the end.  Environment: BUILD_DIR (default build-bench), RUNS
# (timed runs per command, default 7), FILES (small documents, default 2000;
# 0 leaves the Dask part out).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/spt-python-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVS_SPT_BENCH=ON -DVS_SPT_PYTHON=ON \
    -DVS_SPT_TESTS=OFF >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$build" -j4 --target spt-make-document sprint-convert vs_spt_python \
    >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
PYTHONPATH="$build/python" /usr/bin/python3 "$root/bench/python_bench.py" \
    "$build/tools/sprint-convert" "$build/bench/spt-make-document" "$work"
