// from-png --like and --palette: an edited picture written back with the
// original's palette file and indices, whatever the editor did to the
// palette or the colour type; its refusals; and generated pictures through
// to-png, an RGB conversion and from-png --like, byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "grp_encoder.h"
#include "zedevgrp_test_support.h"

namespace {

using namespace zedevgrp_test;
using zedevgrp::Rgba;

// The original picture of the cases: 8 x 4 pixels over a palette where
// entries 9 and 40 have the same colour, 77 and 78 too, 100 to 127 are
// never used (and repeat used colours), and entry 0 is not the top-left
// pixel's colour (that is entry 31).
constexpr std::uint32_t kWidth = 8, kHeight = 4;
const Bytes kRow = {31, 5, 9, 9, 40, 40, 77, 78};

Bytes OriginalIndices() {
  Bytes out;
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x)
      out.push_back(y == 3 ? static_cast<std::uint8_t>(x % 2 ? 200 : 2) : kRow[x]);
  return out;
}

Bytes OriginalPal() {
  Bytes pal;
  for (int i = 0; i < 128; ++i) {
    int colour = i;
    if (i == 40) colour = 9;
    if (i == 78) colour = 77;
    if (i >= 100) colour = i % 10;
    const auto word = static_cast<std::uint16_t>((colour * 0x1F3 + 0x0842) ^ (i == 5));  // bit 0 flipped once
    pal.push_back(static_cast<std::uint8_t>(word >> 8));
    pal.push_back(static_cast<std::uint8_t>(word));
  }
  pal[2 * 2] = pal[2 * 2 + 1] = 0;  // entry 2 black, so that index 200 under it shows the same
  return pal;
}

// The colour of each index as to-png shows it.
std::array<Rgba, 256> ColoursOf(const Bytes& pal) {
  const grp::PaletteTable table = *grp::PaletteFromBytes(pal);
  std::array<Rgba, 256> out{};
  for (int i = 0; i < 256; ++i)
    out[i] = Rgba{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 255};
  return out;
}

Bytes RgbaOf(const Bytes& indices, const std::array<Rgba, 256>& colours) {
  Bytes out;
  for (const std::uint8_t v : indices) out.insert(out.end(), {colours[v].r, colours[v].g, colours[v].b, 255});
  return out;
}

Bytes Mirrored(const Bytes& indices, std::uint32_t width) {
  Bytes out(indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i)
    out[i] = indices[i - i % width + (width - 1 - i % width)];
  return out;
}

// The original pair in `dir` as ORIG.GRP and ORIG.PAL.
void WriteOriginal(const TempDir& dir) {
  dir.Write("ORIG.GRP", grp::EncodeGrp(OriginalIndices(), kWidth, kHeight, {.empty_zero_rows = true}));
  dir.Write("ORIG.PAL", OriginalPal());
}

Bytes IndicesOf(const TempDir& dir, const std::string& name) {
  const PluginPicture p = DecodeWithPlugin(dir.File(name));
  EXPECT_EQ(p.status, StatusOk);
  return TopDown(p.pixels, p.width, p.height);
}

// What the mirrored picture maps back to: unique colours move with the
// mirror, each onto the lowest entry of its colour (78's colour lands on
// 77 where the original had neither); 9 and 40 share a colour and keep
// their places; black over 2 and over 200 keeps each.
Bytes MirroredExpected() {
  Bytes rows;
  for (std::uint32_t y = 0; y < 3; ++y) rows.insert(rows.end(), {77, 77, 9, 9, 40, 40, 5, 31});
  rows.insert(rows.end(), {2, 200, 2, 200, 2, 200, 2, 200});
  return rows;
}

