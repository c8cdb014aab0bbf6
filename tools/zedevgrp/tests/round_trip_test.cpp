// Round trips: pictures through the encoder and back through the scanner and
// the decoder; through zedevgrp from-png, the native plug-in and to-png; and
// GRP files written by hand through to-png and from-png.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "convert.h"
#include "grp_encoder.h"
#include "zedevgrp_test_support.h"

namespace {

using namespace zedevgrp_test;
using testing_support::Cat;
using testing_support::EndRow;
using testing_support::Literal;
using testing_support::RunOf;

// The pictures share one rule: no pixel is 255. In the bytes written by hand below, 0xFF ends a
// row, so a new picture should keep to 0 to 254.
struct Picture {
  const char* name;
  std::int32_t width, height;
  std::function<std::uint8_t(std::int32_t x, std::int32_t y)> pixel;
};

// Rows run from the top with no padding, so pixel (x, y) lands at y * width + x. The tests compare
// this layout with TopDown's result and with a PNG's pixels.
Bytes Pixels(const Picture& p) {
  Bytes out;
  for (std::int32_t y = 0; y < p.height; ++y)
    for (std::int32_t x = 0; x < p.width; ++x) out.push_back(p.pixel(x, y));
  return out;
}

// A fixed hash of the position rather than a random generator, so a failing picture is the same on
// each run. The unsigned products wrap by definition, and the remainder by 255 keeps the result in
// 0 to 254.
std::uint8_t Noise(std::int32_t x, std::int32_t y) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<std::uint8_t>(h % 255);
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The encoder test and the command test walk the same list.
const std::vector<Picture>& Pictures() {
  static const std::vector<Picture> pictures = {
      {"every index 0 to 254", 255, 2,
       [](std::int32_t x, std::int32_t y) { return static_cast<std::uint8_t>(y == 0 ? x : 254 - x); }},
      {"values of 0x80 and more after single pixels", 48, 3,
       [](std::int32_t x, std::int32_t y) {
         // Each row starts one entry further along: row 0 begins 1, 0x80, 2 and row 1 begins 0x80,
         // 2, 0xFE. The width of 48 holds the cycle of 12 four times.
         static const std::uint8_t row[] = {1, 0x80, 2, 0xFE, 0x7F, 0x80, 0x81, 0, 0xC0, 0xC0, 5, 0x90};
         return static_cast<std::uint8_t>(row[(x + y) % 12]);
       }},
      {"zero rows among others", 7, 6,
       [](std::int32_t x, std::int32_t y) { return static_cast<std::uint8_t>(y % 2 ? 0 : x + 1); }},
      {"a first row of zeros", 5, 3,
       [](std::int32_t x, std::int32_t y) { return static_cast<std::uint8_t>(y == 0 ? 0 : x); }},
      {"only zeros", 9, 4, [](std::int32_t, std::int32_t) { return std::uint8_t{0}; }},
      {"width 1", 1, 12,
       [](std::int32_t, std::int32_t y) { return static_cast<std::uint8_t>(y * 23 % 255); }},
      {"width 1 height 1 of 0x80", 1, 1, [](std::int32_t, std::int32_t) { return std::uint8_t{0x80}; }},
      {"runs longer than one token holds", 600, 3,
       [](std::int32_t x, std::int32_t y) {
         // 126, 127, 252, 253 pixels, then single pixels
         if (x < 126) return static_cast<std::uint8_t>(3 + y);
         // x from 126 to 252, a run of 127 pixels, one more than the run before it.
         if (x < 253) return static_cast<std::uint8_t>(0x90);
         // x from 253 to 504, a run of 252, which is twice 126. The 95 pixels left alternate, so
         // no two neighbours there are equal.
         if (x < 505) return static_cast<std::uint8_t>(0);
         return static_cast<std::uint8_t>(x % 2 ? 0xFE : 7);
       }},
      {"noise", 37, 23, Noise},
  };
  return pictures;
}

TEST(EncoderRoundTrip, ScannerAndDecoderGiveBackTheIndices) {
  // The option may change the bytes but not the picture, so both settings must decode to the same
  // indices.
  for (const bool empty_zero_rows : {false, true}) {
    for (const Picture& p : Pictures()) {
      SCOPED_TRACE(std::string(p.name) + (empty_zero_rows ? ", zero rows empty" : ""));
      const Bytes indices = Pixels(p);
      grp::GrpEncodeOptions options;
      options.empty_zero_rows = empty_zero_rows;
      const Bytes grp = grp::EncodeGrp(indices, p.width, p.height, options);
      ASSERT_FALSE(grp.empty());
      // The next check reads the byte before the last, so a shorter result has to stop the test
      // here.
      ASSERT_GE(grp.size(), 2u);
      // Two 0xFF bytes close the file: the end of the last row, then the end mark.
      EXPECT_EQ(grp[grp.size() - 2], 0xFF);
      EXPECT_EQ(grp.back(), 0xFF);
      // Both scanners must find the size from the bytes alone. The braced list compiles only while
      // the two functions have the same type.
      for (auto scan : {grp::ScanGrpBytes, grp::plain::ScanGrpBytes}) {
        const auto dims = scan(grp);
        ASSERT_TRUE(dims);
        EXPECT_EQ(dims->width, p.width);
        EXPECT_EQ(dims->height, p.height);
      }
      // The decoder's rows are RowStride bytes apart, which can be more than the width. TopDown
      // brings the block back to the tight layout of the indices.
      Bytes block(static_cast<std::size_t>(grp::RowStride(p.width)) * p.height, 0);
      EXPECT_EQ(grp::DecodeGrpRows(grp, {p.width, p.height}, block, nullptr, nullptr),
                grp::DecodeResult::Completed);
      EXPECT_EQ(TopDown(block, p.width, p.height), indices);
    }
  }
}

TEST(EncoderRoundTrip, ZeroRowsAfterTheFirstBecomeEmptyRows) {
  // Five rows of two pixels: 1 2, 0 0, 0 0, 3 4, 0 0. After the 2, the three row ends close row 0
  // and stand for rows 1 and 2. After the 4, they close row 3, stand for row 4 and give the end
  // mark.
  const Bytes indices = {1, 2, 0, 0, 0, 0, 3, 4, 0, 0};
  const Bytes expected = Cat({Literal(1), Literal(2), EndRow(), EndRow(), EndRow(), Literal(3),
                              Literal(4), EndRow(), EndRow(), EndRow()});
  EXPECT_EQ(grp::EncodeGrp(indices, 2, 5, {.empty_zero_rows = true}), expected);
  // The first row keeps its pixels: it gives the width.
  EXPECT_EQ(grp::EncodeGrp(Bytes{0, 0, 1, 1}, 2, 2, {.empty_zero_rows = true}),
            Cat({RunOf(0, 2), EndRow(), RunOf(1, 2), EndRow(), EndRow()}));
}

// from-png, then the native plug-in's GetPicture, then to-png and from-png
// once more: the same indices at every step, the same colour table, and the
// second GRP and PAL byte for byte the first.
TEST(CommandRoundTrip, FromPngPluginToPngFromPng) {
  for (const Picture& p : Pictures()) {
    SCOPED_TRACE(p.name);
    TempDir dir;
    const Bytes indices = Pixels(p);
    WriteIndexed(dir, "in.png", p.width, p.height, indices);

    RunResult r = RunZedevgrp(dir, "from-png in.png -o PIC.GRP");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "1 converted, 0 failed\n");

    const PluginPicture decoded = DecodeWithPlugin(dir.File("PIC.GRP"));
    ASSERT_EQ(decoded.status, StatusOk);
    EXPECT_EQ(decoded.width, p.width);
    EXPECT_EQ(decoded.height, p.height);
    EXPECT_EQ(TopDown(decoded.pixels, p.width, p.height), indices);
    EXPECT_EQ(decoded.table, TestTable());
    // Checked after each picture, so a block left allocated is reported under the picture that
    // caused it.
    EXPECT_EQ(standin::Stats().live_blocks, 0);

    r = RunZedevgrp(dir, "to-png PIC.GRP -o back.png");
    ASSERT_EQ(r.code, 0) << r.err;
    zedevgrp::PngImage back;
    std::string error;
    ASSERT_TRUE(zedevgrp::ReadPng(dir.File("back.png"), back, error)) << error;
    EXPECT_TRUE(back.indexed);
    // The std::equal below takes its length from the test palette alone, so the size must be
    // settled before it reads back.palette.
    ASSERT_EQ(back.palette.size(), 256u);
    EXPECT_EQ(back.width, static_cast<std::uint32_t>(p.width));
    EXPECT_EQ(back.height, static_cast<std::uint32_t>(p.height));
    EXPECT_EQ(back.pixels, indices);
    const auto palette = TestPalette();
    EXPECT_TRUE(std::equal(palette.begin(), palette.end(), back.palette.begin()));

    r = RunZedevgrp(dir, "from-png back.png -o AGAIN.GRP");
    ASSERT_EQ(r.code, 0) << r.err;
    // Comparing bytes is fair here because the same encoder wrote both files, from the same
    // indices.
    EXPECT_EQ(ReadBytes(dir.File("AGAIN.GRP")), ReadBytes(dir.File("PIC.GRP")));
    EXPECT_EQ(ReadBytes(dir.File("AGAIN.PAL")), ReadBytes(dir.File("PIC.PAL")));
  }
}

