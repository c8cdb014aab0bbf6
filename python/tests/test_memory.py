"""Peak memory of hostile sizes, each measured in a fresh interpreter under
an address-space limit: sizes no picture can have are refused from the shape
before anything is copied, and Pillow holds a loaded picture once."""

from __future__ import annotations

import os
import resource
import subprocess
import sys

import numpy as np
import pytest

import zedevgrp

MIB = 1 << 20

# The peak is the kernel's VmHWM, reset to the resident size just before the
# action (writing 5 to clear_refs), so that what the imports held for a while
# does not hide what the action holds.
PROGRAM = """
import re, sys
import numpy as np
from PIL import Image
import zedevgrp
def status(field):
    with open("/proc/self/status") as f:
        return int(re.search(field + r":\\s+(\\d+) kB", f.read()).group(1)) * 1024
{setup}
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
try:
    {action}
    outcome = "done"
except zedevgrp.Error as error:
    outcome = str(error)
print(status("VmHWM") - before)
print(outcome)
"""


def peak(setup: str, action: str, limit: int = 1536 * MIB) -> tuple:
    """(bytes the peak grew by, "done" or the Error's words) for `action`."""

    def bounded():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    result = subprocess.run(
        [sys.executable, "-c", PROGRAM.format(setup=setup, action=action)],
        capture_output=True, text=True, preexec_fn=bounded, env=env, check=False,
    )
    assert result.returncode == 0, result.stderr
    grown, outcome = result.stdout.splitlines()
    return int(grown), outcome


PALETTE = "palette = np.zeros((128, 3), dtype=np.uint8)"
# name, the array, the refusal
ARRAYS = [
    ("broadcast 65536 x 65536", "np.broadcast_to(np.uint8(1), (65536, 65536))",
     "a picture of 65536 x 65536 pixels is larger than the plug-in's pixel block can be"),
    ("broadcast 65536 x 65536 of int64", "np.broadcast_to(np.int64(1), (65536, 65536))",
     "a picture of 65536 x 65536 pixels is larger than the plug-in's pixel block can be"),
    ("1 x 2**31", "np.broadcast_to(np.uint8(0), (1, 2**31))",
     "rows of 2147483648 pixels are wider than a GRP row can be"),
]


@pytest.mark.parametrize("name,array,refusal", ARRAYS, ids=[a[0] for a in ARRAYS])
def test_oversized_arrays_are_refused_from_their_shape(name, array, refusal):
    grown, outcome = peak(f"{PALETTE}\nindices = {array}", "zedevgrp.encode(indices, palette)")
    assert outcome.startswith(refusal), outcome
    assert grown < 32 * MIB, f"{name}: the peak grew by {grown / MIB:.0f} MiB before the refusal"


def test_pillow_holds_a_loaded_picture_once(tmp_path):
    width, height = 4000, 6000
    # No pixel 0: the decoder leaves zero runs unwritten, and pages it never
    # touches would not count.
    indices = np.full((height, width), 3, dtype=np.uint8)
    indices[:, : width // 2] = 7
    indices[::3] = 90
    zedevgrp.write(tmp_path / "BIG.GRP", indices, np.zeros((128, 3), dtype=np.uint8))
    path = str(tmp_path / "BIG.GRP")
    grown, outcome = peak(
        "", f"image = Image.open({path!r}); image.load()\n"
        f"    assert image.size == ({width}, {height}) and image.getpixel((0, 0)) == 90 "
        f"and image.getpixel(({width - 1}, 1)) == 3 and image.getpixel((0, 1)) == 7",
    )
    assert outcome == "done"
    assert grown < 1.25 * width * height, (
        f"loading {width * height / MIB:.0f} MiB of pixels grew the peak by {grown / MIB:.0f} MiB"
    )


def test_threads_reading_large_pictures_share_one_budget(tmp_path):
    # Eight pictures of 96 MiB blocks, read by eight threads at once within a
    # budget of 200 MiB: two at a time, not all eight.
    row = b"".join(bytes([1, 0x80 + 126]) for _ in range(65)) + b"\xff"
    for i in range(8):
        (tmp_path / f"P{i}.GRP").write_bytes(row + b"\xff" * 12288)
        (tmp_path / f"P{i}.PAL").write_bytes(bytes(256))
    setup = f"""
import os
from concurrent.futures import ThreadPoolExecutor
os.environ["ZEDEVGRP_MEMORY_MIB"] = "200"
paths = [{str(tmp_path)!r} + f"/P{{i}}.GRP" for i in range(8)]
def first_pixel(path):
    return int(zedevgrp.read(path).indices[0, 0])
"""
    grown, outcome = peak(
        setup,
        "assert list(ThreadPoolExecutor(8).map(first_pixel, paths)) == [1] * 8",
        limit=4096 * MIB,
    )
    assert outcome == "done"
    assert grown < 3 * 100 * MIB, grown / MIB
