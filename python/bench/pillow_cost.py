"""What the Pillow plugin costs over zedevgrp.read(): Image.open() and load()
of the same GRP files, timed in interleaved rounds against read() and against
reading the files' bytes (the floor), for a few kinds of picture. Prints the
best time of each per file, the ratio of the plugin's best to read()'s, and
the median and quartiles of the ratio within each round. Run with the
venv the package is installed in:

    build/python-test/venv/bin/python python/bench/pillow_cost.py
"""

import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

import zedevgrp

ROUNDS = 15


def pictures(rng):
    literals = rng.integers(0, 128, (1500, 2000), dtype=np.uint8)
    literals[:, ::3] = literals[:, 1::3]  # some runs among the literals
    runs = np.repeat(rng.integers(0, 127, (4096, 64), dtype=np.uint8), 64, axis=1)
    small = rng.integers(0, 8, (400, 640), dtype=np.uint8)
    small[:, ::2] = small[:, 1::2]
    tall = rng.integers(0, 127, (100000, 1), dtype=np.uint8)
    return {"2000x1500 mixed": literals, "4096x4096 runs": runs, "640x400 mixed": small, "1x100000": tall}


def pillow_load(path):
    with Image.open(path) as image:
        image.load()


def read_bytes(path):
    with open(path, "rb") as f:
        f.read()


def main() -> None:
    rng = np.random.default_rng(1)
    palette = np.zeros((128, 3), dtype=np.uint8)
    ways = {"bytes": read_bytes, "read()": zedevgrp.read, "Pillow": pillow_load}
    with tempfile.TemporaryDirectory() as folder:
        print(f"{'picture':17} {'bytes ms':>9} {'read() ms':>10} {'Pillow ms':>10} "
              f"{'best ratio':>10} {'median (quartiles) of round ratios':>7}")
        for name, indices in pictures(rng).items():
            path = Path(folder) / "P.GRP"
            zedevgrp.write(path, indices, palette)
            # Checked once before timing: both give the picture back.
            assert np.array_equal(zedevgrp.read(path).indices, indices)
            with Image.open(path) as image:
                assert np.array_equal(np.asarray(image), indices)
            # Enough rounds for about a second of read() calls, at least ROUNDS.
            start = time.perf_counter()
            zedevgrp.read(path)
            rounds = max(ROUNDS, int(1.0 / (time.perf_counter() - start)))
            best = {way: float("inf") for way in ways}
            ratios = []
            order = list(ways)
            for r in range(rounds):
                took = {}
                for way in order[r % 3 :] + order[: r % 3]:
                    start = time.perf_counter()
                    ways[way](path)
                    took[way] = time.perf_counter() - start
                    best[way] = min(best[way], took[way])
                ratios.append(took["Pillow"] / took["read()"])
            ms = {way: best[way] * 1000 for way in ways}
            quartiles = np.percentile(ratios, [25, 50, 75])
            print(f"{name:17} {ms['bytes']:9.2f} {ms['read()']:10.2f} {ms['Pillow']:10.2f} "
                  f"{best['Pillow'] / best['read()']:10.2f} {quartiles[1]:7.2f} "
                  f"({quartiles[0]:.2f}-{quartiles[2]:.2f})")


if __name__ == "__main__":
    main()
