"""The sdist holds everything a build needs: a wheel made from it installs
into a fresh environment and decodes like the installed package."""

from __future__ import annotations

import shutil
import subprocess
import sys
import tarfile
import zipfile

import zedevgrp
from conftest import ROOT, SAMPLES


def test_wheel_from_sdist_installs_and_imports(tmp_path):
    # A clean copy of the two folders the package is made of, python/ with
    # its codec symlink as committed, and nothing an earlier build left.
    tree = tmp_path / "tree"
    shutil.copytree(ROOT / "codec", tree / "codec")
    shutil.copytree(
        ROOT / "python", tree / "python", symlinks=True,
        ignore=shutil.ignore_patterns("build", "dist", "*.egg-info", "__pycache__", "tests"),
    )
    assert (tree / "python/codec").is_symlink()
    dist = tmp_path / "dist"
    # build makes the sdist, then the wheel from the unpacked sdist alone.
    subprocess.run(
        [sys.executable, "-m", "build", "--no-isolation", "--outdir", str(dist), str(tree / "python")],
        check=True, capture_output=True, cwd=tmp_path,
    )
    (sdist,) = dist.glob("zedevgrp-*.tar.gz")
    (wheel,) = dist.glob("zedevgrp-*.whl")

    with tarfile.open(sdist) as archive:
        names = {n.split("/", 1)[1] for n in archive.getnames() if "/" in n}
        assert not any(m.issym() or m.islnk() for m in archive.getmembers())
    codec = {
        str(p.relative_to(ROOT))
        for folder in (ROOT / "codec", ROOT / "codec/tools")
        for p in folder.iterdir()
        if p.suffix in (".h", ".cpp")
    }
    assert any(name.startswith("codec/tools/") for name in codec)
    assert codec <= names, codec - names
    assert {"src/codec_module.cpp", "setup.py", "pyproject.toml", "zedevgrp/_codec.pyi", "zedevgrp/py.typed"} <= names

    with zipfile.ZipFile(wheel) as archive:
        files = archive.namelist()
    assert {"zedevgrp/__init__.py", "zedevgrp/_pillow.py", "zedevgrp/_codec.pyi", "zedevgrp/py.typed"} <= set(files)
    assert any(f.startswith("zedevgrp/_codec.") and f.endswith(".so") for f in files)

    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True)
    subprocess.run(
        [str(venv / "bin/pip"), "install", "--no-index", "--no-deps", "--quiet", str(wheel)],
        check=True, capture_output=True,
    )
    probe = (
        "import sys, zedevgrp\n"
        "from PIL import Image\n"
        "p = zedevgrp.read(sys.argv[1])\n"
        "assert zedevgrp.__file__.startswith(sys.prefix), zedevgrp.__file__\n"
        "assert Image.open(sys.argv[1]).format == 'GRP'\n"
        "print(p.width, p.height, int(p.indices.sum()), int(p.palette.sum()))\n"
    )
    out = subprocess.run(
        [str(venv / "bin/python"), "-c", probe, str(SAMPLES[0])],
        check=True, capture_output=True, text=True, cwd=tmp_path,
    ).stdout.split()
    p = zedevgrp.read(SAMPLES[0])
    assert out == [str(p.width), str(p.height), str(int(p.indices.sum())), str(int(p.palette.sum()))]


def test_stubs_name_what_the_extension_has():
    import ast
    import re

    from zedevgrp import _codec

    tree = ast.parse((ROOT / "python/zedevgrp/_codec.pyi").read_text())
    stubbed = {n.name: n for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    assert set(stubbed) == {n for n in dir(_codec) if not n.startswith("_")}
    for name, node in stubbed.items():
        if isinstance(node, ast.FunctionDef):
            signature = getattr(_codec, name).__doc__.splitlines()[0]
            assert re.findall(r"(\w+):", signature.split("->")[0]) == [a.arg for a in node.args.args], name


def test_readme_example_runs_and_writes_only_into_its_temporary_folder():
    readme = (ROOT / "python/README.md").read_text(encoding="utf-8")
    example = readme.split("```python\n", 1)[1].split("```", 1)[0]
    before = sorted(p.name for p in ROOT.iterdir())
    result = subprocess.run(
        [sys.executable, "-c", example], cwd=ROOT, capture_output=True, text=True, check=False
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "['COPY.GRP', 'COPY.PAL', 'copy.png']"
    assert sorted(p.name for p in ROOT.iterdir()) == before
