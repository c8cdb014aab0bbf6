"""The Pillow plugin: GRP pictures open as mode "P" images and save as GRP.

A GRP file has no header, so nothing in its first bytes says what it is. The
plugin takes a file only when its name ends in ".grp" (any case) and all of
its bytes scan as a GRP picture; the palette is found by that name. It is
registered after Pillow's common formats, so a PNG, JPEG, BMP, GIF or PPM
opens as itself whatever it is called. A second entry, registered after
every other format, gives the reason when nothing opened a ".grp" file or a
nameless stream holding a GRP picture (its palette cannot be found without a
name), instead of Pillow's bare "cannot identify image file".
"""

from __future__ import annotations

import os
from typing import IO, Any, Optional, Tuple

import numpy as np
from PIL import Image, ImageFile, ImagePalette

from . import Error, _check_size, _codec

FORMAT = "GRP"
_UNIDENTIFIED = "GRP-UNIDENTIFIED"
# Pillow 10.1 made an image's mode a read-only property over _mode.
_MODE_IS_PROPERTY = isinstance(getattr(Image.Image, "mode", None), property)


def _name_of(fp: Any, filename: Any) -> Optional[str]:
    for name in (filename, getattr(fp, "name", None)):
        if isinstance(name, (str, bytes, os.PathLike)) and os.fspath(name):
            return os.fsdecode(name)
    return None


def _read_all(fp: Any) -> bytes:
    """The whole stream from its start. A buffered file's read() with no
    size, once the stream has been read from and sought back, grows its
    buffer chunk by chunk: ten times slower than asking for the file's size."""
    fp.seek(0)
    try:
        size = os.fstat(fp.fileno()).st_size
    except (AttributeError, OSError, ValueError):
        return fp.read()
    data = fp.read(size)
    rest = fp.read()  # anything written since it was measured
    return data + rest if rest else data


def _grp_name(name: Optional[str]) -> bool:
    return name is not None and name.lower().endswith(".grp")


class GrpImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "ZEDEV GRP picture with its PAL palette"

    def _open(self) -> None:
        name = _name_of(self.fp, self.filename)
        if not _grp_name(name):
            raise SyntaxError("not a GRP file name")
        grp_bytes = _read_all(self.fp)
        try:
            width, height = _codec.scan(grp_bytes)
        except Error as error:
            raise SyntaxError(str(error)) from None
        # The name and the bytes say GRP: from here a failure is the answer.
        colours, found = _codec.load_palette(os.fsencode(name))
        if _MODE_IS_PROPERTY:
            self._mode = "P"
        else:
            self.mode = "P"
        self._size = (width, height)
        self.palette = ImagePalette.raw("RGB", colours.tobytes())
        self.info["palette_path"] = found
        # The bytes that were scanned are the ones decoded, whatever happens
        # to the file in between, and their scan is not repeated.
        self._grp_bytes: Optional[bytes] = grp_bytes
        self.tile = [(FORMAT, (0, 0, width, height), 0, None)]

    def load(self) -> Any:
        # The codec decodes into one block of rows, and the image maps that
        # block instead of copying it: the pixels are held once. The image is
        # read-only until changed, when Pillow copies it.
        if self.tile and self._grp_bytes is not None:
            rows = _codec.decode_rows(self._grp_bytes, self.size)
            self._grp_bytes = None
            self.im = Image.core.map_buffer(rows, self.size, "raw", 0, ("P", 0, 1))
            self.readonly = 1
            self.tile = []
            if self._exclusive_fp and getattr(self, "_close_exclusive_fp_after_loading", True):
                self.fp.close()
            self.fp = None
        return Image.Image.load(self)


class _Unidentified(ImageFile.ImageFile):
    """Runs last, when no format took the file: says why a ".grp" file or a
    nameless stream of GRP bytes did not open. Opens nothing itself."""

    format = _UNIDENTIFIED
    format_description = "GRP refusals"

    def _open(self) -> None:
        name = _name_of(self.fp, self.filename)
        if name is not None and not _grp_name(name):
            raise SyntaxError("not a GRP file name")
        try:
            _codec.scan(_read_all(self.fp))
        except Error as error:
            if name is None:
                raise SyntaxError(str(error)) from None
            raise Error(f"{name}: {error}") from None
        if name is not None:
            raise SyntaxError("a GRP picture that its own format did not take")
        raise Error(
            "the stream holds a GRP picture but has no file name, and a GRP picture's "
            "palette is found by its name (NAME.PAL or NAMEA.PAL beside NAME.GRP): open "
            "the file by its path, or decode the bytes with zedevgrp.decode(grp_bytes, pal_bytes)"
        )


# Modes whose samples are 16-bit grey, or may hold them.
_WIDE_GREY = ("I;16", "I;16L", "I;16B", "I;16N", "I", "F")


def _wide_grey_rgba(im: Image.Image) -> np.ndarray:
    """A grey image of 16-bit samples as zedevgrp from-png takes a 16-bit grey
    PNG (which Pillow opens as mode "I"): each sample's high byte, and a
    transparency key, compared at 16 bits, as alpha 0."""
    samples = np.asarray(im)
    if im.mode in ("I", "F"):
        low, high = samples.min(), samples.max()
        if low < 0 or high > 65535:
            raise Error(
                f"a mode {im.mode} image is saved as 16-bit grey, samples 0 to 65535; "
                f"this one's lie from {low} to {high}"
            )
        samples = samples.astype(np.uint32)
    rgba = np.empty(samples.shape + (4,), dtype=np.uint8)
    rgba[..., :3] = (samples >> 8).astype(np.uint8)[..., None]
    rgba[..., 3] = 255
    key = im.info.get("transparency")
    if isinstance(key, int):
        rgba[samples == key, 3] = 0
    return rgba


