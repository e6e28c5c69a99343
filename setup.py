"""Builds the rovikdrive extension with the project's CMake build, so pip
installs what `cmake --build` makes; the driver's library goes into the
package beside the extension. setuptools' build folders and the egg-info go
into a temporary folder, removed when the build ends, so the source tree stays
as it was."""

import atexit
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent
SCRATCH = tempfile.mkdtemp(prefix="rovikdrive-build.")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(RovikDrive\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        temp = pathlib.Path(self.build_temp).resolve()
        build, stage = temp / "cmake", temp / "stage"
        package = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 8))
        self.spawn(["cmake", "-S", str(SOURCE), "-B", str(build), *generator,
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                    "-DROVIK_PYTHON_WHEEL=ON", f"-DPython3_EXECUTABLE={sys.executable}"])
        self.spawn(["cmake", "--build", str(build), "--target", "RovikDrivePython",
                    "--parallel", jobs])
        shutil.rmtree(stage, ignore_errors=True)
        self.spawn(["cmake", "--install", str(build), "--component", "python",
                    "--prefix", str(stage)])
        # A wheel holds no symbolic links: the library goes in once, under the
        # name the extension asks for (libRovikDrive.so.1), not also under its full version.
        entries = list((stage / "rovikdrive").iterdir())
        link_targets = {p.resolve() for p in entries if p.is_symlink()}
        package.mkdir(parents=True, exist_ok=True)
        for path in entries:
            if path.is_symlink() or path.resolve() not in link_targets:
                shutil.copy(path, package / path.name)


setup(
    version=project_version(),
    ext_modules=[Extension("rovikdrive._rovikdrive", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # The command line or setup.cfg may still name other folders.
    options={"build": {"build_base": os.path.join(SCRATCH, "build")},
             "egg_info": {"egg_base": SCRATCH}},
)
