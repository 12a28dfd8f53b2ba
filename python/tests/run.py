# SPDX-License-Identifier: Apache-2.0
"""Runs one test file of the Python package with pytest; exits 77 (skipped)
when pytest or a package the file needs is missing.  (The guard matters:
Dask's worker processes import the main module of the process again.)"""

import importlib.util
import os
import sys

NEEDS = {"test_dask.py": ["dask", "distributed"]}


def main(path):
    missing = [m for m in ["pytest"] + NEEDS.get(os.path.basename(path), [])
               if importlib.util.find_spec(m) is None]
    if missing:
        print(f"skipped: {sys.executable} lacks {', '.join(missing)} "
              f"(Debian: {' '.join('python3-' + m for m in missing)})")
        return 77
    import pytest
    return pytest.main(["-q", "-p", "no:cacheprovider", path])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
