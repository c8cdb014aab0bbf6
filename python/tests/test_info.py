"""info() says what zedevgrp info says; is_supported() is the plug-in's rule."""

from __future__ import annotations

import shutil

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
def test_info_and_support(name, file, data, pals, accepted, supported, tmp_path, zedevgrp_tool):
    path = tmp_path / file
    if data is None:
        shutil.copyfile(SAMPLES[0], path)
    elif data is not False:
        path.write_bytes(data)
    for pal in pals:
        (tmp_path / pal).write_bytes(GOOD_PAL[:100] if name == "short palette" else GOOD_PAL)
    result = run_zedevgrp(zedevgrp_tool, "info", str(path))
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
