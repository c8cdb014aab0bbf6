"""A thread pool over many files gives what one thread gives."""

from __future__ import annotations

import shutil
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from PIL import Image

import zedevgrp
from conftest import SAMPLES


def outcome(path):
    try:
        picture = zedevgrp.read(path)
    except (zedevgrp.Error, FileNotFoundError) as error:
        return type(error), str(error)
    return picture.indices, picture.palette, picture.palette_path


def pillow_outcome(path):
    with Image.open(path) as image:
        return np.asarray(image), image.getpalette("RGB")


def same(a, b):
    return len(a) == len(b) and all(
        np.array_equal(x, y) if isinstance(x, np.ndarray) else x == y for x, y in zip(a, b)
    )


def test_thread_pool_reads_like_one_thread(tmp_path, generated):
    files = [g.grp for g in generated] + SAMPLES
    # Refusals among them: a picture without its palette, and a ragged one.
    for i in range(4):
        shutil.copyfile(SAMPLES[i], tmp_path / f"LONE{i}.GRP")
        (tmp_path / f"RAGGED{i}.GRP").write_bytes(b"\x01\x02\xff" * (i + 1) + b"\x01\xff\xff")
        (tmp_path / f"RAGGED{i}.PAL").write_bytes(bytes(256))
        files += [tmp_path / f"LONE{i}.GRP", tmp_path / f"RAGGED{i}.GRP"]
    files *= 4
    one = [outcome(f) for f in files]
    with ThreadPoolExecutor(max_workers=8) as pool:
        many = list(pool.map(outcome, files))
        readable = [f for f, o in zip(files, one) if isinstance(o[0], np.ndarray)]
        pillow_many = list(pool.map(pillow_outcome, readable))
    assert all(same(a, b) for a, b in zip(one, many))
    assert any(o[0] is FileNotFoundError for o in one) and any(o[0] is zedevgrp.Error for o in one)
    for path, (indices, colours) in zip(readable, pillow_many):
        picture = zedevgrp.read(path)
        np.testing.assert_array_equal(indices, picture.indices)
        assert colours == picture.palette.flatten().tolist()
