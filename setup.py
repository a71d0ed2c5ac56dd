"""The python package rowpack for pip (see pyproject.toml).

The extension rowpack._rowpack is compiled from python/src/*.cpp and the
library's own sources, which CMakeLists.txt lists (rowpack_codec_sources)
and this file reads from there, so the wheel holds the library and needs no
librowpack. The library's classes stay inside the extension: only its
module init function is exported. The compile flags per source file are
those CMakeLists.txt gives them, for the same reasons (explained there).
ROWPACK_BUILD_JOBS sets how many files compile at once (default: all
processors).
"""

import os
import pathlib
import platform
import re
import sys

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
CMAKE = (ROOT / "CMakeLists.txt").read_text()
VERSION = re.search(r"project\(rowpack VERSION (\d+\.\d+\.\d+)", CMAKE).group(1)
LIBRARY = re.search(r"set\(rowpack_codec_sources\s+([^)]*)\)", CMAKE).group(1).split()
PUBLIC_HEADERS = re.search(r"foreach\(header\s+([^)]*)\)", CMAKE).group(1).split()
UNIX_CC = sys.platform != "win32"
X86_TIERS = UNIX_CC and platform.machine().lower() in ("x86_64", "amd64") and sys.maxsize > 2**32
FILE_FLAGS = {
    "packbits/window_row_avx2.cpp": ["-mavx2"],
    "packbits/window_row_avx512.cpp": ["-mavx2", "-mavx512f", "-mavx512bw", "-mavx512vl"],
}
if UNIX_CC and platform.machine().lower() in ("x86_64", "amd64", "i386", "i686"):
    FILE_FLAGS["packbits/packbits.cpp"] = ["-falign-loops=32"]


class BuildExt(build_ext):
    """Writes the public header tree (<rowpack/...>, version.h as CMake
    writes it) and compiles the sources that need flags of their own."""

    def build_extension(self, ext):
        include = pathlib.Path(self.build_temp) / "include"
        for header in PUBLIC_HEADERS:
            target = include / "rowpack" / header
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes((ROOT / header).read_bytes())
        major, minor, patch = VERSION.split(".")
        version_h = (ROOT / "cmake" / "version.h.in").read_text()
        for key, value in (("PROJECT_VERSION_MAJOR", major), ("PROJECT_VERSION_MINOR", minor),
                           ("PROJECT_VERSION_PATCH", patch), ("PROJECT_VERSION", VERSION)):
            version_h = version_h.replace(f"@{key}@", value)
        (include / "rowpack" / "version.h").write_text(version_h)
        ext.include_dirs = [str(include)] + ext.include_dirs

        special = [s for s in ext.sources if s in FILE_FLAGS]
        ext.sources = [s for s in ext.sources if s not in FILE_FLAGS]
        for source in special:
            ext.extra_objects += self.compiler.compile(
                [source], output_dir=self.build_temp, macros=ext.define_macros,
                include_dirs=ext.include_dirs, debug=self.debug,
                extra_postargs=ext.extra_compile_args + FILE_FLAGS[source])
        if sys.platform.startswith("linux"):
            script = pathlib.Path(self.build_temp) / "exports.map"
            script.write_text("{ global: PyInit__rowpack; local: *; };\n")
            ext.extra_link_args.append(f"-Wl,--version-script={script}")
        elif sys.platform == "darwin":
            ext.extra_link_args.append("-Wl,-exported_symbol,_PyInit__rowpack")
        super().build_extension(ext)


sources = sorted(str(p.relative_to(ROOT)) for p in (ROOT / "python" / "src").glob("*.cpp")) + LIBRARY
macros = [("ROWPACK_BUILD", None)]
if X86_TIERS:
    sources += ["packbits/window_row_avx2.cpp", "packbits/window_row_avx512.cpp"]
    macros.append(("ROWPACK_X86_TIERS", None))

ParallelCompile("ROWPACK_BUILD_JOBS").install()
os.chdir(ROOT)  # the source paths are relative to here
(ROOT / "build" / "pip").mkdir(parents=True, exist_ok=True)
setup(
    version=VERSION,
    ext_modules=[
        Pybind11Extension(
            "rowpack._rowpack", sources, include_dirs=[str(ROOT)], define_macros=macros, cxx_std=17,
            extra_compile_args=["-fno-semantic-interposition"] if UNIX_CC else [])
    ],
    cmdclass={"build_ext": BuildExt},
    # Build products inside build/, which the CMake presets use too and git ignores.
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build/pip"}},
)
