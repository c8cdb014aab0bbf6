"""Edits written back onto the original's palette: write(like=, palette=),
encode_like and Pillow's save, each the codec's one mapping rule, byte for
byte the same as zedevgrp from-png --like."""

from __future__ import annotations

import numpy as np
import pytest
from PIL import Image

import zedevgrp
from conftest import run_zedevgrp


def original(tmp_path, rng, height=9, width=13):
    """ORIG.GRP and ORIG.PAL: a palette with entries of one colour (1 and 2,
    and 100..127 repeating 0..27) and entries no pixel uses."""
    words = rng.integers(0, 1 << 16, size=128, dtype=np.uint16)
    words[2] = words[1]
    words[100:] = words[:28]
    pal = words.astype(">u2").tobytes()
    indices = rng.integers(0, 60, size=(height, width), dtype=np.uint8)
    indices[0, :4] = [1, 2, 1, 2]
    (tmp_path / "ORIG.PAL").write_bytes(pal)
    colours = zedevgrp.decode(b"\x00\xff\xff", pal).palette
    zedevgrp.write(tmp_path / "TMP.GRP", indices, colours)
    (tmp_path / "TMP.GRP").rename(tmp_path / "ORIG.GRP")
    (tmp_path / "TMP.PAL").unlink()
    return indices, pal


def test_rgb_and_indices_come_back_byte_for_byte(tmp_path):
    rng = np.random.default_rng(36)
    indices, pal = original(tmp_path, rng)
    picture = zedevgrp.read(tmp_path / "ORIG.GRP")
    np.testing.assert_array_equal(picture.indices, indices)
    grp_bytes = (tmp_path / "ORIG.GRP").read_bytes()
    for name, pixels in [("RGB.GRP", picture.to_rgb()), ("IDX.GRP", picture.indices)]:
        zedevgrp.write(tmp_path / name, pixels, like=tmp_path / "ORIG.GRP")
        assert (tmp_path / name).read_bytes() == grp_bytes, name
        assert (tmp_path / name).with_suffix(".PAL").read_bytes() == pal, name
    # The palette alone: entries of one colour fall onto the lowest.
    grp_bytes, pal_bytes = zedevgrp.encode_like(picture.to_rgb(), palette=tmp_path / "ORIG.PAL")
    assert pal_bytes == pal
    back = zedevgrp.decode(grp_bytes, pal_bytes).indices
    assert list(back[0, :4]) == [1, 1, 1, 1]


def test_the_same_bytes_as_from_png_like(tmp_path, cli):
    rng = np.random.default_rng(3602)
    _, _ = original(tmp_path, rng)
    picture = zedevgrp.read(tmp_path / "ORIG.GRP")
    edited = picture.to_rgb()
    edited[::2, ::3] = picture.palette[55]  # a colour of the palette, painted over
    Image.fromarray(edited, "RGB").save(tmp_path / "EDIT.png")
    result = run_zedevgrp(cli, "from-png", str(tmp_path / "EDIT.png"), "--like", str(tmp_path / "ORIG.GRP"),
                          "-o", str(tmp_path / "CLI.GRP"))
    assert result.returncode == 0, result.stderr
    zedevgrp.write(tmp_path / "PY.GRP", edited, like=tmp_path / "ORIG.GRP")
    Image.open(tmp_path / "EDIT.png").save(tmp_path / "PIL.GRP", like=tmp_path / "ORIG.GRP")
    Image.open(tmp_path / "EDIT.png").convert("P", palette=Image.ADAPTIVE).save(
        tmp_path / "PILP.GRP", like=str(tmp_path / "ORIG.GRP"))
    cli = (tmp_path / "CLI.GRP").read_bytes()
    for name in ["PY", "PIL", "PILP"]:
        assert (tmp_path / f"{name}.GRP").read_bytes() == cli, name
        assert (tmp_path / f"{name}.PAL").read_bytes() == (tmp_path / "ORIG.PAL").read_bytes(), name


def test_refusals_are_from_png_likes(tmp_path):
    rng = np.random.default_rng(7)
    original(tmp_path, rng)
    picture = zedevgrp.read(tmp_path / "ORIG.GRP")
    edited = picture.to_rgb()
    absent = next(c for c in ([r, g, b] for r in range(0, 256, 8) for g in range(0, 256, 8)
                              for b in range(0, 256, 8))
                  if not ((picture.palette[:128] >> 3) == (np.array(c) >> 3)).all(axis=1).any())
    edited[2, 3] = absent
    with pytest.raises(zedevgrp.Error, match=r"^1 colour is not in the palette: #[0-9A-F]{6} on 1 pixel, first at \(3, 2\)$"):
        zedevgrp.write(tmp_path / "NEW.GRP", edited, like=tmp_path / "ORIG.GRP")
    with pytest.raises(zedevgrp.Error, match="the original picture 13 x 9"):
        zedevgrp.write(tmp_path / "NEW.GRP", edited[:, :5], like=tmp_path / "ORIG.GRP")
    with pytest.raises(zedevgrp.Error, match="not in the palette"):
        Image.fromarray(edited, "RGB").save(tmp_path / "NEW.GRP", palette=str(tmp_path / "ORIG.PAL"))
    assert not (tmp_path / "NEW.PAL").exists()
