"""Refusals: the exception type, and zedevgrp's words for the same file."""

from __future__ import annotations

import io
import os
import struct
import zlib

import numpy as np
import pytest
from PIL import Image

import zedevgrp
from conftest import SAMPLES, run_zedevgrp, zedevgrp_error

GOOD_PAL = bytes(range(256))

# name, GRP bytes (None: no picture file), PAL bytes (None: none), exception
READ_CASES = [
    ("text file", b"hello", GOOD_PAL, zedevgrp.Error),
    ("one terminator", b"\x05\xff", GOOD_PAL, zedevgrp.Error),
    ("ragged row", b"\x01\x02\xff\x01\xff\xff", GOOD_PAL, zedevgrp.Error),
    ("empty first row", b"\x05\x80\xff\xff", GOOD_PAL, zedevgrp.Error),
    ("empty file", b"", GOOD_PAL, zedevgrp.Error),
    ("no palette", b"\x05\xff\xff", None, FileNotFoundError),
    ("short palette", b"\x05\xff\xff", GOOD_PAL[:255], zedevgrp.Error),
    ("empty palette", b"\x05\xff\xff", b"", zedevgrp.Error),
    ("no picture", None, GOOD_PAL, FileNotFoundError),
]


@pytest.mark.parametrize("name,grp,pal,error", READ_CASES, ids=[c[0] for c in READ_CASES])
def test_read_refusals_say_what_zedevgrp_says(name, grp, pal, error, tmp_path, cli):
    path = tmp_path / "PIC.GRP"
    if grp is not None:
        path.write_bytes(grp)
    if pal is not None:
        (tmp_path / "PIC.PAL").write_bytes(pal)
    expected = zedevgrp_error(cli, "to-png", str(path))
    with pytest.raises(error) as caught:
        zedevgrp.read(path)
    assert type(caught.value) is error
    assert str(caught.value) == expected
    # Pillow refuses a ".grp" file it cannot open with the same reason.
    if grp is not None:
        with pytest.raises(error) as caught:
            Image.open(path)
        assert str(caught.value) == expected


def test_missing_palette_names_every_name_tried(tmp_path):
    (tmp_path / "PIC.GRP").write_bytes(b"\x05\xff\xff")
    with pytest.raises(FileNotFoundError) as caught:
        zedevgrp.read(tmp_path / "PIC.GRP")
    assert str(caught.value).endswith(
        f"no palette found (tried {tmp_path / 'PIC.PAL'}, {tmp_path / 'PICA.PAL'})"
    )


def test_missing_palette_override(tmp_path, cli):
    expected = zedevgrp_error(cli, "to-png", str(SAMPLES[0]), "--palette", "NONE.PAL", "-o", str(tmp_path / "x.png"), cwd=tmp_path)
    with pytest.raises(FileNotFoundError) as caught:
        zedevgrp.read(SAMPLES[0], palette=tmp_path / "NONE.PAL")
    assert str(caught.value) == expected.replace("NONE.PAL", str(tmp_path / "NONE.PAL"))


def test_byte_forms_refuse_in_the_same_words(tmp_path, cli):
    (tmp_path / "PIC.GRP").write_bytes(b"\x01\x02\xff\x01\xff\xff")
    (tmp_path / "PIC.PAL").write_bytes(GOOD_PAL)
    expected = zedevgrp_error(cli, "to-png", "PIC.GRP", cwd=tmp_path)
    with pytest.raises(zedevgrp.Error) as caught:
        zedevgrp.decode(b"\x01\x02\xff\x01\xff\xff", GOOD_PAL)
    assert "PIC.GRP: " + str(caught.value) == expected
    (tmp_path / "PIC.GRP").write_bytes(b"\x05\xff\xff")
    (tmp_path / "PIC.PAL").write_bytes(GOOD_PAL[:10])
    expected = zedevgrp_error(cli, "to-png", "PIC.GRP", cwd=tmp_path)
    with pytest.raises(zedevgrp.Error) as caught:
        zedevgrp.decode(b"\x05\xff\xff", GOOD_PAL[:10])
    # Bytes have no name: "the palette" where zedevgrp names the file.
    assert expected == "PIC.GRP: palette PIC.PAL holds 10 bytes, fewer than its 128 colour words (256 bytes)"
    assert str(caught.value) == "the palette holds 10 bytes, fewer than its 128 colour words (256 bytes)"


# ---------------------------------------------------------------- writing


