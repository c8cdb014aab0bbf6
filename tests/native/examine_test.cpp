// The examination of a picture file: the values the tools' words are made
// from, and info's words for a few files in full.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "grp_examine.h"
#include "grp_report.h"
#include "platform_layer.h"
#include "test_support.h"

namespace {

using testing_support::Bytes;
using testing_support::Cat;
using testing_support::EndRow;
using testing_support::Literal;
using testing_support::RunOf;
using testing_support::TempDir;

using grp::PaletteNameStatus;
using grp::Refusal;

// Fills the palette with bytes 1, 6, 11 and so on, modulo 256. Since 5 is odd, no value repeats
// within 256 bytes, so no two-byte entry is all zero. The report below relies on this when it
// expects 128 of 128 entries not black.
Bytes Palette(std::size_t size) {
  Bytes pal(size);
  for (std::size_t i = 0; i < size; ++i) pal[i] = static_cast<std::uint8_t>(i * 5 + 1);
  return pal;
}

// Seven bytes, 01 02 FF 03 04 FF FF. The first two terminators close the rows and the third is the
// end mark, which is why the report below counts 3 row terminators but 0 empty rows.
const Bytes kTwoByTwo = Cat({Literal(1), Literal(2), EndRow(), Literal(3), Literal(4), EndRow(), EndRow()});

// `grp` written as `name` in `dir` beside a good palette P.PAL, and
// examined as to-png examines it.
grp::Examination ExamineBesidePalette(const TempDir& dir, const char* name, const Bytes& grp) {
  const std::string path = dir.Write(name, grp);
  dir.Write("P.PAL", Palette(256));
  return grp::ExaminePicture(path, "", grp::Look::ForConversion, grp::platform::FileKindAt);
}

TEST(ExaminePicture, GivesEachAnswerAsAValue) {
  struct Case {
    const char* name;
    const char* picture;  // the file examined, in a fresh directory
    Bytes grp;            // written unless `missing`
    std::vector<std::pair<const char*, std::size_t>> palettes;  // name, size (0: a directory)
    std::vector<Refusal> converter;
    Refusal plugin_decode;
    bool lists;
    std::vector<PaletteNameStatus> tried;
    bool missing = false;
  };
  const std::vector<Case> cases = {
      {"well formed", "P.GRP", kTwoByTwo, {{"P.PAL", 256}}, {}, Refusal::None, true,
       {PaletteNameStatus::Opened}},
      {"the second form, the first a directory", "P.GRP", kTwoByTwo, {{"P.PAL", 0}, {"PA.PAL", 300}},
       {}, Refusal::None, true, {PaletteNameStatus::DoesNotOpen, PaletteNameStatus::Opened}},
      {"no palette", "P.GRP", kTwoByTwo, {}, {Refusal::NoPalette}, Refusal::NoPalette, false,
       {PaletteNameStatus::Missing, PaletteNameStatus::Missing}},
      {"a palette one byte short", "P.GRP", kTwoByTwo, {{"P.PAL", 255}}, {Refusal::PaletteTooShort},
       Refusal::PaletteTooShort, true, {PaletteNameStatus::Opened}},
      {"ragged rows", "P.GRP", Cat({Literal(1), Literal(2), EndRow(), Literal(3), EndRow(), EndRow()}),
       {{"P.PAL", 256}}, {Refusal::NotGrp}, Refusal::NotGrp, true, {PaletteNameStatus::Opened}},
      {"no end mark: converted, not listed", "P.GRP", Cat({Literal(1), EndRow(), RunOf(2, 1), EndRow()}),
       {{"P.PAL", 256}}, {}, Refusal::None, false, {PaletteNameStatus::Opened}},
      {"named like a palette", "P.pal", kTwoByTwo, {{"P.PAL", 256}}, {Refusal::NameIsPalette},
       Refusal::None, false, {PaletteNameStatus::Opened}},
      {"no picture", "P.GRP", {}, {{"P.PAL", 256}}, {Refusal::PictureDoesNotOpen}, Refusal::NotGrp,
       false, {PaletteNameStatus::Opened}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.missing) dir.Write(c.picture, c.grp);
    for (const auto& [name, size] : c.palettes) {
      if (size == 0)
        std::filesystem::create_directory(dir.File(name));
      else
        dir.Write(name, Palette(size));
    }
    grp::Picture picture;
    const grp::Examination e = grp::ExaminePicture(dir.File(c.picture), "", grp::Look::Full,
                                                   grp::platform::FileKindAt, &picture);
    EXPECT_EQ(e.converter_refusals, c.converter);
    EXPECT_EQ(e.accepted(), c.converter.empty());
    if (!c.missing) EXPECT_EQ(e.plugin.decode_refusal, c.plugin_decode);
    EXPECT_EQ(e.plugin.lists, c.lists);
    std::vector<PaletteNameStatus> tried;
    for (const grp::PaletteCandidate& candidate : e.palette.tried) tried.push_back(candidate.status);
    EXPECT_EQ(tried, c.tried);
    // The picture is decoded whenever it and its palette are good, whatever
    // its name, with the table the examination loaded.
    const bool readable = c.converter.empty() || c.converter == std::vector{Refusal::NameIsPalette};
    EXPECT_EQ(picture.indices != nullptr, readable);
    if (readable) {
      EXPECT_EQ(picture.table, e.table);
      EXPECT_EQ(picture.table[0], grp::ExpandPaletteWord(0x0106));
    }
  }
}

// Bytes decoded in hand and the same bytes examined as a file are refused in
// the same words: ExaminationOfDecode tells the converter's words what the
// examination of the file tells them.
TEST(ExaminationOfDecode, SaysWhatTheConverterSaysOfTheSameBytes) {
  struct Case {
    const char* name;
    Bytes grp;
    Refusal refusal;
  };
  const Case cases[] = {
      {"a picture", kTwoByTwo, Refusal::None},
      {"an empty file", {}, Refusal::NotGrp},
      {"no end mark", Cat({Literal(1), EndRow()}), Refusal::NotGrp},
      {"ragged rows", Cat({Literal(1), Literal(2), EndRow(), Literal(3), EndRow(), EndRow()}),
       Refusal::NotGrp},
      {"a run past the row", Cat({RunOf(1, 2), EndRow(), RunOf(1, 3), EndRow(), EndRow()}),
       Refusal::NotGrp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const grp::Examination e = ExamineBesidePalette(dir, "P.GRP", c.grp);
    grp::Picture picture;
    const Refusal decoded = grp::DecodePicture(c.grp, grp::kBlockLimit, picture);
    EXPECT_EQ(decoded, c.refusal);
    const std::string words = grp::RefusalWords(grp::ExaminationOfDecode(c.grp, decoded, picture),
                                                grp::RefusalReader::Converter);
    EXPECT_EQ(words, grp::RefusalWords(e, grp::RefusalReader::Converter));
    EXPECT_EQ(words.empty(), c.refusal == Refusal::None);
    if (c.refusal == Refusal::NotGrp) {
      EXPECT_EQ(words.rfind("not a GRP picture: ", 0), 0u) << words;
    }
  }
}

// What stands at a name that does not open is the caller's reader's answer:
// the platform layer's tells a directory; without a reader, errno alone
// speaks.
TEST(ExaminePicture, AsksTheCallersReaderWhatStandsAtANameThatDidNotOpen) {
  TempDir dir;
  dir.Write("P.GRP", kTwoByTwo);
  std::filesystem::create_directory(dir.File("P.PAL"));
  std::filesystem::create_directory(dir.File("D.GRP"));
  struct Case {
    const char* name;
    grp::FileKindReader kinds;
    grp::FileKind expected;
  };
  const Case cases[] = {
      {"the platform layer's", grp::platform::FileKindAt, grp::FileKind::Directory},
      {"none", nullptr, grp::FileKind::Regular}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const grp::Examination e = grp::ExaminePicture(dir.File("P.GRP"), "", grp::Look::Full, c.kinds);
    ASSERT_FALSE(e.palette.tried.empty());
    EXPECT_EQ(e.palette.tried[0].failure.kind, c.expected);
    const grp::Examination d = grp::ExaminePicture(dir.File("D.GRP"), "", grp::Look::Full, c.kinds);
    EXPECT_EQ(d.read.open.kind, c.expected);
  }
}

// Each reader is told its part of the same refusals: info all of them, the
// converter the first, and those that only read the picture the first that
// stops a reading (a name like a palette's does not).
TEST(RefusalWords, TellsEachReaderItsPart) {
  const std::string ragged_words =
      "row 1 (counted from 0) holds 1 pixels; every row must hold the width, 2 pixels as the "
      "first row has, or none";
  const std::string name_words = "its name ends in \"pal\"";
  struct Case {
    const char* name;
    Bytes grp;
    std::string info, converter, viewer;
  };
  const Case cases[] = {
      {"named like a palette", kTwoByTwo, name_words, name_words, ""},
      {"ragged rows, named like a palette",
       Cat({Literal(1), Literal(2), EndRow(), Literal(3), EndRow(), EndRow()}),
       ragged_words + ", " + name_words, "not a GRP picture: " + ragged_words,
       "not a GRP picture: " + ragged_words},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const grp::Examination e = ExamineBesidePalette(dir, "P.pal", c.grp);
    EXPECT_EQ(grp::RefusalWords(e, grp::RefusalReader::Info), c.info);
    EXPECT_EQ(grp::RefusalWords(e, grp::RefusalReader::Converter), c.converter);
    EXPECT_EQ(grp::RefusalWords(e, grp::RefusalReader::Viewer), c.viewer);
  }
}

// The examination of files already read touches no file: bytes and a
// palette search in hand, under a name that is nowhere, give the answers a
// file would.
TEST(ExamineFiles, ExaminesWhatWasReadWithoutAFile) {
  struct Case {
    const char* name;
    Bytes grp;
    std::vector<Refusal> converter;
  };
  const Case cases[] = {
      {"well formed", kTwoByTwo, {}},
      {"ragged rows", Cat({Literal(1), Literal(2), EndRow(), Literal(3), EndRow(), EndRow()}),
       {Refusal::NotGrp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grp::ExaminedFiles files;
    files.path = "/nowhere/P.GRP";
    files.read.status = grp::ReadStatus::Ok;
    files.bytes.data.reset(static_cast<std::uint8_t*>(std::malloc(c.grp.size() + 1)));
    std::memcpy(files.bytes.data.get(), c.grp.data(), c.grp.size());
    files.bytes.size = c.grp.size();
    files.end_mark = true;
    files.palette.found = "/nowhere/P.PAL";
    files.palette.refusal = Refusal::None;
    files.companion = files.palette;
    files.table[1] = grp::ExpandPaletteWord(0x0106);
    grp::Picture picture;
    const grp::Examination e = grp::ExamineFiles(std::move(files), grp::Look::Full, &picture);
    EXPECT_EQ(e.converter_refusals, c.converter);
    EXPECT_EQ(e.plugin.lists, true);
    EXPECT_EQ(picture.indices != nullptr, c.converter.empty());
    if (c.converter.empty()) {
      EXPECT_EQ(picture.dims.width, 2);
      EXPECT_EQ(picture.table[1], grp::ExpandPaletteWord(0x0106));
    }
  }
}

TEST(ExaminePicture, AnOverrideLeavesThePlugInItsCompanion) {
  TempDir dir;
  const std::string picture = dir.Write("P.GRP", kTwoByTwo);
  const std::string own = dir.Write("OWN.PAL", Palette(256));
  const grp::Examination e =
      grp::ExaminePicture(picture, own, grp::Look::Full, grp::platform::FileKindAt);
  EXPECT_TRUE(e.accepted());
  EXPECT_TRUE(e.palette.is_override);
  EXPECT_EQ(e.palette.found, own);
  // The plug-in never sees the override: without P.PAL it neither lists nor
  // opens the picture.
  EXPECT_FALSE(e.plugin.lists);
  EXPECT_EQ(e.plugin.decode_refusal, Refusal::NoPalette);
  EXPECT_EQ(e.companion.tried.size(), 2u);
}

// info's words in full, for a file it accepts and one it refuses for two
// reasons at once.
TEST(DescribeExamination, SaysWhatInfoPrints) {
  TempDir dir;
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  dir.Write("P.GRP", kTwoByTwo);
  dir.Write("P.PAL", Palette(256));
  // 1,000,062 pixels a row and 2148 rows: a pixel block past 2 GiB.
  Bytes big;
  for (int i = 0; i < 7937; ++i) big.insert(big.end(), {5, 0xFE});
  big.insert(big.end(), 2149, 0xFF);
  dir.Write("BIG.GRP", big);
  const std::string good = grp::DescribeExamination(
      grp::ExaminePicture("P.GRP", "", grp::Look::Full, grp::platform::FileKindAt));
  const std::string refused = grp::DescribeExamination(
      grp::ExaminePicture("BIG.GRP", "", grp::Look::Full, grp::platform::FileKindAt));
  std::filesystem::current_path(cwd);
  EXPECT_EQ(good,
            "P.GRP\n"
            "  picture:  2 x 2 pixels\n"
            "  file:     7 bytes, 3 row terminators, tail of 0 bytes\n"
            "  tokens:   0 runs (0 pixels, 0 of length 0), 4 literals (0 of value 0x80 or more), "
            "0 empty rows\n"
            "  palette:  P.PAL (tried P.PAL; 128 of 128 entries not black)\n"
            "  plug-in:  lists it and opens it: 2 x 2 pixels, a pixel block of 8 bytes\n"
            "  to-png:   converts it (2 x 2 pixels)\n");
  EXPECT_EQ(refused,
            "BIG.GRP\n"
            "  picture:  1000062 x 2148 pixels\n"
            "  file:     18023 bytes, 2149 row terminators, tail of 0 bytes\n"
            "  tokens:   7937 runs (1000062 pixels, 0 of length 0), 0 literals (0 of value 0x80 or "
            "more), 2147 empty rows\n"
            "  palette:  no palette found (tried BIG.PAL, BIGA.PAL)\n"
            "  plug-in:  would not list it: no companion palette opens; asked for it anyway, cannot "
            "open it: its pixel block of 2148137472 bytes is larger than a local block can be "
            "(2147483647); its decode answers 5 (not enough memory)\n"
            "  to-png:   refuses it\n"
            "  refused:  a picture of 1000062 x 2148 pixels is larger than the plug-in's pixel "
            "block can be (2147483647 bytes), no palette found (tried BIG.PAL, BIGA.PAL)\n");
}

// The one naming rule for outputs, which zedevgrp and the page both use.
TEST(OutputName, ReplacesTheLastExtensionOfTheFileName) {
  const struct {
    const char* input;
    const char* extension;
    const char* output;
  } cases[] = {
      {"SCENE.GRP", ".png", "SCENE.png"},
      {"in/sub/pic.grp", ".bmp", "in/sub/pic.bmp"},
      {"a.b.png", ".GRP", "a.b.GRP"},
      {"NOEXT", ".png", "NOEXT.png"},
      {"dir.d/NOEXT", ".png", "dir.d/NOEXT.png"},
      {".grp", ".png", ".grp.png"},  // a hidden file's name is no extension
      {"trailing.", ".png", "trailing.png"},
      {"in/..", ".png", "in/...png"},  // nor is the parent folder's
      {"pic", "png", "pic.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(grp::OutputName(c.input, c.extension), c.output) << c.input;
}

}  // namespace
