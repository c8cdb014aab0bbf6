"""The Pillow plugin claims only ".grp" files that scan, and nothing else."""

from __future__ import annotations

import io
import shutil
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image, PngImagePlugin

import zedevgrp
from conftest import SAMPLES

GOOD_PAL = bytes(range(256))


def opened_format_in_a_fresh_interpreter(source: str) -> str:
    """The format Pillow gives `source` (an expression) in an interpreter
    whose first import is zedevgrp, as a program's would be: within these
    tests, other modules have long registered Pillow's plugins."""
    program = f"import zedevgrp, io, sys\nfrom PIL import Image\nprint(Image.open({source}).format)\n"
    return subprocess.run(
        [sys.executable, "-c", program], check=True, capture_output=True, text=True
    ).stdout.strip()


def test_other_formats_still_open_as_themselves(tmp_path):
    picture = zedevgrp.read(SAMPLES[0])
    image = Image.fromarray(picture.indices, "P")
    image.putpalette(picture.palette.flatten().tolist())
    image.save(tmp_path / "pic.png")
    for source in (tmp_path / "pic.png", io.BytesIO((tmp_path / "pic.png").read_bytes())):
        with Image.open(source) as opened:
            assert opened.format == "PNG"
            np.testing.assert_array_equal(np.asarray(opened), picture.indices)


def test_a_png_named_grp_that_scans_as_grp_is_a_png(tmp_path):
    # Its only bytes 0xFF are the two of its text: the bytes before them are
    # the one row of a GRP picture, the second 0xFF its end mark.
    indices = np.arange(16, dtype=np.uint8).reshape(4, 4) % 4
    image = Image.fromarray(indices, "P")
    image.putpalette([10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3])
    text = PngImagePlugin.PngInfo()
    text.add_text("k", "\xff\xff")
    image.save(tmp_path / "PNG.GRP", format="PNG", pnginfo=text)
    (tmp_path / "PNG.PAL").write_bytes(GOOD_PAL)
    assert zedevgrp._codec.scan((tmp_path / "PNG.GRP").read_bytes())
    assert opened_format_in_a_fresh_interpreter(repr(str(tmp_path / "PNG.GRP"))) == "PNG"
    with Image.open(tmp_path / "PNG.GRP") as opened:
        assert opened.format == "PNG"
        np.testing.assert_array_equal(np.asarray(opened), indices)


def test_a_white_tga_in_memory_stays_a_tga(tmp_path):
    # Its pixels are all 0xFF: every byte of them ends an empty GRP row, so
    # the bytes scan as a GRP picture. A nameless stream is never one here.
    Image.new("RGB", (4, 4), (255, 255, 255)).save(tmp_path / "white.tga")
    zedevgrp._codec.scan((tmp_path / "white.tga").read_bytes())
    source = f"io.BytesIO(open({str(tmp_path / 'white.tga')!r}, 'rb').read())"
    assert opened_format_in_a_fresh_interpreter(source) == "TGA"


def test_open_file_objects_by_their_name(tmp_path):
    expected = zedevgrp.read(SAMPLES[3]).indices
    with open(SAMPLES[3], "rb") as f, Image.open(f) as image:
        assert image.format == "GRP"
        np.testing.assert_array_equal(np.asarray(image), expected)
    shutil.copyfile(SAMPLES[3], tmp_path / "lower.grp")
    shutil.copyfile(SAMPLES[3].with_suffix(".PAL"), tmp_path / "lower.PAL")
    with Image.open(tmp_path / "lower.grp") as image:
        np.testing.assert_array_equal(np.asarray(image), expected)


def test_grp_bytes_under_another_name_are_not_a_grp(tmp_path):
    shutil.copyfile(SAMPLES[0], tmp_path / "PIC.BIN")
    shutil.copyfile(SAMPLES[0].with_suffix(".PAL"), tmp_path / "PIC.PAL")
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(tmp_path / "PIC.BIN")


def test_formats_list_and_extension():
    assert Image.registered_extensions()[".grp"] == "GRP"
    with Image.open(SAMPLES[0], formats=["GRP"]) as image:
        assert image.format == "GRP"
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(SAMPLES[0], formats=["PNG"])
