"""The compiled module kestrel._kestrel, built by this project's CMake.

pyproject.toml holds the package's description; this file only tells
setuptools how to build the module: configure the project (Release, without
its tests) for the interpreter that runs the build, build the target
_kestrel, and copy the module where setuptools packs it. CMAKE_ARGS, when
set, adds arguments to the configure step (e.g.
-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); CMAKE_BUILD_PARALLEL_LEVEL sets the
build's jobs (every core by default).
"""
import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent
# Where setuptools builds (the checkout's build/ is CMake's).
BUILD_BASE = "build-python"
Path(BUILD_BASE).mkdir(exist_ok=True)


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DSTEREO_BUILD_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}",
                     *shlex.split(os.environ.get("CMAKE_ARGS", ""))]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build), "--target", "_kestrel", "-j", jobs],
                       check=True)
        built = sorted((build / "python" / "kestrel").glob("_kestrel*.so"))
        if not built:
            raise RuntimeError(f"the CMake build made no kestrel module in {build}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built[0], target)


setup(ext_modules=[CMakeExtension("kestrel._kestrel")], cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}})
