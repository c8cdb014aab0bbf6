"""How zedevgrp.read scales over a thread pool (the decode runs without the
GIL). Writes 32 pictures of 2000 x 1500 pixels to a scratch folder, then
reads all of them with 1, 2, 4 and 8 threads; prints the best of 5 runs and
the speed-up over one thread. Run with the venv the package is installed in:

    .venv/bin/python python/bench/thread_scaling.py
"""

import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

import zedevgrp


def main() -> None:
    rng = np.random.default_rng(1)
    indices = rng.integers(0, 128, (1500, 2000), dtype=np.uint8)
    indices[:, ::3] = indices[:, 1::3]  # some runs among the literals
    palette = np.zeros((256, 3), dtype=np.uint8)
    with tempfile.TemporaryDirectory() as folder:
        files = [Path(folder) / f"P{i}.GRP" for i in range(32)]
        for path in files:
            zedevgrp.write(path, indices, palette)
        # Checked once before timing: every read gives the picture back.
        assert all(np.array_equal(zedevgrp.read(p).indices, indices) for p in files)
        pixels = len(files) * indices.size
        single = None
        print("threads  best ms  Mpixel/s  speed-up")
        for threads in (1, 2, 4, 8):
            best = float("inf")
            for _ in range(5):
                start = time.perf_counter()
                with ThreadPoolExecutor(threads) as pool:
                    list(pool.map(zedevgrp.read, files))
                best = min(best, time.perf_counter() - start)
            single = single or best
            print(f"{threads:7d}  {best * 1000:7.0f}  {pixels / best / 1e6:8.0f}  {single / best:8.2f}")


if __name__ == "__main__":
    main()