// GRP files our encoder never writes (zero-count runs, empty rows, literals
// of 0x80 and more, a tail, a row where the end mark belongs) still come
// back through to-png and from-png as a file with the same pixels.
TEST(CommandRoundTrip, HandWrittenGrpThroughPngDecodesTheSame) {
  struct Case {
    const char* name;
    Bytes grp;
  };
  const std::vector<Case> cases = {
      {"runs and literals", Bytes{0x01, 0x84, 0x02, 0xFF, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFF,
                                  0x7F, 0x85, 0xFF, 0xFF}},
      {"zero-count runs", Cat({RunOf(5, 0), Literal(1), Literal(2), EndRow(), RunOf(7, 0), RunOf(1, 2),
                               EndRow(), EndRow()})},
      {"empty rows", Cat({Literal(1), Literal(2), EndRow(), EndRow(), RunOf(3, 2), EndRow(),
                          EndRow(), EndRow()})},
      {"high literals", Cat({Literal(0x90), Literal(3), RunOf(4, 1), Literal(0xFE), EndRow(),
                             RunOf(0xC0, 3), Literal(1), EndRow(), EndRow()})},
      {"a tail", Cat({Literal(1), Literal(2), EndRow(), Literal(3), Literal(4), EndRow(),
                      EndRow(), Literal(5), RunOf(6, 9)})},
      {"no end mark", Cat({Literal(1), Literal(2), EndRow(), Literal(3), Literal(4), EndRow()})},
  };
  Bytes pal;
  for (int i = 0; i < 128; ++i) {
    // 128 pairs make 256 bytes. The second value outgrows a byte and the cast keeps its low eight
    // bits: i = 37 gives 259, stored as 3.
    pal.push_back(static_cast<std::uint8_t>(i * 2));
    pal.push_back(static_cast<std::uint8_t>(i * 7 | 1));  // bit 0 set: ignored
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("X.GRP", c.grp);
    dir.Write("X.PAL", pal);
    RunResult r = RunZedevgrp(dir, "to-png X.GRP");
    ASSERT_EQ(r.code, 0) << r.err;
    r = RunZedevgrp(dir, "from-png X.png -o Y.GRP");
    ASSERT_EQ(r.code, 0) << r.err;

    // The two files are compared by what they decode to, since the encoder may spell the same
    // pixels with other bytes, for instance without the tail.
    const PluginPicture original = DecodeWithPlugin(dir.File("X.GRP"));
    const PluginPicture again = DecodeWithPlugin(dir.File("Y.GRP"));
    ASSERT_EQ(original.status, StatusOk);
    ASSERT_EQ(again.status, StatusOk);
    EXPECT_EQ(again.width, original.width);
    EXPECT_EQ(again.height, original.height);
    EXPECT_EQ(again.pixels, original.pixels);
    EXPECT_EQ(again.table, original.table);
  }
}