def png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def tall_png_header(width: int, height: int) -> bytes:
    """A PNG whose header claims a size; its pixels are never reached."""
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + png_chunk(b"IHDR", ihdr)
        + png_chunk(b"PLTE", b"\0\0\0")
        + png_chunk(b"IDAT", zlib.compress(b"\0\0"))
        + png_chunk(b"IEND", b"")
    )


def indexed(values, colours):
    return np.array(values, dtype=np.uint8), np.array(colours, dtype=np.uint8)


def save_png(path, indices, colours, transparency=None):
    image = Image.fromarray(indices, "P")
    image.putpalette(colours.flatten().tolist())
    if transparency is None:
        image.save(path)
    else:
        image.save(path, transparency=transparency)


def black_and(n, colour=(200, 10, 10)):
    colours = np.zeros((n, 3), dtype=np.uint8)
    colours[1] = colour
    return colours


# name, indices, palette, transparent index
WRITE_CASES = [
    ("index 255", np.array([[0, 1], [1, 255]], dtype=np.uint8), black_and(256), None),
    ("high index not black", np.array([[0, 3, 130]], dtype=np.uint8), black_and(256) + np.eye(256, 3, -130, dtype=np.uint8) * 9, None),
    ("index beyond the palette", np.array([[0, 1], [30, 2]], dtype=np.uint8), black_and(20), None),
    ("transparent entry", np.array([[0, 1, 2]], dtype=np.uint8), black_and(256), 2),
]


@pytest.mark.parametrize("name,indices,colours,transparency", WRITE_CASES, ids=[c[0] for c in WRITE_CASES])
def test_write_refusals_say_what_from_png_says(name, indices, colours, transparency, tmp_path, cli):
    save_png(tmp_path / "in.png", indices, colours, transparency)
    expected = zedevgrp_error(cli, "from-png", "in.png", "-o", "OUT.GRP", cwd=tmp_path)
    assert expected.startswith("in.png: ")
    expected = expected[len("in.png: "):]
    image = Image.open(tmp_path / "in.png")
    if transparency is None:
        with pytest.raises(zedevgrp.Error) as caught:
            zedevgrp.write(tmp_path / "OUT.GRP", indices, colours)
        assert str(caught.value) == expected
        with pytest.raises(zedevgrp.Error) as caught:
            zedevgrp.encode(indices, colours)
        assert str(caught.value) == expected
    # Pillow's save refuses the same image in the same words.
    with pytest.raises(zedevgrp.Error) as caught:
        image.save(tmp_path / "PIL.GRP")
    assert str(caught.value) == expected
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.png"]


def test_rgb_refusals_through_pillow(tmp_path, cli):
    many = np.zeros((1, 129, 3), dtype=np.uint8)
    many[0, :, 0] = np.arange(129) % 32 * 8
    many[0, :, 1] = np.arange(129) // 32 * 8
    see_through = np.full((2, 2, 4), 255, dtype=np.uint8)
    see_through[1, 0, 3] = 7
    for name, image in (("many", Image.fromarray(many, "RGB")), ("alpha", Image.fromarray(see_through, "RGBA"))):
        image.save(tmp_path / f"{name}.png")
        expected = zedevgrp_error(cli, "from-png", f"{name}.png", "-o", "OUT.GRP", cwd=tmp_path)
        with pytest.raises(zedevgrp.Error) as caught:
            image.save(tmp_path / "OUT.GRP")
        assert f"{name}.png: {caught.value}" == expected
    assert not (tmp_path / "OUT.GRP").exists() and not (tmp_path / "OUT.PAL").exists()


def test_size_refusal(tmp_path, cli):
    height = 1 << 29  # four bytes a row in the plug-in's block: 2 GiB
    (tmp_path / "tall.png").write_bytes(tall_png_header(1, height))
    expected = zedevgrp_error(cli, "from-png", "tall.png", "-o", "OUT.GRP", cwd=tmp_path)
    # Zero pages, never touched: the size is refused before any pixel is read.
    tall = np.zeros((height, 1), dtype=np.uint8)
    with pytest.raises(zedevgrp.Error) as caught:
        zedevgrp.encode(tall, black_and(2))
    assert "tall.png: " + str(caught.value) == expected


def test_picture_name_refusals(tmp_path, cli):
    indices, colours = indexed([[0, 1]], black_and(2))
    save_png(tmp_path / "in.png", indices, colours)
    for out in ("OUT.PAL", "out.pAl", "ab", "noext", "x.jpeg", ".GRP"):
        expected = zedevgrp_error(cli, "from-png", "in.png", "-o", out, cwd=tmp_path)
        with pytest.raises(zedevgrp.Error) as caught:
            zedevgrp.write(tmp_path / out, indices, colours)
        assert "in.png: " + str(caught.value).replace(f"{tmp_path}/", "") == expected
        assert "at most" not in expected, expected
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.png"]


