# The extension zedevgrp._codec: the codec's own sources (every codec/*.cpp
# and codec/tools/*.cpp but the other system's file-system layer, so that a
# file added there is built in too) and the pybind11 module.
# codec/ is a symlink to the repository's codec/; the sdist holds a copy.
import glob
import os
import platform
import struct

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ParallelCompile("ZEDEVGRP_BUILD_JOBS", default=min(6, os.cpu_count() or 1)).install()

# The pair writer's file-system layer has one form for each kind of system;
# the other system's form is left out.
other_system = "codec/tools/output_fs_posix.cpp" if os.name == "nt" else "codec/tools/output_fs_windows.cpp"
sources = sorted(
    p for p in glob.glob("codec/*.cpp") + glob.glob("codec/tools/*.cpp") if p != other_system
) + ["src/codec_module.cpp"]
if len(sources) < 2:
    raise SystemExit("setup.py: codec/*.cpp not found; build from the repository's python/ or an sdist")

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
                depends=sorted(glob.glob("codec/*.h") + glob.glob("codec/tools/*.h")) + ["codec/instruction_sets.txt"],
                cxx_std=20,
            )
        ],
        cmdclass={"build_ext": BuildExt},
    )