TEST(CommandRoundTrip, RgbPictureKeepsItsColoursReducedToFiveBits) {
  // 128 colours, each from a different 5-bit cell, with low bits that the
  // palette drops; pixels numbered by first appearance.
  TempDir dir;
  const std::uint32_t w = 16, h = 8;
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t i = 0; i < w * h; ++i) {
    // Pixel 33 gets red 1 << 3 | 5 = 13, green 1 << 6 | 7 = 71 and blue 0x48 | 1 = 73, which are
    // the 5-bit values 1, 8 and 9. Red and green together tell all 128 colours apart, while blue
    // varies only in bits that are dropped.
    rgba.push_back(static_cast<std::uint8_t>((i % 32) << 3 | 5));
    rgba.push_back(static_cast<std::uint8_t>((i / 32) << 6 | 7));
    rgba.push_back(static_cast<std::uint8_t>(0x48 | (i & 3)));
    rgba.push_back(255);
  }
  std::string error;
  ASSERT_TRUE(zedevgrp::WriteRgbaPng(dir.File("rgb.png"), w, h, rgba, error)) << error;
  RunResult r = RunZedevgrp(dir, "from-png rgb.png -o RGB.GRP");
  ASSERT_EQ(r.code, 0) << r.err;
  const PluginPicture pic = DecodeWithPlugin(dir.File("RGB.GRP"));
  ASSERT_EQ(pic.status, StatusOk);
  const Bytes indices = TopDown(pic.pixels, pic.width, pic.height);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    SCOPED_TRACE(i);
    // Each colour appears once, so numbering by first appearance gives pixel i the index i. The
    // table lookup below relies on that.
    ASSERT_EQ(indices[i], i);
    const grp::RgbQuad q = pic.table[i];
    // The shift leaves the five bits that survive and ignores the low three on both sides.
    EXPECT_EQ(q.rgbRed >> 3, rgba[4 * i] >> 3);
    EXPECT_EQ(q.rgbGreen >> 3, rgba[4 * i + 1] >> 3);
    EXPECT_EQ(q.rgbBlue >> 3, rgba[4 * i + 2] >> 3);
  }
}

