"""GRP pictures as numpy arrays, and in Pillow.

A GRP picture is a headerless file of palette-index rows; its colours are in
a companion palette file beside it, ``NAME.PAL`` or else ``NAMEA.PAL``. This
package reads, describes and writes such pictures with the zedevGRP codec
itself, and refuses what the codec refuses, in the words ``zedevgrp`` uses.

    import zedevgrp
    picture = zedevgrp.read("SCENE.GRP")
    picture.indices.shape              # (height, width), uint8, top row first
    rgb = picture.to_rgb()             # (height, width, 3)
    zedevgrp.write("COPY.GRP", picture.indices, picture.palette)

After ``import zedevgrp``, ``PIL.Image.open("SCENE.GRP")`` opens GRP pictures
as mode "P" images with their palette, and ``image.save("NEW.GRP")`` writes
one with its palette; ``image.save("NEW.GRP", like="ORIGINAL.GRP")`` (or
``palette="ORIGINAL.PAL"``) writes an edit back onto the original's palette
file and indices, as ``zedevgrp.write(..., like=...)`` does.
"""

from __future__ import annotations

import importlib.util
import os
from dataclasses import dataclass, field
from typing import Any, Dict, Optional, Tuple, Union

import numpy as np

from . import _codec
from ._codec import Error

__all__ = [
    "Error",
    "Info",
    "Picture",
    "decode",
    "encode",
    "encode_like",
    "info",
    "is_supported",
    "read",
    "write",
]

__version__ = "2.0"  # the project's version; a test holds the two together

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


@dataclass(frozen=True, eq=False)
class Picture:
    """A decoded GRP picture.

    ``indices``: uint8 array of shape (height, width), top row first.
    ``palette``: uint8 array of shape (256, 3), RGB; entries 128 to 255 are black.
    ``palette_path``: the palette file the colours came from (None for bytes).
    """

    indices: np.ndarray
    palette: np.ndarray
    palette_path: Optional[str] = None

    @property
    def width(self) -> int:
        return int(self.indices.shape[1])

    @property
    def height(self) -> int:
        return int(self.indices.shape[0])

    def to_rgb(self) -> np.ndarray:
        """The picture in colour: uint8 array of shape (height, width, 3)."""
        return self.palette[self.indices]


@dataclass(frozen=True)
class Info:
    """What ``zedevgrp info`` says about one file, and its parts.

    ``accepted``: what zedevgrp to-png converts: the picture scans, its pixel
    block fits the plug-in's, its palette loads, and (without a palette
    override) its name does not end in "pal"; a file without the end mark is
    accepted though the plug-in would not list it. ``reason``: why not, when
    not. ``size``: (width, height) when the file scans. ``tokens``: the token
    counts of the file (None when it cannot be read). ``text``: the whole
    description, as ``zedevgrp info`` prints it.
    """

    path: str
    accepted: bool
    supported: bool
    size: Optional[Tuple[int, int]]
    palette_path: Optional[str]
    palettes_tried: Tuple[str, ...]
    palette_error: Optional[str]
    tokens: Optional[Dict[str, int]]
    reason: Optional[str]
    text: str = field(repr=False)

    def __str__(self) -> str:
        return self.text


def _path(path: PathLike) -> bytes:
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte in path")
    return encoded


def _byte_array(values: Any, what: str) -> np.ndarray:
    array = np.asarray(values)
    if array.dtype != np.uint8:
        if array.dtype.kind not in "iu":
            raise TypeError(f"{what} must be an array of integers, not {array.dtype}")
        if array.size and (array.min() < 0 or array.max() > 255):
            raise ValueError(f"{what} must lie in 0..255")
        array = array.astype(np.uint8)
    return np.ascontiguousarray(array)


def _check_size(width: int, height: int) -> None:
    """Raises Error when no GRP picture can have this size (asked before
    any pixel is read or copied)."""
    refusal = _codec.check_size(width, height)
    if refusal:
        raise Error(refusal)


def _indices(indices: Any) -> np.ndarray:
    # The shape first: an array too large to be a picture, a broadcast view
    # included, is refused before it is scanned, converted or copied.
    array = np.asarray(indices)
    if array.ndim != 2:
        raise ValueError(f"indices must have shape (height, width), not {array.shape}")
    if array.size == 0:
        raise ValueError(f"a picture needs at least one pixel; indices have shape {array.shape}")
    _check_size(array.shape[1], array.shape[0])
    return _byte_array(array, "indices")


def _palette(palette: Any) -> np.ndarray:
    array = _byte_array(palette, "palette")
    if array.ndim != 2 or array.shape[1] != 3 or not 1 <= array.shape[0] <= 256:
        raise ValueError(f"palette must have shape (n, 3) with n from 1 to 256, not {array.shape}")
    return array


def read(path: PathLike, palette: Optional[PathLike] = None) -> Picture:
    """Reads the GRP picture at ``path`` with its palette.

    The palette is ``palette`` when given, else the picture's own (``NAME.PAL``,
    else ``NAMEA.PAL``, beside it). Raises FileNotFoundError when the picture
    or every palette name tried is missing, Error when the codec refuses the
    picture or the palette. The decode runs without the GIL.
    """
    indices, colours, found = _codec.read_file(
        _path(path), None if palette is None else _path(palette)
    )
    return Picture(indices, colours, found)


