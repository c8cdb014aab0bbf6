"""A picture rewritten in place while it is read is refused, never returned
as a mixture of two versions."""

from __future__ import annotations

import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import zedevgrp

WIDTH, HEIGHT = 1000, 1000

# The writer rewrites the picture in place, 64 KiB a write, alternating two
# versions of the same size and rows until told to stop.
WRITER = """
import sys
path, a, b = sys.argv[1], open(sys.argv[2], 'rb').read(), open(sys.argv[3], 'rb').read()
with open(path, 'r+b', buffering=0) as f:
    while True:
        for version in (a, b):
            f.seek(0)
            for at in range(0, len(version), 65536):
                f.write(version[at:at + 65536])
"""


def version(index: int) -> bytes:
    # Literals only, so that any mixture of the two is a picture too.
    return (bytes([index]) * WIDTH + b"\xff") * HEIGHT + b"\xff"


def test_rewritten_while_read_is_refused(tmp_path):
    picture = tmp_path / "MIXED.GRP"
    (tmp_path / "MIXED.PAL").write_bytes(bytes(256))
    (tmp_path / "a.bin").write_bytes(version(1))
    (tmp_path / "b.bin").write_bytes(version(2))
    picture.write_bytes(version(1))
    writer = subprocess.Popen(
        [sys.executable, "-c", WRITER, str(picture), str(tmp_path / "a.bin"), str(tmp_path / "b.bin")]
    )

    def read_once(_):
        try:
            indices = zedevgrp.read(picture).indices
        except zedevgrp.Error:
            return "refused"
        values = np.unique(indices)
        return "whole" if len(values) == 1 else "mixed"

    try:
        outcomes = []
        with ThreadPoolExecutor(max_workers=4) as pool:
            deadline = time.monotonic() + 4
            while time.monotonic() < deadline:
                outcomes += pool.map(read_once, range(64))
    finally:
        writer.kill()
        writer.wait()
    assert outcomes.count("mixed") == 0, {o: outcomes.count(o) for o in set(outcomes)}
    # The reads did overlap the writes.
    assert outcomes.count("refused") > 0
