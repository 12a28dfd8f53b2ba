#!/usr/bin/env bash
# python.install: `pip install --no-build-isolation ./python` without the
# network into a fresh folder, then the installed package, imported from
# there, converts a sample with the copy of the filter it carries (no
# VS_SPT_FILTER), as sprint-convert does.
#
#   install_test.sh PYTHON PROJECT EXAMPLES SPRINT-CONVERT
set -euo pipefail
python=$1 project=$2 examples=$3 convert=$4

for module in pip setuptools wheel; do
    if ! "$python" -c "import $module" 2>/dev/null; then
        echo "skipped: $python lacks $module (Debian: python3-$module)"
        exit 77
    fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vs_spt-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

unset VS_SPT_FILTER PYTHONPATH
# From a copy of python/, so that pip's build leaves nothing in the checkout.
cp -r "$project/python" "$work/python"
rm -rf "$work/python/build" "$work/python"/*.egg-info
VS_SPT_PROJECT_DIR="$project" VS_SPT_BUILD_DIR="$work/build" PIP_NO_INDEX=1 \
    PIP_DISABLE_PIP_VERSION_CHECK=1 \
    "$python" -m pip install --no-build-isolation --no-index --quiet --target "$work/site" \
    "$work/python" >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; exit 1; }

test -f "$work/site/vs_spt/libvs_spt.so" || { echo "FAIL: no filter beside the module"; exit 1; }
test -f "$work/site/vs_spt/py.typed" || { echo "FAIL: no py.typed"; exit 1; }
cd "$work"
PYTHONPATH="$work/site" "$python" - "$examples/letter.spt" "$convert" <<'PY'
import os, subprocess, sys
import vs_spt
sample, convert = sys.argv[1], sys.argv[2]
site = os.environ["PYTHONPATH"]
assert vs_spt.__file__.startswith(site), vs_spt.__file__
assert vs_spt.load_filter().path == os.path.join(site, "vs_spt", "libvs_spt.so"), vs_spt.load_filter().path
for to in ("text", "html"):
    expected = subprocess.run([convert, "--to", to, sample], check=True, capture_output=True).stdout
    assert vs_spt.convert(sample, to).encode() == expected, to
print("installed package converts as sprint-convert")
PY
