"""write() and encode() then read(): the picture comes back; Pillow saves too."""

from __future__ import annotations

import numpy as np
import pytest
from PIL import Image

import zedevgrp
from conftest import SAMPLES, png_indices_and_palette, run_zedevgrp


def widened(rng, n):
    """Colours that survive the palette's 5 bits a channel unchanged."""
    five = rng.integers(0, 32, size=(n, 3), dtype=np.uint8)
    return (five << 3) | (five >> 2)


def random_picture(rng, height, width):
    indices = rng.integers(0, 128, size=(height, width), dtype=np.uint8)
    # Long runs, rows of zeros and high indices (which must be black).
    indices[:, : width // 2] = indices[:, :1]
    if height > 2:
        indices[1] = 0
    indices[-1, -1] = 200
    palette = np.zeros((256, 3), dtype=np.uint8)
    palette[:128] = widened(rng, 128)
    return indices, palette


@pytest.mark.parametrize("height,width", [(1, 1), (1, 300), (40, 3), (17, 131)])
def test_write_then_read(height, width, tmp_path):
    rng = np.random.default_rng(height * 1000 + width)
    indices, palette = random_picture(rng, height, width)
    pal_path = zedevgrp.write(tmp_path / "OUT.GRP", indices, palette)
    assert pal_path == str(tmp_path / "OUT.PAL")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["OUT.GRP", "OUT.PAL"]
    picture = zedevgrp.read(tmp_path / "OUT.GRP")
    np.testing.assert_array_equal(picture.indices, indices)
    np.testing.assert_array_equal(picture.palette, palette)
    assert zedevgrp.is_supported(tmp_path / "OUT.GRP")
    # The byte form writes the same bytes.
    grp_bytes, pal_bytes = zedevgrp.encode(indices, palette)
    assert (tmp_path / "OUT.GRP").read_bytes() == grp_bytes
    assert (tmp_path / "OUT.PAL").read_bytes() == pal_bytes
    again = zedevgrp.decode(grp_bytes, pal_bytes)
    np.testing.assert_array_equal(again.indices, indices)


def test_write_matches_from_png(tmp_path, zedevgrp_tool):
    picture = zedevgrp.read(SAMPLES[0])
    zedevgrp.write(tmp_path / "PY.GRP", picture.indices, picture.palette)
    result = run_zedevgrp(zedevgrp_tool, "to-png", str(SAMPLES[0]), "-o", str(tmp_path / "in.png"))
    assert result.returncode == 0, result.stderr
    result = run_zedevgrp(zedevgrp_tool, "from-png", str(tmp_path / "in.png"), "-o", str(tmp_path / "CLI.GRP"))
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "PY.GRP").read_bytes() == (tmp_path / "CLI.GRP").read_bytes()
    assert (tmp_path / "PY.PAL").read_bytes() == (tmp_path / "CLI.PAL").read_bytes()


def test_palette_keeps_five_bits_and_short_palettes_are_padded_black():
    palette = np.array([[0xFF, 0x07, 0x08], [0x84, 0x42, 0x21]], dtype=np.uint8)
    grp_bytes, pal_bytes = zedevgrp.encode(np.array([[0, 1, 1]], dtype=np.uint8), palette)
    picture = zedevgrp.decode(grp_bytes, pal_bytes)
    np.testing.assert_array_equal(picture.palette[:2], [[0xFF, 0x00, 0x08], [0x84, 0x42, 0x21]])
    assert not picture.palette[2:].any()
    # Integer arrays of other types are taken when their values fit.
    again = zedevgrp.encode([[0, 1, 1]], palette.astype(np.int64))
    assert again == (grp_bytes, pal_bytes)


def test_write_replaces_existing_files(tmp_path):
    (tmp_path / "OUT.GRP").write_bytes(b"old")
    (tmp_path / "OUT.PAL").write_bytes(b"old")
    indices = np.array([[1, 2]], dtype=np.uint8)
    zedevgrp.write(tmp_path / "OUT.GRP", indices, np.full((3, 3), 8, dtype=np.uint8))
    np.testing.assert_array_equal(zedevgrp.read(tmp_path / "OUT.GRP").indices, indices)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["OUT.GRP", "OUT.PAL"]


def test_pillow_saves_grp(tmp_path, generated):
    with Image.open(generated[7].grp) as image:
        image.save(tmp_path / "SAVED.grp")
        expected = np.asarray(image)
        colours = image.getpalette("RGB")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["SAVED.PAL", "SAVED.grp"]
    picture = zedevgrp.read(tmp_path / "SAVED.grp")
    np.testing.assert_array_equal(picture.indices, expected)
    # Entries 0..127 keep their top five bits; 128 and up are black.
    kept = (np.array(colours, dtype=np.uint8).reshape(-1, 3)[:128] >> 3)
    np.testing.assert_array_equal(picture.palette[:128] >> 3, kept)

    rgb = Image.fromarray(zedevgrp.read(SAMPLES[1]).to_rgb(), "RGB")
    rgb.save(tmp_path / "RGB.GRP")
    np.testing.assert_array_equal(zedevgrp.read(tmp_path / "RGB.GRP").to_rgb() >> 3, np.asarray(rgb) >> 3)


def test_pillow_saved_file_matches_from_png(tmp_path, zedevgrp_tool):
    with Image.open(SAMPLES[2]) as image:
        image.save(tmp_path / "IN.png")
        image.save(tmp_path / "PIL.GRP")
    result = run_zedevgrp(zedevgrp_tool, "from-png", str(tmp_path / "IN.png"), "-o", str(tmp_path / "CLI.GRP"))
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "PIL.GRP").read_bytes() == (tmp_path / "CLI.GRP").read_bytes()
    assert (tmp_path / "PIL.PAL").read_bytes() == (tmp_path / "CLI.PAL").read_bytes()
    indices, _ = png_indices_and_palette(tmp_path / "IN.png")
    np.testing.assert_array_equal(zedevgrp.read(tmp_path / "PIL.GRP").indices, indices)


def test_no_picture_without_its_palette(tmp_path):
    # The palette cannot be written (a directory holds its name): the picture
    # must not appear either, and no temporary file stays behind.
    (tmp_path / "OUT.PAL").mkdir()
    with pytest.raises(OSError):
        zedevgrp.write(tmp_path / "OUT.GRP", np.array([[1, 2]], dtype=np.uint8), np.zeros((3, 3), dtype=np.uint8))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["OUT.PAL"]
    with Image.open(SAMPLES[0]) as image, pytest.raises(OSError):
        image.save(tmp_path / "OUT.GRP")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["OUT.PAL"]