// What editors save, each row of what modders met.
TEST(FromPngLike, EditedPicturesKeepThePalettesFileAndTheirIndices) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> edit;  // writes EDIT.png
    Bytes expected;                            // the indices written
  };
  const auto colours = ColoursOf(OriginalPal());
  const std::vector<Case> cases = {
      {"an indexed PNG mirrored, its palette rewritten (used colours only, in another order)",
       [&](const TempDir& d) {
         // Colours numbered by first appearance in the mirrored picture,
         // entries of the same colour merged, as an editor that rewrites
         // the palette leaves it.
         const Bytes mirrored = Mirrored(OriginalIndices(), kWidth);
         std::array<Rgba, 256> palette{};
         Bytes pixels;
         int used = 0;
         for (const std::uint8_t v : mirrored) {
           int at = 0;
           while (at < used && !(palette[at] == colours[v])) ++at;
           if (at == used) palette[used++] = colours[v];
           pixels.push_back(static_cast<std::uint8_t>(at));
         }
         WriteIndexed(d, "EDIT.png", kWidth, kHeight, pixels, palette);
       },
       MirroredExpected()},
      {"the picture saved as RGB, unchanged: index 0 stays, the top-left pixel stays 31",
       [&](const TempDir& d) {
         std::string error;
         ASSERT_TRUE(zedevgrp::WriteRgbaPng(d.File("EDIT.png"), kWidth, kHeight,
                                            RgbaOf(OriginalIndices(), colours), error))
             << error;
       },
       OriginalIndices()},
      {"the RGB picture over entries of one colour: each pixel keeps its entry",
       [&](const TempDir& d) {
         // One pixel painted in the colour its twin entry already has.
         Bytes edited = OriginalIndices();
         edited[2] = 40;
         edited[8 + 7] = 77;
         std::string error;
         ASSERT_TRUE(zedevgrp::WriteRgbaPng(d.File("EDIT.png"), kWidth, kHeight,
                                            RgbaOf(edited, colours), error))
             << error;
       },
       OriginalIndices()},
      {"an RGB picture of a palette with unused entries, one pixel repainted",
       [&](const TempDir& d) {
         Bytes edited = OriginalIndices();
         edited[1] = 60;  // a colour of the palette no pixel used
         std::string error;
         ASSERT_TRUE(zedevgrp::WriteRgbaPng(d.File("EDIT.png"), kWidth, kHeight,
                                            RgbaOf(edited, colours), error))
             << error;
       },
       [] {
         Bytes b = OriginalIndices();
         b[1] = 60;
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteOriginal(dir);
    c.edit(dir);
    const RunResult r = RunZedevgrp(dir, "from-png EDIT.png --like ORIG.GRP -o NEW.GRP");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadBytes(dir.File("NEW.PAL")), OriginalPal());
    EXPECT_EQ(IndicesOf(dir, "NEW.GRP"), c.expected);
  }
}

TEST(FromPngLike, ColoursThePaletteLacksRefuseThePictureAndWriteNothing) {
  TempDir dir;
  WriteOriginal(dir);
  Bytes rgba = RgbaOf(OriginalIndices(), ColoursOf(OriginalPal()));
  for (const std::size_t at : {3u, 4u, 17u}) {  // (3, 0), (4, 0), (1, 2)
    rgba[4 * at] = 0x12;
    rgba[4 * at + 1] = 0x34;
    rgba[4 * at + 2] = 0x56;
  }
  std::string error;
  ASSERT_TRUE(zedevgrp::WriteRgbaPng(dir.File("EDIT.png"), kWidth, kHeight, rgba, error));
  const auto before = ListTree(dir.path());
  const RunResult r = RunZedevgrp(dir, "from-png EDIT.png --like ORIG.GRP");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "zedevgrp: EDIT.png: 1 colour is not in the palette: #123456 on 3 pixels, first at "
            "(3, 0)\n0 converted, 1 failed\n");
  EXPECT_EQ(ListTree(dir.path()), before);
}

