#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# python.install: `pip install ./python` as a user types it, offline: into
# a virtual environment of its own (no setuptools or wheel in view, build
# isolation on), and with --target into a folder (no build isolation); the
# build leaves nothing in the checkout.  Then the installed package,
# imported from there, converts a sample with the copy of the filter it
# carries (no VS_SPT_FILTER), as sprint-convert does.
#
#   install_test.sh PYTHON PROJECT EXAMPLES SPRINT-CONVERT
set -euo pipefail
python=$1 project=$2 examples=$3 convert=$4

for module in pip venv ensurepip; do
    if ! "$python" -c "import $module" 2>/dev/null; then
        echo "skipped: $python lacks $module (Debian: python3-pip, python3-venv)"
        exit 77
    fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vs_spt-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

unset VS_SPT_FILTER PYTHONPATH
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 VS_SPT_BUILD_DIR="$work/build"
touch "$work/before"
"$python" -m venv "$work/venv"
if "$work/venv/bin/python" -c "import wheel" 2>/dev/null; then
    echo "note: the virtual environment has wheel"
fi
(cd "$work" && "$work/venv/bin/python" -m pip install --quiet "$project/python") >"$work/pip.log" 2>&1 ||
    { cat "$work/pip.log"; exit 1; }
(cd "$work" && "$python" -m pip install --no-build-isolation --quiet --target "$work/site" "$project/python") \
    >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; exit 1; }
# Nothing new in the checkout, outside the build folders of the project.
written=$(find "$project" \( -path "$project/build*" -o -path "$project/.git" \) -prune -o \
    -newer "$work/before" -print -quit)
[ -z "$written" ] || { echo "FAIL: the build wrote $written into the checkout"; exit 1; }

venv_site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
for site in "$work/site" "$venv_site"; do
    test -f "$site/vs_spt/libvs_spt.so" || { echo "FAIL: no filter beside the module in $site"; exit 1; }
    test -f "$site/vs_spt/py.typed" || { echo "FAIL: no py.typed in $site"; exit 1; }
done
cd "$work"
check='
import os, subprocess, sys
import vs_spt
sample, convert, site = sys.argv[1], sys.argv[2], sys.argv[3]
assert vs_spt.__file__.startswith(site), vs_spt.__file__
assert vs_spt.load_filter().path == os.path.join(site, "vs_spt", "libvs_spt.so"), vs_spt.load_filter().path
for to in ("text", "html"):
    expected = subprocess.run([convert, "--to", to, sample], check=True, capture_output=True).stdout
    assert vs_spt.convert(sample, to).encode() == expected, to
print("installed package converts as sprint-convert:", site)
'
PYTHONPATH="$work/site" "$python" -c "$check" "$examples/letter.spt" "$convert" "$work/site"
"$work/venv/bin/python" -c "$check" "$examples/letter.spt" "$convert" "$venv_site"
