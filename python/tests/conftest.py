"""Shared fixtures: zedevgrp (the reference front end), the bundled samples,
and generated pictures written token by token, with their to-png results."""

from __future__ import annotations

import os
import random
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional

import numpy as np
import pytest
from PIL import Image

ROOT = Path(__file__).resolve().parents[2]
SAMPLES = sorted((ROOT / "samples").glob("*.GRP"))


@pytest.fixture(scope="session")
def zedevgrp_tool() -> Path:
    path = Path(os.environ.get("ZEDEVGRP_ZEDEVGRP", ROOT / "build/native/tools/zedevgrp/zedevgrp"))
    if not path.is_file():
        pytest.fail(f"zedevgrp not found at {path}: run bash scripts/build.sh native")
    return path


def run_zedevgrp(zedevgrp: Path, *args: str, cwd: Optional[Path] = None) -> subprocess.CompletedProcess:
    return subprocess.run(
        [str(zedevgrp), "--quiet", *args], capture_output=True, text=True, cwd=cwd, check=False
    )


def zedevgrp_error(zedevgrp: Path, *args: str, cwd: Optional[Path] = None) -> str:
    """zedevgrp's one-line complaint about one input, without "zedevgrp: "."""
    result = run_zedevgrp(zedevgrp, *args, cwd=cwd)
    assert result.returncode == 1, result
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("zedevgrp: "), result.stderr
    return lines[0][len("zedevgrp: ") :]


def png_indices_and_palette(path: Path):
    with Image.open(path) as png:
        assert png.mode == "P"
        indices = np.asarray(png).copy()
        palette = np.array(png.getpalette("RGB"), dtype=np.uint8).reshape(-1, 3)
    assert palette.shape == (256, 3)
    return indices, palette


# ---------------------------------------------------------------- generated pictures


class TokenWriter:
    """Writes GRP bytes token by token: runs (zero-pixel ones too), literals
    of any value where the next byte lets them be literals, empty rows, pixels
    in the end-mark row and tails. An independent model: no codec code."""

    def __init__(self, rng: random.Random):
        self.rng = rng

    def row(self, width: int) -> bytes:
        out = bytearray()
        left = width
        after_literal = False
        while left > 0 or self.rng.random() < 0.05:
            # After a literal the next value byte must be below 0x80, or it
            # would be read as the literal's count byte.
            top = 0x7F if after_literal else 0xFE
            value = self.rng.randint(0, top)
            kind = self.rng.random()
            if left == 0 or kind < 0.05:
                out += bytes([value, 0x80])  # a run of no pixels
                after_literal = False
            elif kind < 0.55:
                n = self.rng.randint(1, min(126, left))
                out += bytes([value, 0x80 + n])
                left -= n
                after_literal = False
            else:
                out.append(value)
                left -= 1
                after_literal = True
        return bytes(out)

    def picture(self, width: int, height: int) -> bytes:
        out = bytearray(self.row(width) + b"\xff")
        for _ in range(height - 1):
            if self.rng.random() < 0.15:
                out += b"\xff"  # an empty row: zeros
            else:
                out += self.row(width) + b"\xff"
        if self.rng.random() < 0.2:
            out += self.row(width)  # pixels where the end mark belongs
        out += b"\xff"
        if self.rng.random() < 0.2:
            out += bytes(self.rng.randint(0, 0xFE) for _ in range(self.rng.randint(1, 6)))
        return bytes(out)


def palette_bytes(rng: random.Random) -> bytes:
    return bytes(rng.randint(0, 255) for _ in range(256))


@dataclass
class Generated:
    grp: Path
    pal: Path
    png: Path


def generate(folder: Path, count: int, seed: int) -> List[Generated]:
    rng = random.Random(seed)
    writer = TokenWriter(rng)
    pictures = []
    for i in range(count):
        width = rng.choice([1, 2, 3, rng.randint(4, 300)])
        height = rng.choice([1, 2, rng.randint(3, 60)])
        grp = folder / f"GEN{i:02d}.GRP"
        grp.write_bytes(writer.picture(width, height))
        # Both palette forms: NAME.PAL, and NAMEA.PAL alone.
        pal = folder / (f"GEN{i:02d}.PAL" if i % 2 == 0 else f"GEN{i:02d}A.PAL")
        pal.write_bytes(palette_bytes(rng) + bytes(rng.randint(0, 3)))
        pictures.append(Generated(grp, pal, folder / "png" / f"GEN{i:02d}.png"))
    return pictures


@pytest.fixture(scope="session")
def generated(tmp_path_factory, zedevgrp_tool) -> List[Generated]:
    folder = tmp_path_factory.mktemp("generated")
    pictures = generate(folder, 40, seed=13)
    (folder / "png").mkdir()
    result = run_zedevgrp(zedevgrp_tool, "to-png", *[str(p.grp) for p in pictures], "-o", str(folder / "png"))
    assert result.returncode == 0, result.stderr
    return pictures


@pytest.fixture(scope="session")
def sample_pngs(tmp_path_factory, zedevgrp_tool) -> List[Path]:
    folder = tmp_path_factory.mktemp("samples")
    result = run_zedevgrp(zedevgrp_tool, "to-png", *[str(s) for s in SAMPLES], "-o", str(folder))
    assert result.returncode == 0, result.stderr
    return [folder / (s.stem + ".png") for s in SAMPLES]


@pytest.fixture
def copy_sample(tmp_path):
    """Copies samples/NAME.GRP and its palette into tmp_path under new names."""

    def copy(name: str, grp_name: str, pal_name: Optional[str]) -> Path:
        target = tmp_path / grp_name
        shutil.copyfile(ROOT / "samples" / f"{name}.GRP", target)
        if pal_name is not None:
            shutil.copyfile(ROOT / "samples" / f"{name}.PAL", tmp_path / pal_name)
        return target

    return copy
