"""The Pillow plugin claims only ".grp" files that scan, and nothing else."""

from __future__ import annotations

import io
import shutil

import numpy as np
import pytest
from PIL import Image

import zedevgrp
from conftest import SAMPLES

GOOD_PAL = bytes(range(256))


def test_other_formats_still_open_as_themselves(tmp_path):
    picture = zedevgrp.read(SAMPLES[0])
    image = Image.fromarray(picture.indices, "P")
    image.putpalette(picture.palette.flatten().tolist())
    image.save(tmp_path / "pic.png")
    # A PNG named like a GRP, with a palette beside it, is still a PNG.
    shutil.copyfile(tmp_path / "pic.png", tmp_path / "PNG.GRP")
    (tmp_path / "PNG.PAL").write_bytes(GOOD_PAL)
    for source in (tmp_path / "pic.png", tmp_path / "PNG.GRP", io.BytesIO((tmp_path / "pic.png").read_bytes())):
        with Image.open(source) as opened:
            assert opened.format == "PNG"
            np.testing.assert_array_equal(np.asarray(opened), picture.indices)


def test_a_white_tga_in_memory_stays_a_tga():
    # Its pixels are all 0xFF: every byte of them ends an empty GRP row, so
    # the bytes scan as a GRP picture. A nameless stream is never one here.
    data = io.BytesIO()
    Image.new("RGB", (4, 4), (255, 255, 255)).save(data, format="TGA")
    zedevgrp._codec.scan(data.getvalue())
    data.seek(0)
    with Image.open(data) as opened:
        assert opened.format == "TGA"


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