def decode(grp_bytes: bytes, pal_bytes: bytes) -> Picture:
    """Decodes a GRP picture and its palette held in memory (any bytes-like)."""
    indices, colours = _codec.decode(grp_bytes, pal_bytes)
    return Picture(indices, colours, None)


def encode(indices: Any, palette: Any) -> Tuple[bytes, bytes]:
    """Encodes a picture as (grp_bytes, pal_bytes).

    ``indices``: (height, width) palette indices, 0 to 254, top row first.
    ``palette``: (n, 3) RGB colours, n at most 256; only entries 0 to 127 are
    kept (5 bits per channel), and indices 128 and up must be black. Raises
    Error with zedevgrp from-png's refusals.
    """
    return _codec.encode(_indices(indices), _palette(palette))


def _is_path(value: Any) -> bool:
    return isinstance(value, (str, bytes, os.PathLike))


def _read_bytes(path: PathLike) -> bytes:
    with open(os.fsdecode(_path(path)), "rb") as f:
        return f.read()


def encode_like(
    pixels: Any, like: Optional[PathLike] = None, palette: Optional[PathLike] = None
) -> Tuple[bytes, bytes]:
    """Encodes an edit of a picture back onto the palette it came from, as
    ``zedevgrp from-png --like`` / ``--palette`` does: (grp_bytes, pal_bytes),
    the palette file's bytes unchanged.

    ``like``: the original GRP picture, whose palette (``palette`` when given,
    else its own) and indices are kept: each pixel takes the original's index
    at its position when that entry has its colour, else the lowest entry of
    its colour (5 bits a channel); the size must be the original's.
    ``palette``: a palette file alone, for a picture of any size.
    ``pixels``: (height, width, 3 or 4) RGB or RGBA, or (height, width) indices
    of the kept palette, kept as they are. Raises Error listing the colours
    the palette lacks, with their pixel counts and first pixels.
    """
    if like is None and palette is None:
        raise TypeError("encode_like needs like= (the original picture) or palette= (its palette file)")
    if palette is not None:
        pal_path: PathLike = palette
    else:
        _, pal_path = _codec.load_palette(_path(like), None)
    original = None if like is None else _read_bytes(like)
    pal_bytes = _read_bytes(pal_path)
    array = np.asarray(pixels)
    if array.ndim == 3 and array.shape[2] in (3, 4):
        _check_size(array.shape[1], array.shape[0])
        array = _byte_array(array, "pixels")
        if array.shape[2] == 3:
            rgba = np.full(array.shape[:2] + (4,), 255, dtype=np.uint8)
            rgba[:, :, :3] = array
            array = rgba
        return _codec.encode_like(np.ascontiguousarray(array), pal_bytes, None, original)
    if array.ndim == 2:
        return _codec.encode_like(_indices(array), pal_bytes, None, original)
    raise ValueError(f"pixels must have shape (height, width, 3 or 4) or (height, width), not {array.shape}")


def write(
    path: PathLike,
    indices: Any,
    palette: Any = None,
    *,
    like: Optional[PathLike] = None,
) -> str:
    """Writes ``path`` (``NAME.GRP``) and its palette ``NAME.PAL`` beside it.

    With ``palette`` an array of colours, takes what ``encode`` takes. With
    ``like=`` the original GRP picture and/or ``palette=`` a palette file's
    path, writes the picture back onto that palette, as ``encode_like``
    (and ``zedevgrp from-png --like``) does: the palette file byte for byte,
    the original's indices kept; ``indices`` may then be RGB or RGBA pixels
    too (the parameter keeps its name for callers that name it). Refuses what ``zedevgrp from-png`` refuses,
    a picture name ending in "pal" or without a three-letter extension
    included. The pair is written as ``zedevgrp`` writes it: both files
    whole, or neither changed. Raises OSError (FileNotFoundError for a
    missing folder, ...) when the system refuses. Returns the palette's path.
    """
    name = os.fsdecode(_path(path))
    pal_path = _codec.output_palette_path(os.fsencode(name))
    if like is not None or _is_path(palette):
        grp_bytes, pal_bytes = encode_like(indices, like=like, palette=palette)
    elif palette is None:
        raise TypeError("write needs the palette: colours, a palette file, or like= the original picture")
    else:
        grp_bytes, pal_bytes = encode(indices, palette)
    _codec.write_pair(os.fsencode(name), os.fsencode(pal_path), grp_bytes, pal_bytes)
    return pal_path


def info(path: PathLike, palette: Optional[PathLike] = None) -> Info:
    """Describes the file at ``path`` as ``zedevgrp info`` does; never raises
    for a file the codec refuses (``accepted`` is False and ``reason`` says why)."""
    name = os.fsdecode(_path(path))
    parts = _codec.info(os.fsencode(name), None if palette is None else _path(palette))
    return Info(
        path=name,
        accepted=parts["accepted"],
        supported=parts["supported"],
        size=parts["size"],
        palette_path=parts["palette_path"],
        palettes_tried=tuple(parts["palettes_tried"]),
        palette_error=parts["palette_error"],
        tokens=parts["tokens"],
        reason=parts["reason"],
        text=parts["text"],
    )


def is_supported(path: PathLike) -> bool:
    """The plug-in's support rule: the name does not end in "pal" (any case),
    the companion palette opens, and the file ends in the end mark FF FF."""
    return _codec.is_supported(_path(path))


def _register_pillow() -> None:
    if importlib.util.find_spec("PIL") is None:
        return
    from . import _pillow

    _pillow.register()


_register_pillow()
