// zedevgrp diff: its four answers, the count and box of the pixels that
// differ, cmp's exit status, and the picture of the differences.
#include <gtest/gtest.h>

#include "grp_encoder.h"
#include "zedevgrp_test_support.h"

namespace {

using namespace zedevgrp_test;
using testing_support::Cat;
using testing_support::EndRow;
using testing_support::Literal;
using testing_support::RunOf;

// Entries 1 and 2 share a colour; every other entry its own.
Bytes Pal(bool bit0 = false) {
  // Builds 128 big-endian words, 256 bytes in all. 0x1F3 * 2 and 0x0842 are both even, so bit 0 of
  // a word starts clear; `bit0` sets it in entry 7 alone, turning 0x238C into 0x238D. High entries
  // wrap at 16 bits: entry 127 comes to 128860 and is stored as 63324.
  Bytes pal;
  for (int i = 0; i < 128; ++i) {
    const auto word = static_cast<std::uint16_t>((i == 2 ? 1 : i) * 0x1F3 * 2 + 0x0842);
    pal.push_back(static_cast<std::uint8_t>(word >> 8));
    pal.push_back(static_cast<std::uint8_t>(word | (bit0 && i == 7)));
  }
  return pal;
}

// 4 x 3: rows {3 3 3 3}, {4 1 4 4}, {5 5 5 5}.
const Bytes kA = Cat({RunOf(3, 4), EndRow(), Literal(4), Literal(1), RunOf(4, 2), EndRow(),
                      RunOf(5, 4), EndRow(), EndRow()});

TEST(Diff, FourAnswersCountsBoxesAndCmpsExitStatus) {
  // The first picture is kA with Pal() in each case; b_grp and b_pal make the second one.
  struct Case {
    const char* name;
    Bytes b_grp, b_pal;
    int code;
    std::string answer;
  };
  // The count and the box include pixels that changed index but not colour. With two pixels
  // repainted, 3 becomes 9 at (3, 0), 1 becomes its twin 2 at (1, 1) and 5 becomes 6 at (0, 2): 3
  // differ by index, 2 by colour, in a box of x 0 to 3, y 0 to 2. Under the other palette only
  // entry 5 changes, which recolours the four pixels of row 2.
  const std::vector<Case> cases = {
      {"a copy", kA, Pal(), 0, "identical bytes"},
      {"the same rows encoded otherwise, a palette word's unused bit set",
       Cat({RunOf(3, 2), RunOf(3, 2), EndRow(), Literal(4), Literal(1), Literal(4), Literal(4),
            EndRow(), RunOf(5, 4), EndRow(), EndRow()}),
       Pal(true), 0, "identical indices"},
      {"one pixel on the other entry of its colour",
       Cat({RunOf(3, 4), EndRow(), Literal(4), Literal(2), RunOf(4, 2), EndRow(), RunOf(5, 4),
            EndRow(), EndRow()}),
       Pal(), 1,
       "identical colours, different indices: 1 pixel differs (1 on another index, 0 of another "
       "colour), x 1 to 1, y 1 to 1"},
      {"two pixels repainted, one moved to its twin",
       Cat({RunOf(3, 3), Literal(9), EndRow(), Literal(4), Literal(2), RunOf(4, 2), EndRow(),
            Literal(6), RunOf(5, 3), EndRow(), EndRow()}),
       Pal(), 1,
       "different: 3 pixels differ (3 on another index, 2 of another colour), x 0 to 3, y 0 to 2"},
      {"the same indices under another palette",
       kA, [] { Bytes p = Pal(); p[2 * 5] ^= 0x80; return p; }(), 1,
       "different: 4 pixels differ (0 on another index, 4 of another colour), x 0 to 3, y 2 to 2"},
      {"another size", Cat({RunOf(3, 4), EndRow(), EndRow()}), Pal(), 1,
       "different: 4 x 3 and 4 x 1 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("A.GRP", kA);
    dir.Write("A.PAL", Pal());
    dir.Write("B.GRP", c.b_grp);
    dir.Write("B.PAL", c.b_pal);
    const RunResult r = RunZedevgrp(dir, "diff A.GRP B.GRP");
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, "A.GRP + A.PAL, B.GRP + B.PAL: " + c.answer + "\n");
    EXPECT_EQ(r.err, "");
  }
}

// Status 2 keeps a comparison that could not be made apart from 1, a difference found.
TEST(Diff, TroubleIsTwo) {
  TempDir dir;
  dir.Write("A.GRP", kA);
  dir.Write("A.PAL", Pal());
  dir.Write("N.GRP", kA);  // no palette
  dir.Write("X.GRP", Bytes{1, 2, 3});
  dir.Write("X.PAL", Pal());
  // The last case compares A.GRP with itself, so only the --palette option can be what makes it
  // fail.
  for (const char* args : {"diff A.GRP MISSING.GRP", "diff A.GRP N.GRP", "diff X.GRP A.GRP",
                           "diff A.GRP", "diff A.GRP A.GRP --palette A.PAL"}) {
    SCOPED_TRACE(args);
    const RunResult r = RunZedevgrp(dir, args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
}

TEST(Diff, ThePictureOfTheDifferencesShowsThemInTheirColourOverAFadedCopy) {
  TempDir dir;
  dir.Write("A.GRP", kA);
  dir.Write("A.PAL", Pal());
  dir.Write("B.GRP", Cat({RunOf(3, 3), Literal(9), EndRow(), Literal(4), Literal(1), RunOf(4, 2),
                          EndRow(), RunOf(5, 4), EndRow(), EndRow()}));
  dir.Write("B.PAL", Pal());
  // The pictures differ in one pixel, the last of row 0, where 3 became 9. Writing the picture
  // leaves the status at 1.
  const RunResult r = RunZedevgrp(dir, "diff A.GRP B.GRP -o D.png");
  EXPECT_EQ(r.code, 1) << r.err;
  zedevgrp::PngImage png;
  std::string error;
  ASSERT_TRUE(zedevgrp::ReadPng(dir.File("D.png"), png, error)) << error;
  ASSERT_EQ(png.width, 4u);
  ASSERT_EQ(png.height, 3u);
  // at() steps four bytes a pixel, which would misread a picture that came back as indices.
  ASSERT_FALSE(png.indexed);
  const grp::PaletteTable table = *grp::PaletteFromBytes(Pal());
  auto at = [&](std::size_t i) {
    return std::array<int, 3>{png.pixels[4 * i], png.pixels[4 * i + 1], png.pixels[4 * i + 2]};
  };
  // One part colour to three parts white, rounded down: 0 gives 191, 100 gives 216 and 255 stays
  // 255.
  auto fade = [](int c) { return (c + 3 * 255) / 4; };
  // The changed pixel has the second picture's colour, entry 9, at full strength; pixel 0, the
  // same in both, is faded.
  EXPECT_EQ(at(3), (std::array<int, 3>{table[9].rgbRed, table[9].rgbGreen, table[9].rgbBlue}));
  EXPECT_EQ(at(0), (std::array<int, 3>{fade(table[3].rgbRed), fade(table[3].rgbGreen),
                                       fade(table[3].rgbBlue)}));
}

}  // namespace