TEST(FromPngLike, TheOriginalsSizeUnlessOnlyThePaletteIsKept) {
  TempDir dir;
  WriteOriginal(dir);
  const auto colours = ColoursOf(OriginalPal());
  const Bytes wider = {31, 5, 9, 9, 40, 40, 77, 78, 100};
  std::string error;
  ASSERT_TRUE(zedevgrp::WriteRgbaPng(dir.File("WIDE.png"), 9, 1, RgbaOf(wider, colours), error));
  RunResult r = RunZedevgrp(dir, "from-png WIDE.png --like ORIG.GRP");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "zedevgrp: WIDE.png: the image is 9 x 1 pixels, the original picture 8 x 4; a picture "
            "of another size can keep only the palette\n0 converted, 1 failed\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("WIDE.GRP")));

  r = RunZedevgrp(dir, "from-png WIDE.png --palette ORIG.PAL");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadBytes(dir.File("WIDE.PAL")), OriginalPal());
  // Without an original each colour takes its lowest entry: 40 -> 9,
  // 78 -> 77, and entry 100's colour is entry 0's.
  EXPECT_EQ(IndicesOf(dir, "WIDE.GRP"), (Bytes{31, 5, 9, 9, 9, 9, 77, 77, 0}));

  r = RunZedevgrp(dir, "from-png WIDE.png --like MISSING.GRP");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("zedevgrp: MISSING.GRP: "), std::string::npos) << r.err;
}

// A batch against a folder of originals: each image goes back onto the
// original of its name there (NAME.GRP, else NAME.grp, each with its own
// palette); an image with none there is refused alone.
TEST(FromPngLike, AFolderOfOriginalsGivesEachImageTheOriginalOfItsName) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "orig");
  std::filesystem::create_directories(dir.path() / "edits");
  dir.Write("orig/A.GRP", grp::EncodeGrp(OriginalIndices(), kWidth, kHeight, {.empty_zero_rows = true}));
  dir.Write("orig/A.PAL", OriginalPal());
  // A second original, lower case, over another palette (the first one's
  // entries reversed), so that taking A's for it would show.
  Bytes other_pal;
  for (int i = 127; i >= 0; --i) other_pal.insert(other_pal.end(), {OriginalPal()[2 * i], OriginalPal()[2 * i + 1]});
  const Bytes other_indices = {3, 4, 5, 6, 6, 5, 4, 3};
  const Bytes other_grp = grp::EncodeGrp(other_indices, 8, 1, {.empty_zero_rows = true});
  dir.Write("orig/b.grp", other_grp);
  dir.Write("orig/b.PAL", other_pal);
  std::string error;
  ASSERT_TRUE(zedevgrp::WriteRgbaPng(dir.File("edits/A.png"), kWidth, kHeight,
                                     RgbaOf(Mirrored(OriginalIndices(), kWidth), ColoursOf(OriginalPal())),
                                     error))
      << error;
  ASSERT_TRUE(zedevgrp::WriteRgbaPng(dir.File("edits/b.png"), 8, 1,
                                     RgbaOf(other_indices, ColoursOf(other_pal)), error))
      << error;
  ASSERT_TRUE(zedevgrp::WriteRgbaPng(dir.File("edits/C.png"), 8, 1,
                                     RgbaOf(other_indices, ColoursOf(other_pal)), error))
      << error;

  const RunResult r = RunZedevgrp(dir, "from-png edits --like orig -o out");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("zedevgrp: edits/C.png: no original C.GRP in orig\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("2 converted, 1 failed\n"), std::string::npos) << r.err;
  EXPECT_EQ(ReadBytes(dir.File("out/A.PAL")), OriginalPal());
  EXPECT_EQ(IndicesOf(dir, "out/A.GRP"), MirroredExpected());
  EXPECT_EQ(ReadBytes(dir.File("out/b.GRP")), other_grp);
  EXPECT_EQ(ReadBytes(dir.File("out/b.PAL")), other_pal);
  EXPECT_FALSE(std::filesystem::exists(dir.File("out/C.GRP")));

  // Images named one by one, and one alone, against the folder; a file
  // named as the original takes one image only.
  RunResult named = RunZedevgrp(dir, "from-png edits/A.png edits/b.png --like orig -o out2");
  ASSERT_EQ(named.code, 0) << named.err;
  EXPECT_EQ(ReadBytes(dir.File("out2/b.GRP")), other_grp);
  named = RunZedevgrp(dir, "from-png edits/b.png --like orig -o B.GRP");
  ASSERT_EQ(named.code, 0) << named.err;
  EXPECT_EQ(ReadBytes(dir.File("B.GRP")), other_grp);
  named = RunZedevgrp(dir, "from-png edits/A.png edits/b.png --like orig/A.GRP -o out3");
  EXPECT_EQ(named.code, 2);
  EXPECT_FALSE(std::filesystem::exists(dir.File("out3")));
}

