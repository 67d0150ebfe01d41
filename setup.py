"""Builds the extension module fieldfile._core with the project's CMake (the
metadata is in pyproject.toml).  Everything built goes to build-pip/ in the
source tree, or to the directory FIELDFILE_BUILD_DIR names: the CMake build in
its cmake/, setuptools' in setuptools/; it is kept, so that a second install
compiles only what changed."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

ROOT = pathlib.Path(__file__).resolve().parent
BUILD = pathlib.Path(os.environ.get("FIELDFILE_BUILD_DIR", ROOT / "build-pip")).resolve()


def version() -> str:
    """The version of the CMake project, the one version of the suite."""
    found = re.search(r"project\(topbin VERSION ([0-9.]+)",
                      (ROOT / "CMakeLists.txt").read_text())
    if found is None:
        sys.exit("setup.py: no project version in CMakeLists.txt")
    return found.group(1)


class CMakeBuildExt(build_ext):
    """Configures the project with only the Python module on (no tests, no
    benchmarks) for the interpreter running pip, builds the target
    fieldfile_core and copies the module where setuptools expects it."""

    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("setup.py: the extension is built with cmake, which is not on PATH")
        build = BUILD / "cmake"
        configure = [cmake, "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DTOPBIN_PYTHON=ON", "-DTOPBIN_TESTS=OFF", "-DTOPBIN_BENCH=OFF",
                     f"-DTOPBIN_PYTHON_EXECUTABLE={sys.executable}"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        subprocess.run([cmake, "--build", str(build), "--target", "fieldfile_core",
                        "-j", jobs], check=True)
        built = list((build / "fieldfile").glob("_core*.so"))
        if len(built) != 1:
            sys.exit(f"setup.py: expected one module _core*.so in {build / 'fieldfile'}")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


class BuildPyWithVersion(build_py):
    """The pure-Python modules and fieldfile/_version.py, which a CMake build
    writes into its tree."""

    def run(self):
        super().run()
        path = pathlib.Path(self.build_lib) / "fieldfile" / "_version.py"
        path.write_text('"""The version of the suite this package was built with."""\n\n'
                        f'__version__ = "{version()}"\n')


BUILD.mkdir(parents=True, exist_ok=True)
setup(
    version=version(),
    ext_modules=[Extension("fieldfile._core", sources=[])],
    cmdclass={"build_ext": CMakeBuildExt, "build_py": BuildPyWithVersion},
    options={"build": {"build_base": str(BUILD / "setuptools")},
             "egg_info": {"egg_base": str(BUILD)}},
)
