# The extension zedevgrp._codec: the codec's own sources (every codec/*.cpp,
# so that a file added there is built in too) and the pybind11 module.
# codec/ is a symlink to the repository's codec/; the sdist holds a copy.
import glob
import os

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ParallelCompile("ZEDEVGRP_BUILD_JOBS", default=min(6, os.cpu_count() or 1)).install()

sources = sorted(glob.glob("codec/*.cpp")) + ["src/codec_module.cpp"]
if len(sources) < 2:
    raise SystemExit("setup.py: codec/*.cpp not found; build from the repository's python/ or an sdist")

setup(
    ext_modules=[
        Pybind11Extension(
            "zedevgrp._codec",
            sources,
            include_dirs=["codec"],
            depends=sorted(glob.glob("codec/*.h")),
            cxx_std=20,
        )
    ],
    cmdclass={"build_ext": build_ext},
)
