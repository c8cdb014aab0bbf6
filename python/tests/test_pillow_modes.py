"""Pillow's save gives the pixels zedevgrp from-png gives for the same PNG,
whatever mode Pillow opens it in: every PNG colour type and depth, written
here byte by byte so that none of it goes through Pillow's own writer."""

from __future__ import annotations

import struct
import zlib

import numpy as np
import pytest
from PIL import Image

import zedevgrp  # noqa: F401 - registers the Pillow plugin
from conftest import run_zedevgrp

# colour type -> samples a pixel
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def png_bytes(samples: np.ndarray, depth: int, colour_type: int, palette=None, trns=None) -> bytes:
    """A PNG of `samples` (height, width, channels) at `depth` bits."""
    height, width, channels = samples.shape
    assert channels == CHANNELS[colour_type]
    rows = []
    for row in samples.reshape(height, width * channels).astype(np.uint32):
        if depth == 16:
            data = row.astype(">u2").tobytes()
        elif depth == 8:
            data = row.astype(np.uint8).tobytes()
        else:
            bits = np.unpackbits(row.astype(np.uint8)[:, None], axis=1)[:, 8 - depth :]
            data = np.packbits(bits.reshape(-1)).tobytes()
        rows.append(b"\0" + data)

    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
    if palette is not None:
        out += chunk(b"PLTE", bytes(np.asarray(palette, dtype=np.uint8).reshape(-1)))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    return out + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")


def grey16(levels: int, seed: int) -> np.ndarray:
    # `levels` grey levels whose low bytes differ from pixel to pixel: a save
    # that reads the low byte, or clips, changes what is seen.
    rng = np.random.default_rng(seed)
    level = rng.integers(0, levels, (5, 13))
    return (level * (65535 // (levels - 1)) - (level > 0) * rng.integers(0, 200, (5, 13)))[..., None]


RNG = np.random.default_rng(5)
OPAQUE16 = np.full((5, 13, 1), 65535)
# name, samples, depth, colour type, palette, tRNS
CASES = [
    ("16-bit grey, 8 levels", grey16(8, 1), 16, 0, None, None),
    ("16-bit grey, 120 levels", grey16(120, 2), 16, 0, None, None),
    ("16-bit grey, its key unused", grey16(8, 3) | 1, 16, 0, None, struct.pack(">H", 2)),
    ("16-bit grey, its key used", grey16(8, 4) & ~1, 16, 0, None, struct.pack(">H", 0)),
    ("16-bit grey and alpha", np.concatenate([grey16(8, 5), OPAQUE16], axis=2), 16, 4, None, None),
    ("16-bit RGB", np.concatenate([grey16(4, 6), grey16(4, 7), grey16(4, 8)], axis=2), 16, 2, None, None),
    ("16-bit RGBA", np.concatenate([grey16(4, 9), grey16(4, 10), grey16(4, 11), OPAQUE16], axis=2), 16, 6, None, None),
    ("1-bit grey", RNG.integers(0, 2, (5, 13, 1)), 1, 0, None, None),
    ("2-bit grey", RNG.integers(0, 4, (5, 13, 1)), 2, 0, None, None),
    ("4-bit grey", RNG.integers(0, 16, (5, 13, 1)), 4, 0, None, None),
    ("8-bit grey", RNG.integers(0, 256, (5, 13, 1)) & 0xF8, 8, 0, None, None),
    ("2-bit indexed", RNG.integers(0, 4, (5, 13, 1)), 2, 3, [[250, 0, 0], [0, 250, 0], [0, 0, 250], [9, 9, 9]], None),
    ("8-bit RGB", RNG.integers(0, 4, (5, 13, 3)) * 64, 8, 2, None, None),
    # A tRNS colour, matched at the file's own depth.
    ("2-bit grey, its key used", RNG.integers(0, 4, (5, 13, 1)), 2, 0, None, struct.pack(">H", 1)),
    ("2-bit grey, its key unused", RNG.integers(2, 4, (5, 13, 1)), 2, 0, None, struct.pack(">H", 1)),
    ("1-bit grey, its key used", RNG.integers(0, 2, (5, 13, 1)), 1, 0, None, struct.pack(">H", 1)),
    ("8-bit grey, its key used", RNG.integers(0, 4, (5, 13, 1)) * 8, 8, 0, None, struct.pack(">H", 8)),
    ("8-bit RGB, its key used", RNG.integers(0, 2, (5, 13, 3)) * 8, 8, 2, None, struct.pack(">HHH", 8, 0, 8)),
    ("16-bit RGB, its key's high bytes unused", np.full((5, 13, 3), 256), 16, 2, None, struct.pack(">HHH", 512, 512, 512)),
]


def outcome(run) -> tuple:
    """('ok', grp bytes, pal bytes) or ('refused', message)."""
    try:
        grp, pal = run()
    except Exception as error:  # noqa: BLE001 - the message is compared
        return ("refused", str(error).split(": ", 1)[-1] if "OUT.GRP" in str(error) else str(error))
    return ("ok", grp, pal)


@pytest.mark.parametrize("name,samples,depth,colour_type,palette,trns", CASES, ids=[c[0] for c in CASES])
def test_pillow_save_gives_from_pngs_pixels(name, samples, depth, colour_type, palette, trns, tmp_path, cli):
    (tmp_path / "in.png").write_bytes(png_bytes(samples, depth, colour_type, palette, trns))
    converted = run_zedevgrp(cli, "from-png", "in.png", "-o", "CLI.GRP", cwd=tmp_path)
    if converted.returncode == 0:
        want = ("ok", (tmp_path / "CLI.GRP").read_bytes(), (tmp_path / "CLI.PAL").read_bytes())
    else:
        want = ("refused", converted.stderr.strip().split(": ", 2)[-1])

    with Image.open(tmp_path / "in.png") as opened:
        opened.load()
        # The mode Pillow gives the PNG, and the other forms of 16-bit grey.
        images = [opened] + ([opened.convert(m) for m in ("I;16", "F")] if opened.mode == "I" else [])
        for image in images:
            def save(image=image):
                image.save(tmp_path / "OUT.GRP")
                return (tmp_path / "OUT.GRP").read_bytes(), (tmp_path / "OUT.PAL").read_bytes()

            assert outcome(save) == want, f"{name}, saved from mode {image.mode}"


def test_wide_grey_outside_sixteen_bits_is_refused(tmp_path):
    image = Image.fromarray(np.array([[0, 70000]], dtype=np.int32), "I")
    with pytest.raises(ValueError, match="samples 0 to 65535; this one's lie from 0 to 70000"):
        image.save(tmp_path / "OUT.GRP")


def test_a_sixteen_bit_key_pillow_cannot_match_is_refused(tmp_path):
    # Pillow keeps 0x0100 as 0x01: whether the pixel is the key 0x0101 or
    # not is lost, so the save says so rather than guess.
    samples = np.array([[[0x0100, 0x0200, 0x0300], [5, 6, 7]]])
    (tmp_path / "in.png").write_bytes(png_bytes(samples, 16, 2, trns=struct.pack(">HHH", 0x0101, 0x0200, 0x0300)))
    with Image.open(tmp_path / "in.png") as image:
        with pytest.raises(zedevgrp.Error, match=r"^pixel \(0, 0\) may be the PNG's transparent colour"):
            image.save(tmp_path / "OUT.GRP")
