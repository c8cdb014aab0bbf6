# The extension zedevgrp._codec: the codec's sources as codec/sources.txt
# lists them (the other system's files left out) and the pybind11 module.
# codec/ is a symlink to the repository's codec/; the sdist holds a copy.
import glob
import os
import platform
import struct

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ParallelCompile("ZEDEVGRP_BUILD_JOBS", default=min(6, os.cpu_count() or 1)).install()


def codec_sources(system="windows" if os.name == "nt" else "posix"):
    """The files codec/sources.txt lists for `system`, as paths from python/."""
    try:
        with open("codec/sources.txt", encoding="utf-8") as lines:
            fields = [line.split() for line in lines if line.strip() and not line.startswith("#")]
    except FileNotFoundError:
        raise SystemExit("setup.py: codec/sources.txt not found; build from the repository's python/ or an sdist")
    return ["codec/" + f[1] for f in fields if len(f) < 3 or f[2] == system]


sources = codec_sources() + ["src/codec_module.cpp"]

# The codec's wide forms are compiled for their instructions, as the CMake
# build compiles them, and run only where cpuid says the processor has them:
# on x86 a file *_FORM.cpp takes FORM's flags from codec/instruction_sets.txt,
# and 32-bit x86 adds those of "x86-32" (there SSE2 itself is such a form).
def instruction_sets():
    flags = {}
    with open("codec/instruction_sets.txt", encoding="utf-8") as lines:
        for line in lines:
            name, sep, value = line.partition(" = ")
            if sep and not line.startswith("#"):
                flags[name.strip()] = value.split()
    return flags


def form_flags(src, machine=platform.machine(), pointer_size=struct.calcsize("P")):
    """The flags of the form whose file `src` is, for a build on `machine`."""
    if machine.lower() not in ("x86_64", "amd64", "i386", "i686", "x86"):
        return []
    sets = instruction_sets()
    form = os.path.basename(src)[: -len(".cpp")].rpartition("_")[2]
    if form not in sets or form == "x86-32":
        return []
    return sets[form] + (sets.get("x86-32", []) if pointer_size == 4 else [])


class BuildExt(build_ext):
    def build_extensions(self):
        compile_one = self.compiler._compile

        def compile_with_own_flags(obj, src, ext, cc_args, extra_postargs, pp_opts):
            extra_postargs = list(extra_postargs) + form_flags(src)
            compile_one(obj, src, ext, cc_args, extra_postargs, pp_opts)

        self.compiler._compile = compile_with_own_flags
        super().build_extensions()


# Run by setuptools (as __main__); imported, it only lends form_flags to the
# 32-bit x86 build check (scripts/test_i686.sh).
if __name__ == "__main__":
    setup(
        ext_modules=[
            Pybind11Extension(
                "zedevgrp._codec",
                sources,
                include_dirs=["codec", "codec/tools"],
                depends=sorted(glob.glob("codec/*.h") + glob.glob("codec/tools/*.h")) + ["codec/instruction_sets.txt", "codec/sources.txt"],
                cxx_std=20,
            )
        ],
        cmdclass={"build_ext": BuildExt},
    )