TEST(CommandRoundTrip, BmpHoldsTheBlockAndTheTable) {
  TempDir dir;
  // Two rows of three pixels, 1 0x90 0x90 and 4 4 4, which give the width and height checked in
  // the header below.
  const Bytes grp = Cat({RunOf(1, 1), RunOf(0x90, 2), EndRow(), RunOf(4, 3), EndRow(), EndRow()});
  dir.Write("B.GRP", grp);
  Bytes pal(256);
  pal[2] = 0x12;
  pal[3] = 0x34;
  dir.Write("B.PAL", pal);
  RunResult r = RunZedevgrp(dir, "to-png --bmp B.GRP");
  ASSERT_EQ(r.code, 0) << r.err;
  const Bytes bmp = ReadBytes(dir.File("B.bmp"));
  const PluginPicture pic = DecodeWithPlugin(dir.File("B.GRP"));
  ASSERT_EQ(pic.status, StatusOk);
  // A 14-byte file header, a 40-byte info header and 256 table entries of 4 bytes put the pixels
  // at 1078. The fixed offsets below need this size to hold first.
  ASSERT_EQ(bmp.size(), 14u + 40 + 1024 + pic.pixels.size());
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(bmp[10], 0x36);  // pixels at 1078 = 0x436
  EXPECT_EQ(bmp[11], 0x04);
  EXPECT_EQ(bmp[18], 3);  // width
  EXPECT_EQ(bmp[22], 2);  // height, positive: bottom-up
  EXPECT_EQ(bmp[28], 8);  // bits per pixel
  // The plug-in's block must appear unchanged, with its row order and any padding.
  EXPECT_TRUE(std::equal(pic.pixels.begin(), pic.pixels.end(), bmp.begin() + 1078));
  EXPECT_EQ(std::memcmp(bmp.data() + 54, pic.table.data(), 1024), 0);
}

}  // namespace
