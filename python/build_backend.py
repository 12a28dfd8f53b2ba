# SPDX-License-Identifier: Apache-2.0
"""The package's build backend (PEP 517), in the tree: builds the wheel with
the project's CMake and the standard library alone.

It needs no build requirement (no setuptools, no wheel), so that
``pip install ./python`` works as it is, offline, with or without build
isolation and in a virtual environment without ``wheel``.  CMake builds in
a temporary folder (``VS_SPT_BUILD_DIR`` names one to keep it between
installs): nothing is written into the checkout, which may be read-only.
The wheel holds the package folder that CMake assembles (the Python files,
the extension module and its own copy of the filter library,
``libvs_spt.so``) and the metadata of ``pyproject.toml``; the version is
the project's, from the top ``CMakeLists.txt``.
"""

from __future__ import annotations

import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The project's checkout: this folder's parent, or VS_SPT_PROJECT_DIR for a
# copy of this folder made elsewhere.
PROJECT = os.environ.get("VS_SPT_PROJECT_DIR") or os.path.dirname(HERE)
PACKAGE = "vs_spt"


class BuildError(RuntimeError):
    """What is missing for the build, and what to do."""


def _project_version() -> str:
    with open(os.path.join(PROJECT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*vs_spt\s+VERSION\s+([0-9.]+)", f.read())
    if found is None:
        raise BuildError(f"no project(vs_spt VERSION ...) in {PROJECT}/CMakeLists.txt")
    return found.group(1)


def _pyproject() -> dict:
    try:
        import tomllib
    except ImportError:     # Python before 3.11
        try:
            import tomli as tomllib     # type: ignore[no-redef]
        except ImportError:
            raise BuildError("reading pyproject.toml needs Python 3.11 or the package tomli "
                             "(Debian: python3-tomli)") from None
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]


def _metadata() -> str:
    project = _pyproject()
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {_project_version()}",
             f"Summary: {project['description']}", f"Requires-Python: {project['requires-python']}"]
    if "text" in project.get("license", {}):
        lines.append(f"License: {project['license']['text']}")
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {r}; extra == "{extra}"' for r in requirements]
    readme = os.path.join(HERE, project.get("readme", "README.md"))
    lines.append("Description-Content-Type: text/markdown")
    with open(readme, encoding="utf-8") as f:
        return "\n".join(lines) + "\n\n" + f.read()


def _tag() -> str:
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{interpreter}-{platform}"


def _need(program: str, package: str) -> None:
    if shutil.which(program) is None:
        raise BuildError(f"building vs_spt needs {program} (Debian: {package})")


def _build(folder: str) -> str:
    """Runs CMake in folder; the package folder it assembled."""
    _need("cmake", "cmake")
    _need("c++", "g++")
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(4, os.cpu_count() or 1))
    subprocess.check_call(["cmake", "-S", PROJECT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release",
                           "-DVS_SPT_PYTHON=ON", "-DVS_SPT_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}"],
                          stdout=sys.stderr)
    subprocess.check_call(["cmake", "--build", folder, "-j", jobs, "--target", "vs_spt_python"], stdout=sys.stderr)
    package = os.path.join(folder, "python", PACKAGE)
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    if not os.path.exists(os.path.join(package, "_core" + suffix)):
        raise BuildError(f"CMake built no extension module in {package}: the Python headers and pybind11 "
                         "are needed (Debian: python3-dev, pybind11-dev); see the CMake messages above")
    return package


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _project_version()
    name = f"{PACKAGE}-{version}-{_tag()}.whl"
    kept = os.environ.get("VS_SPT_BUILD_DIR")
    folder = os.path.abspath(kept) if kept else tempfile.mkdtemp(prefix="vs_spt-build-")
    try:
        package = _build(folder)
        info = f"{PACKAGE}-{version}.dist-info"
        files = {}
        for entry in sorted(os.listdir(package)):
            path = os.path.join(package, entry)
            if os.path.isfile(path) and not entry.endswith(".pyc"):
                with open(path, "rb") as f:
                    files[f"{PACKAGE}/{entry}"] = f.read()
        files[f"{info}/METADATA"] = _metadata().encode("utf-8")
        files[f"{info}/WHEEL"] = (f"Wheel-Version: 1.0\nGenerator: vs_spt build_backend\n"
                                  f"Root-Is-Purelib: false\nTag: {_tag()}\n").encode()
        files[f"{info}/top_level.txt"] = f"{PACKAGE}\n".encode()
        record = [_record_line(n, d) for n, d in files.items()] + [f"{info}/RECORD,,"]
        files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
        target = os.path.join(wheel_directory, name)
        with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as wheel:
            for entry, data in files.items():
                member = zipfile.ZipInfo(entry, date_time=(2020, 1, 1, 0, 0, 0))
                # The module and the filter are executable, the rest is not.
                executable = entry.endswith(".so")
                member.external_attr = (0o755 if executable else 0o644) << 16
                member.compress_type = zipfile.ZIP_DEFLATED
                wheel.writestr(member, data)
        return name
    finally:
        if not kept:
            shutil.rmtree(folder, ignore_errors=True)
