"""Builds the extension module with the project's CMake build: the package
is the folder CMake assembles (build/python/vs_spt: the Python files, the
module and its own copy of the filter library, libvs_spt.so)."""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
# The project's checkout: this folder's parent, or VS_SPT_PROJECT_DIR for a
# copy of this folder made elsewhere (the install test builds from one, so
# that nothing is written into the checkout).
PROJECT = os.environ.get("VS_SPT_PROJECT_DIR") or os.path.dirname(HERE)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # VS_SPT_BUILD_DIR: where CMake builds (default: setuptools' own
        # temporary folder, kept for the next install).
        build = os.path.abspath(os.environ.get("VS_SPT_BUILD_DIR") or os.path.join(self.build_temp, "cmake"))
        os.makedirs(build, exist_ok=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(4, os.cpu_count() or 1))
        subprocess.check_call([
            "cmake", "-S", PROJECT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            "-DVS_SPT_PYTHON=ON", "-DVS_SPT_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}",
        ])
        subprocess.check_call(["cmake", "--build", build, "-j", jobs, "--target", "vs_spt_python"])
        built = os.path.join(build, "python", "vs_spt")
        module = self.get_ext_fullpath(ext.name)
        package = os.path.dirname(module)
        os.makedirs(package, exist_ok=True)
        shutil.copy2(os.path.join(built, os.path.basename(module)), module)
        # The filter beside the module, where the package looks first.
        shutil.copy2(os.path.join(built, "libvs_spt.so"), os.path.join(package, "libvs_spt.so"))


setup(ext_modules=[Extension("vs_spt._core", sources=[])], cmdclass={"build_ext": CMakeBuild})