// Generated pictures (random palettes with entries of one colour and unused
// ones): to-png, the PNG turned into RGB, from-png --like: the same GRP and
// PAL bytes.
TEST(FromPngLike, GeneratedPicturesThroughRgbComeBackByteForByte) {
  std::mt19937 random(3601);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const int distinct = 1 + static_cast<int>(random() % 30);
    std::vector<std::uint16_t> colours(distinct);
    for (auto& c : colours) c = static_cast<std::uint16_t>(random());
    Bytes pal;
    for (int i = 0; i < 128; ++i) {
      const std::uint16_t w = colours[random() % distinct];
      pal.push_back(static_cast<std::uint8_t>(w >> 8));
      pal.push_back(static_cast<std::uint8_t>(w));
    }
    const auto width = 1 + static_cast<std::uint32_t>(random() % 60);
    const auto height = 1 + static_cast<std::uint32_t>(random() % 20);
    const auto used = 1 + random() % 128;
    Bytes indices(width * height);
    for (auto& v : indices) v = static_cast<std::uint8_t>(random() % used);
    const Bytes grp_bytes = grp::EncodeGrp(indices, width, height, {.empty_zero_rows = true});
    dir.Write("P.GRP", grp_bytes);
    dir.Write("P.PAL", pal);

    RunResult r = RunZedevgrp(dir, "to-png P.GRP");
    ASSERT_EQ(r.code, 0) << r.err;
    zedevgrp::PngImage png;
    std::string error;
    ASSERT_TRUE(zedevgrp::ReadPng(dir.File("P.png"), png, error)) << error;
    Bytes rgba;
    for (const std::uint8_t v : png.pixels)
      rgba.insert(rgba.end(), {png.palette[v].r, png.palette[v].g, png.palette[v].b, 255});
    ASSERT_TRUE(zedevgrp::WriteRgbaPng(dir.File("RGB.png"), width, height, rgba, error)) << error;

    r = RunZedevgrp(dir, "from-png RGB.png --like P.GRP -o BACK.GRP");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadBytes(dir.File("BACK.GRP")), grp_bytes);
    EXPECT_EQ(ReadBytes(dir.File("BACK.PAL")), pal);
  }
}

// ImageMagick itself, where it is installed: its mirror rewrites an indexed
// PNG's palette, and -type TrueColor saves RGB.
TEST(FromPngLike, ImageMagicksEditsComeBackOnTheOriginalPalette) {
  if (std::system("convert -version 2>/dev/null | grep -q ImageMagick") != 0)
    GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  WriteOriginal(dir);
  ASSERT_EQ(RunZedevgrp(dir, "to-png ORIG.GRP").code, 0);
  for (const char* edit : {"-flop", "-flop -flop", "-type TrueColor"}) {
    SCOPED_TRACE(edit);
    const std::string command = "cd '" + dir.path().string() + "' && convert ORIG.png " + edit +
                                " EDIT.png";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const RunResult r = RunZedevgrp(dir, "from-png EDIT.png --like ORIG.GRP -o NEW.GRP");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadBytes(dir.File("NEW.PAL")), OriginalPal());
    EXPECT_EQ(IndicesOf(dir, "NEW.GRP"),
              std::string(edit) == "-flop" ? MirroredExpected() : OriginalIndices());
  }
}

}  // namespace
