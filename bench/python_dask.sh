#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bench/python_dask.sh: vs_spt.dask on archive-shaped runs against
# sprint-convert --jobs N (see bench/python_dask_bench.py).  Builds
# build-bench/ (Release, with the Python package), then measures in
# WORK_DIR (default build-bench/python-dask, on the disk of the checkout:
# on a tmpfs every sync is free and the figures say nothing), removed at
# the end.  Run it pinned to the CPUs it may use, e.g.
#   taskset -c 8-11 bash bench/python_dask.sh
# Environment: BUILD_DIR, WORK_DIR, FILES (default 10000), MILLION
# (default 1000000; 0 leaves the memory run out), TRANSFER_MIB (default 1024;
# 0 leaves the transfer run out), RUNS (default 3).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=${WORK_DIR:-$build/python-dask}
mkdir -p "$build"
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVS_SPT_PYTHON=ON -DVS_SPT_TESTS=OFF \
    >"$build/python-dask-cmake.log" 2>&1 || { cat "$build/python-dask-cmake.log" >&2; exit 1; }
cmake --build "$build" -j4 --target sprint-convert vs_spt_python >"$build/python-dask-build.log" 2>&1 ||
    { cat "$build/python-dask-build.log" >&2; exit 1; }
PYTHONPATH="$build/python" /usr/bin/python3 "$root/bench/python_dask_bench.py" \
    "$build/tools/sprint-convert" "$root/examples/letter.spt" "$work"