def test_write_into_a_missing_folder_names_the_folder(tmp_path):
    indices, colours = indexed([[0, 1]], black_and(2))
    with pytest.raises(FileNotFoundError) as caught:
        zedevgrp.write(tmp_path / "nowhere" / "OUT.GRP", indices, colours)
    message = str(caught.value)
    assert f"cannot create a file in {tmp_path / 'nowhere'}: No such file or directory" in message
    assert ".zedevgrp-" not in message and ".tmp" not in message
    assert sorted(p.name for p in tmp_path.iterdir()) == []


@pytest.mark.parametrize("length", [239, 247, 250, 255])
def test_write_takes_names_up_to_the_limit(length, tmp_path, monkeypatch, cli):
    # Relative names, as the plug-in's paths hold at most 259 bytes.
    monkeypatch.chdir(tmp_path)
    indices, colours = indexed([[0, 1, 1]], black_and(2))
    save_png(tmp_path / "in.png", indices, colours)
    name = "é" * ((length - 4) // 2) + "x" * ((length - 4) % 2) + ".GRP"
    assert len(os.fsencode(name)) == length
    assert zedevgrp.write(name, indices, colours) == name[:-3] + "PAL"
    assert run_zedevgrp(cli, "from-png", "in.png", "-o", "CLI.GRP", cwd=tmp_path).returncode == 0
    assert (tmp_path / name).read_bytes() == (tmp_path / "CLI.GRP").read_bytes()
    assert (tmp_path / (name[:-3] + "PAL")).read_bytes() == (tmp_path / "CLI.PAL").read_bytes()
    assert not [p for p in tmp_path.iterdir() if p.name.startswith(".")]


@pytest.mark.parametrize(
    "indices,palette,error",
    [
        (np.zeros((2, 2), dtype=np.float32), black_and(2), TypeError),
        (np.zeros((2,), dtype=np.uint8), black_and(2), ValueError),
        (np.zeros((0, 3), dtype=np.uint8), black_and(2), ValueError),
        (np.full((2, 2), 256), black_and(2), ValueError),
        (np.zeros((2, 2), dtype=np.uint8), np.zeros((2, 4), dtype=np.uint8), ValueError),
        (np.zeros((2, 2), dtype=np.uint8), np.zeros((257, 3), dtype=np.uint8), ValueError),
    ],
    ids=["float", "one dimension", "no pixels", "above 255", "four channels", "257 colours"],
)
def test_arrays_that_are_no_picture(indices, palette, error):
    with pytest.raises(error):
        zedevgrp.encode(indices, palette)


def test_nameless_streams_and_missing_palettes_in_pillow(tmp_path):
    grp = SAMPLES[0].read_bytes()
    with pytest.raises(zedevgrp.Error, match="no file name"):
        Image.open(io.BytesIO(grp))
    (tmp_path / "LONE.GRP").write_bytes(grp)
    with pytest.raises(FileNotFoundError, match=r"no palette found \(tried .*LONE\.PAL, .*LONEA\.PAL\)"):
        Image.open(tmp_path / "LONE.GRP")
    with pytest.raises(zedevgrp.Error, match="needs a file name"):
        Image.open(SAMPLES[0]).save(io.BytesIO(), format="GRP")
    # Bytes that are no GRP and have no name are simply not identified.
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(io.BytesIO(b"hello"))


def test_paths_past_the_plugins_259_bytes_read_and_write(tmp_path):
    # Only the Windows plug-in keeps its names to 259 bytes.
    folder = tmp_path / ("d" * 200)
    folder.mkdir()
    path = folder / ("P" * (300 - len(str(folder)) - 5) + ".GRP")
    assert len(os.fsencode(str(path))) == 300
    indices, colours = indexed([[0, 1, 1]], black_and(2))
    assert zedevgrp.write(path, indices, colours) == str(path)[:-3] + "PAL"
    picture = zedevgrp.read(path)
    assert picture.palette_path == str(path)[:-3] + "PAL"
    assert picture.indices.tolist() == [[0, 1, 1]]


@pytest.mark.parametrize("mode", ["P", "L", "RGB", "I"])
def test_saving_an_empty_image_says_it_is_empty(mode, tmp_path):
    with pytest.raises(zedevgrp.Error, match=r"^an image of 0 x 0 pixels has no pixel to write"):
        Image.new(mode, (0, 0)).save(tmp_path / "EMPTY.GRP")
    assert list(tmp_path.iterdir()) == []
