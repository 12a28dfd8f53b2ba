"""Runs one test file of the Python package with pytest; exits 77 (skipped)
when pytest or a package the file needs is missing."""

import importlib.util
import os
import sys

NEEDS = {"test_dask.py": ["dask", "distributed"]}

path = sys.argv[1]
missing = [m for m in ["pytest"] + NEEDS.get(os.path.basename(path), [])
           if importlib.util.find_spec(m) is None]
if missing:
    print(f"skipped: {sys.executable} lacks {', '.join(missing)} "
          f"(Debian: {' '.join('python3-' + m for m in missing)})")
    sys.exit(77)

import pytest  # noqa: E402

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", path]))
