"""read(), decode() and Pillow give what zedevgrp to-png gives: the same
indices, top row first, and the same 256-entry palette."""

from __future__ import annotations

import shutil

import numpy as np
import pytest
from PIL import Image

import zedevgrp
from conftest import SAMPLES, png_indices_and_palette


def assert_same(picture: zedevgrp.Picture, png) -> None:
    indices, palette = png_indices_and_palette(png)
    assert picture.indices.dtype == np.uint8 and picture.palette.dtype == np.uint8
    assert picture.indices.shape == indices.shape
    assert picture.palette.shape == (256, 3)
    np.testing.assert_array_equal(picture.indices, indices)
    np.testing.assert_array_equal(picture.palette, palette)


def assert_pillow_same(path, png) -> None:
    indices, palette = png_indices_and_palette(png)
    with Image.open(path) as image:
        assert (image.format, image.mode) == ("GRP", "P")
        assert image.size == (indices.shape[1], indices.shape[0])
        np.testing.assert_array_equal(np.asarray(image), indices)
        np.testing.assert_array_equal(
            np.array(image.getpalette("RGB"), dtype=np.uint8).reshape(-1, 3), palette
        )


@pytest.mark.parametrize("index", range(len(SAMPLES)), ids=[s.stem for s in SAMPLES])
def test_samples_match_zedevgrp(index, sample_pngs):
    path = SAMPLES[index]
    picture = zedevgrp.read(path)
    assert_same(picture, sample_pngs[index])
    assert picture.palette_path == str(path.with_suffix(".PAL"))
    assert_pillow_same(path, sample_pngs[index])


def test_generated_pictures_match_zedevgrp(generated):
    for g in generated:
        picture = zedevgrp.read(g.grp)
        assert_same(picture, g.png)
        assert picture.palette_path == str(g.pal), g.grp
        assert_pillow_same(g.grp, g.png)
        # The same bytes in memory decode to the same picture.
        from_bytes = zedevgrp.decode(g.grp.read_bytes(), g.pal.read_bytes())
        np.testing.assert_array_equal(from_bytes.indices, picture.indices)
        np.testing.assert_array_equal(from_bytes.palette, picture.palette)
        assert from_bytes.palette_path is None


def test_to_rgb_is_the_palette_applied(generated):
    picture = zedevgrp.read(generated[4].grp)
    rgb = picture.to_rgb()
    assert rgb.shape == picture.indices.shape + (3,) and rgb.dtype == np.uint8
    y, x = picture.height - 1, picture.width - 1
    np.testing.assert_array_equal(rgb[y, x], picture.palette[picture.indices[y, x]])
    with Image.open(generated[4].grp) as image:
        np.testing.assert_array_equal(np.asarray(image.convert("RGB")), rgb)


# Which palette a picture gets: (files beside PIC.GRP, the one expected).
PALETTE_FORMS = [
    ("first form", ["PIC.PAL"], "PIC.PAL"),
    ("second form", ["PICA.PAL"], "PICA.PAL"),
    ("first form wins", ["PIC.PAL", "PICA.PAL"], "PIC.PAL"),
]


@pytest.mark.parametrize("name,present,chosen", PALETTE_FORMS, ids=[c[0] for c in PALETTE_FORMS])
def test_palette_forms(name, present, chosen, tmp_path):
    shutil.copyfile(SAMPLES[0], tmp_path / "PIC.GRP")
    colours = {}
    for i, pal in enumerate(present):
        # Distinct palettes, so that the one used shows.
        data = bytes((i * 37 + k) % 256 for k in range(256))
        (tmp_path / pal).write_bytes(data)
        colours[pal] = zedevgrp.decode(SAMPLES[0].read_bytes(), data).palette
    picture = zedevgrp.read(tmp_path / "PIC.GRP")
    assert picture.palette_path == str(tmp_path / chosen)
    np.testing.assert_array_equal(picture.palette, colours[chosen])
    with Image.open(tmp_path / "PIC.GRP") as image:
        assert image.info["palette_path"] == str(tmp_path / chosen)
        np.testing.assert_array_equal(
            np.array(image.getpalette("RGB"), dtype=np.uint8).reshape(-1, 3), colours[chosen]
        )


def test_palette_override_is_used_instead(tmp_path, zedevgrp_tool):
    from conftest import run_zedevgrp

    other = tmp_path / "other.pal"
    other.write_bytes(bytes(range(256)))
    picture = zedevgrp.read(SAMPLES[1], palette=other)
    assert picture.palette_path == str(other)
    result = run_zedevgrp(zedevgrp_tool, "to-png", str(SAMPLES[1]), "--palette", str(other), "-o", str(tmp_path / "o.png"))
    assert result.returncode == 0, result.stderr
    _, palette = png_indices_and_palette(tmp_path / "o.png")
    np.testing.assert_array_equal(picture.palette, palette)


def test_paths_of_every_kind(tmp_path):
    target = tmp_path / "ÄÖ pic.GRP"
    shutil.copyfile(SAMPLES[0], target)
    shutil.copyfile(SAMPLES[0].with_suffix(".PAL"), tmp_path / "ÄÖ pic.PAL")
    expected = zedevgrp.read(SAMPLES[0]).indices
    for path in (target, str(target), bytes(target)):
        picture = zedevgrp.read(path)
        np.testing.assert_array_equal(picture.indices, expected)
        assert picture.palette_path == str(tmp_path / "ÄÖ pic.PAL")