def _png_header(im: Image.Image) -> Optional[tuple]:
    """(bit depth, colour type) of the PNG file `im` was opened from, or None."""
    if getattr(im, "format", None) != "PNG":
        return None
    try:
        with open(im.filename, "rb") as f:
            head = f.read(26)
    except (OSError, TypeError, ValueError):
        return None
    if len(head) < 26 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return head[24], head[25]


def _rgba(im: Image.Image) -> np.ndarray:
    """The image as RGBA, a PNG's tRNS colour matched as from-png matches it:
    at the file's own depth. Pillow widens grey of 1, 2 or 4 bits to 8 but
    keeps the key as read, and keeps only the high bytes of 16-bit colour,
    so there the key is widened or compared here."""
    key = im.info.get("transparency")
    header = _png_header(im) if key is not None and im.mode in ("1", "L", "RGB") else None
    if header is not None:
        depth, colour_type = header
        if depth < 8 and colour_type == 0 and isinstance(key, int):
            widened = im.copy()
            widened.info["transparency"] = key * 255 // ((1 << depth) - 1)
            return np.asarray(widened.convert("RGBA"))
        if depth == 16 and colour_type == 2 and isinstance(key, tuple):
            high = np.array([k >> 8 for k in key], dtype=np.uint8)
            matches = np.all(np.asarray(im) == high, axis=2)
            if matches.any():
                y, x = (int(v[0]) for v in np.nonzero(matches))
                raise Error(
                    f"pixel ({x}, {y}) may be the PNG's transparent colour, but Pillow keeps only "
                    "the high byte of 16-bit samples: convert the PNG with zedevgrp from-png"
                )
            opaque = im.copy()
            del opaque.info["transparency"]
            return np.asarray(opaque.convert("RGBA"))
    return np.asarray(im.convert("RGBA"))


def _indices_and_colours(im: Image.Image) -> Tuple[np.ndarray, np.ndarray]:
    """A "P" image's indices and its palette as RGBA, the alpha of its
    transparency included."""
    indices = np.ascontiguousarray(np.asarray(im), dtype=np.uint8)
    rgb = np.frombuffer(bytes(im.getpalette("RGB") or b""), dtype=np.uint8).reshape(-1, 3)
    colours = np.full((rgb.shape[0], 4), 255, dtype=np.uint8)
    colours[:, :3] = rgb
    transparency = im.info.get("transparency")
    if isinstance(transparency, int) and transparency < len(colours):
        colours[transparency, 3] = 0
    elif isinstance(transparency, bytes):
        alpha = np.frombuffer(transparency[: len(colours)], dtype=np.uint8)
        colours[: len(alpha), 3] = alpha
    return indices, colours


def _save_like(im: Image.Image, like: Any, kept: Any) -> Tuple[bytes, bytes]:
    """An edit written back onto the original's palette file and indices
    (zedevgrp.encode_like), its colours mapped as from-png --like maps them;
    a "P" image by its own palette's colours."""
    from . import _is_path, _read_bytes

    if kept is not None and not _is_path(kept):
        raise TypeError("palette= names the palette file to keep")
    pal_path = kept if kept is not None else _codec.load_palette(os.fsencode(like), None)[1]
    original = None if like is None else _read_bytes(like)
    pal_bytes = _read_bytes(pal_path)
    if im.mode == "P":
        indices, colours = _indices_and_colours(im)
        return _codec.encode_like(indices, pal_bytes, colours, original)
    pixels = _wide_grey_rgba(im) if im.mode in _WIDE_GREY else np.ascontiguousarray(_rgba(im))
    return _codec.encode_like(pixels, pal_bytes, None, original)


def _save(im: Image.Image, fp: IO[bytes], filename: Any) -> None:
    name = _name_of(fp, filename)
    if name is None:
        raise Error(
            "saving a GRP picture needs a file name: its palette NAME.PAL is written beside it"
        )
    # The size first, before any pixel is read or copied.
    _check_size(*im.size)
    pal_path = _codec.output_palette_path(os.fsencode(name))
    like = im.encoderinfo.get("like")
    kept = im.encoderinfo.get("palette")
    if like is not None or kept is not None:
        grp_bytes, pal_bytes = _save_like(im, like, kept)
    elif im.mode == "P":
        grp_bytes, pal_bytes = _codec.encode(*_indices_and_colours(im))
    elif im.mode in _WIDE_GREY:
        grp_bytes, pal_bytes = _codec.encode_rgba(_wide_grey_rgba(im))
    else:
        grp_bytes, pal_bytes = _codec.encode_rgba(np.ascontiguousarray(_rgba(im)))
    # Pillow has opened the picture file; the palette goes beside it first.
    _codec.write_file(os.fsencode(pal_path), pal_bytes)
    fp.write(grp_bytes)


_registered = False


def register() -> None:
    """Registers the plugin (done on ``import zedevgrp``; safe to repeat)."""
    global _registered
    if _registered:
        return
    Image.preinit()
    Image.register_open(FORMAT, GrpImageFile)
    Image.register_save(FORMAT, _save)
    Image.register_extension(FORMAT, ".grp")
    Image.init()
    Image.register_open(_UNIDENTIFIED, _Unidentified)
    _registered = True
