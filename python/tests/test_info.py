"""info() says what zedevgrp info says; is_supported() is the plug-in's rule."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import zedevgrp
from conftest import SAMPLES, run_zedevgrp

GOOD_PAL = bytes(range(256))

# name, picture file name, its bytes, palette files, accepted, supported
CASES = [
    ("sample", "PIC.GRP", None, ["PIC.PAL"], True, True),
    ("second palette form", "PIC.GRP", None, ["PICA.PAL"], True, True),
    ("lower-case name", "pic.grp", None, ["pic.PAL"], True, True),
    ("no palette", "PIC.GRP", None, [], False, False),
    ("named like a palette", "PIC.PAL", None, [], False, False),
    ("named like a palette, any case", "PIC.pAl", None, ["PIC.PAL"], False, False),
    # Without the end mark: not listed by the plug-in, converted as its decoder reads it.
    ("tail after the end mark", "PIC.GRP", b"\x01\x02\xff\x01\x02\xff\xff\x05", ["PIC.PAL"], True, False),
    ("end-mark row with pixels", "PIC.GRP", b"\x01\x02\xff\x01\x02\xff", ["PIC.PAL"], True, False),
    ("ragged, but ends in FF FF", "PIC.GRP", b"\x01\x02\xff\x01\xff\xff", ["PIC.PAL"], False, True),
    ("not a picture", "PIC.GRP", b"hello", ["PIC.PAL"], False, False),
    ("short palette", "PIC.GRP", None, ["PIC.PAL"], False, True),
    ("missing", "PIC.GRP", False, ["PIC.PAL"], False, False),
]


@pytest.mark.parametrize("name,file,data,pals,accepted,supported", CASES, ids=[c[0] for c in CASES])
def test_info_and_support(name, file, data, pals, accepted, supported, tmp_path, cli):
    path = tmp_path / file
    if data is None:
        shutil.copyfile(SAMPLES[0], path)
    elif data is not False:
        path.write_bytes(data)
    for pal in pals:
        (tmp_path / pal).write_bytes(GOOD_PAL[:100] if name == "short palette" else GOOD_PAL)
    result = run_zedevgrp(cli, "info", str(path))
    assert result.returncode == (0 if accepted else 1), result

    report = zedevgrp.info(path)
    assert str(report) == result.stdout
    assert report.accepted is accepted
    assert report.supported is supported
    assert zedevgrp.is_supported(path) is supported
    if accepted:
        assert report.reason is None
    else:
        assert "  refused:  " + report.reason + "\n" in result.stdout


def test_info_parts(tmp_path):
    report = zedevgrp.info(SAMPLES[0])
    picture = zedevgrp.read(SAMPLES[0])
    assert report.size == (picture.width, picture.height)
    assert report.palette_path == str(SAMPLES[0].with_suffix(".PAL"))
    assert report.palettes_tried == (report.palette_path,)
    assert report.tokens["bytes"] == SAMPLES[0].stat().st_size
    assert report.tokens["terminators"] == picture.height + 1
    assert report.tokens["run_pixels"] + report.tokens["literals"] <= picture.width * picture.height

    (tmp_path / "A.GRP").write_bytes(b"\x05\x80\x07\xff\xff\x09\x0a")
    report = zedevgrp.info(tmp_path / "A.GRP")
    assert report.size == (1, 1)
    assert report.palette_path is None
    assert report.palettes_tried == (str(tmp_path / "A.PAL"), str(tmp_path / "AA.PAL"))
    assert report.palette_error.startswith("no palette found")
    assert report.tokens == {
        "bytes": 7, "terminators": 2, "runs": 1, "zero_runs": 1, "run_pixels": 0, "literals": 1,
        "high_literals": 0, "empty_rows": 0, "end_row_pixels": 0, "tail_bytes": 2,
    }
    report = zedevgrp.info(tmp_path / "A.GRP", palette=SAMPLES[0].with_suffix(".PAL"))
    assert report.accepted and report.palette_path == str(SAMPLES[0].with_suffix(".PAL"))

    missing = zedevgrp.info(tmp_path / "NONE.GRP")
    assert (missing.accepted, missing.size, missing.tokens) == (False, None, None)
    assert missing.reason == "cannot open: No such file or directory"


def test_a_sparse_palette_of_a_tebibyte_gives_the_plug_ins_answer(tmp_path, cli):
    # The plug-in reads a palette's first 256 bytes and nothing more.
    shutil.copy(SAMPLES[0], tmp_path / "PIC.GRP")
    with open(tmp_path / "PIC.PAL", "wb") as pal:
        pal.write(SAMPLES[0].with_suffix(".PAL").read_bytes()[:256])
        pal.truncate(1 << 40)
    report = zedevgrp.info(tmp_path / "PIC.GRP")
    assert (report.accepted, report.supported, report.reason) == (True, True, None)
    assert report.text == run_zedevgrp(cli, "info", str(tmp_path / "PIC.GRP")).stdout
    picture = zedevgrp.read(tmp_path / "PIC.GRP")
    expected = zedevgrp.read(SAMPLES[0])
    assert np.array_equal(picture.indices, expected.indices)
    assert np.array_equal(picture.palette, expected.palette)


def _opens(tmp_path, *call):
    """How often the picture's and palettes' names are opened by one call in a
    fresh interpreter, counted by strace (nothing else can see the C library's
    opens)."""
    log = tmp_path / "strace.log"
    script = "import sys, zedevgrp; zedevgrp.info(*sys.argv[1:])"
    result = subprocess.run(
        ["strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", str(log),
         sys.executable, "-c", script, *call],
        cwd=tmp_path, capture_output=True, text=True,
    )
    if result.returncode != 0 and not log.exists():
        pytest.skip(f"strace cannot trace here: {result.stderr.strip()}")
    assert result.returncode == 0, result.stderr
    counts = {}
    for line in log.read_text().splitlines():
        match = re.search(r'open(?:at2?)?\((?:[^,]*, )?"([^"]*)"', line)
        if match and os.path.basename(match.group(1)) in ("PIC.GRP", "PIC.PAL", "PICA.PAL", "OWN.PAL"):
            name = os.path.basename(match.group(1))
            counts[name] = counts.get(name, 0) + 1
    return counts


@pytest.mark.parametrize(
    "name,palettes,call,expected",
    [
        ("first palette form", ["PIC.PAL"], ["PIC.GRP"], {"PIC.GRP": 1, "PIC.PAL": 1}),
        ("second palette form", ["PICA.PAL"], ["PIC.GRP"], {"PIC.GRP": 1, "PICA.PAL": 1}),
        ("an override and the companion", ["PIC.PAL", "OWN.PAL"], ["PIC.GRP", "OWN.PAL"],
         {"PIC.GRP": 1, "PIC.PAL": 1, "OWN.PAL": 1}),
    ],
    ids=lambda v: v if isinstance(v, str) else None,
)
def test_info_opens_each_file_once(name, palettes, call, expected, tmp_path):
    shutil.copy(SAMPLES[0], tmp_path / "PIC.GRP")
    for pal in palettes:
        shutil.copy(SAMPLES[0].with_suffix(".PAL"), tmp_path / pal)
    assert _opens(tmp_path, *call) == expected
