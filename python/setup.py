# The extension zedevgrp._codec: the codec's own sources (every codec/*.cpp
# and codec/tools/*.cpp, so that a file added there is built in too) and the pybind11 module.
# codec/ is a symlink to the repository's codec/; the sdist holds a copy.
import glob
import os
import platform

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ParallelCompile("ZEDEVGRP_BUILD_JOBS", default=min(6, os.cpu_count() or 1)).install()

sources = sorted(glob.glob("codec/*.cpp") + glob.glob("codec/tools/*.cpp")) + ["src/codec_module.cpp"]
if len(sources) < 2:
    raise SystemExit("setup.py: codec/*.cpp not found; build from the repository's python/ or an sdist")

# The codec's AVX-512 scanner and decoder are compiled for those
# instructions, as the CMake build compiles them, and run only where cpuid
# says the processor has them; on other processors the files are empty.
AVX512_FLAGS = ["-mavx512f", "-mavx512bw", "-mavx512vl", "-mavx512vbmi", "-mbmi"]
X86 = platform.machine().lower() in ("x86_64", "amd64", "i386", "i686", "x86")


class BuildExt(build_ext):
    def build_extensions(self):
        compile_one = self.compiler._compile

        def compile_with_own_flags(obj, src, ext, cc_args, extra_postargs, pp_opts):
            if X86 and src.endswith("_avx512.cpp"):
                extra_postargs = list(extra_postargs) + AVX512_FLAGS
            compile_one(obj, src, ext, cc_args, extra_postargs, pp_opts)

        self.compiler._compile = compile_with_own_flags
        super().build_extensions()


setup(
    ext_modules=[
        Pybind11Extension(
            "zedevgrp._codec",
            sources,
            include_dirs=["codec", "codec/tools"],
            depends=sorted(glob.glob("codec/*.h") + glob.glob("codec/tools/*.h")),
            cxx_std=20,
        )
    ],
    cmdclass={"build_ext": BuildExt},
)
