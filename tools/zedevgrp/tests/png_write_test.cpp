// The indexed PNG writer at every compression level: libpng reads back the
// same indices and the same palette, whatever the level, with one IDAT
// chunk or many, with rows handed over bottom-up, and with a tRNS chunk
// only when an entry is not opaque; zedevgrp's --level and --fast choose
// the level and nothing else.
#include <gtest/gtest.h>

#include "zedevgrp_test_support.h"
#include "png_io.h"

namespace {

using zedevgrp_test::Bytes;
using zedevgrp_test::TempDir;

struct Picture {
  std::uint32_t width, height;
  Bytes indices;  // top row first
};

Picture Noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  Picture p{width, height, Bytes(static_cast<std::size_t>(width) * height)};
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& v : p.indices) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<std::uint8_t>(x % 255);
  }
  return p;
}

std::array<zedevgrp::Rgba, 256> Palette(bool with_transparency) {
  std::array<zedevgrp::Rgba, 256> palette{};
  for (int i = 0; i < 256; ++i)
    palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                  static_cast<std::uint8_t>(i * 7), 255};
  if (with_transparency) palette[40].a = 0;
  return palette;
}

// Writes `p` at `level` (top-down or bottom-up rows) and reads it back.
void WriteAndReadBack(const TempDir& dir, const Picture& p, int level, bool bottom_up,
                      bool with_transparency) {
  SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(p.width) + " x " +
               std::to_string(p.height) + (bottom_up ? ", bottom-up" : ""));
  Bytes block = p.indices;
  zedevgrp::IndexedRows rows{block.data(), static_cast<std::ptrdiff_t>(p.width)};
  if (bottom_up) {
    for (std::uint32_t y = 0; y < p.height; ++y)
      std::memcpy(block.data() + (p.height - 1 - y) * p.width,
                  p.indices.data() + static_cast<std::size_t>(y) * p.width, p.width);
    rows = {block.data() + static_cast<std::size_t>(p.height - 1) * p.width,
            -static_cast<std::ptrdiff_t>(p.width)};
  }
  const auto palette = Palette(with_transparency);
  zedevgrp::SetPngLevel(level);
  std::string error;
  const std::string path = dir.File("out.png");
  ASSERT_TRUE(zedevgrp::WriteIndexedPng(path, p.width, p.height, rows, palette, error)) << error;
  zedevgrp::SetPngLevel(zedevgrp::kDefaultPngLevel);

  zedevgrp::PngImage back;
  ASSERT_TRUE(zedevgrp::ReadPng(path, back, error)) << error;
  EXPECT_TRUE(back.indexed);
  EXPECT_EQ(back.width, p.width);
  EXPECT_EQ(back.height, p.height);
  EXPECT_TRUE(back.pixels == p.indices);
  ASSERT_EQ(back.palette.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(back.palette[i], palette[i]) << "entry " << i;
}

TEST(PngWriteTest, EveryLevelGivesBackTheIndicesAndThePalette) {
  const TempDir dir;
  const Picture small = Noise(37, 11, 1);
  for (int level = 0; level <= 9; ++level)
    for (const bool bottom_up : {false, true})
      WriteAndReadBack(dir, small, level, bottom_up, level % 2 == 1);
}

// Stored (level 0) noise of this size needs more than one IDAT chunk.
TEST(PngWriteTest, StreamsLongerThanOneChunkGiveBackTheIndices) {
  const TempDir dir;
  const Picture large = Noise(1500, 1000, 2);
  WriteAndReadBack(dir, large, 0, true, false);
  WriteAndReadBack(dir, large, 1, false, false);
  WriteAndReadBack(dir, Noise(1, 3000, 3), 6, true, false);
}

// A tRNS chunk only when an entry is not opaque.
TEST(PngWriteTest, TransparencyChunkOnlyWhenNeeded) {
  const TempDir dir;
  const Picture p = Noise(8, 8, 4);
  std::string error;
  for (const bool with_transparency : {false, true}) {
    const auto palette = Palette(with_transparency);
    const std::string path = dir.File("t.png");
    ASSERT_TRUE(zedevgrp::WriteIndexedPng(path, p.width, p.height, {p.indices.data(), 8}, palette,
                                         error));
    const Bytes file = zedevgrp_test::ReadBytes(path);
    const std::string text(file.begin(), file.end());
    EXPECT_EQ(text.find("tRNS") != std::string::npos, with_transparency);
  }
}

TEST(PngWriteTest, LevelOptionsChangeTheSizeAndNotThePixels) {
  const TempDir dir;
  // A picture of long runs: stored it is many times its compressed size.
  Picture p{300, 200, Bytes(300 * 200)};
  for (std::size_t i = 0; i < p.indices.size(); ++i) p.indices[i] = static_cast<std::uint8_t>(i / 50 % 100);
  grp::PaletteTable table{};
  for (int i = 0; i < 128; ++i) table[i] = {static_cast<std::uint8_t>(i * 2), 0, 0, 0};
  std::string error;
  ASSERT_TRUE(zedevgrp::WriteIndexedPng(dir.File("in.png"), p.width, p.height,
                                       {p.indices.data(), 300}, Palette(false), error));
  ASSERT_EQ(zedevgrp_test::RunZedevgrp(dir, "from-png in.png -o pic.GRP -q").code, 0);
  std::uintmax_t sizes[3];
  const char* const options[3] = {"--level 0", "--fast", ""};
  for (int i = 0; i < 3; ++i) {
    const auto r = zedevgrp_test::RunZedevgrp(dir, std::string("to-png pic.GRP -o out.png -q ") + options[i]);
    ASSERT_EQ(r.code, 0) << options[i] << ": " << r.err;
    zedevgrp::PngImage back;
    ASSERT_TRUE(zedevgrp::ReadPng(dir.File("out.png"), back, error)) << error;
    EXPECT_TRUE(back.pixels == p.indices) << options[i];
    sizes[i] = std::filesystem::file_size(dir.File("out.png"));
  }
  EXPECT_GT(sizes[0], 4 * sizes[1]);
  EXPECT_GE(sizes[1], sizes[2]);
  for (const char* bad : {"--level", "--level 10", "--level x", "--level -1"})
    EXPECT_EQ(zedevgrp_test::RunZedevgrp(dir, std::string("to-png pic.GRP -o out.png ") + bad).code,
              2)
        << bad;
  EXPECT_EQ(zedevgrp_test::RunZedevgrp(dir, "info pic.GRP --fast").code, 2);
}

}  // namespace

// A full disk is said in the system's words, from the first bytes or from
// the middle of the picture, in both writers (indexed and RGBA): the
// sink that gathers the bytes keeps the reason of the write that failed.
TEST(PngWriteTest, AFullDiskIsSaidInTheSystemsWords) {
  if (std::FILE* probe = std::fopen("/dev/full", "wb")) {
    std::fclose(probe);
  } else {
    GTEST_SKIP() << "no /dev/full";
  }
  const std::array<std::pair<std::uint32_t, std::uint32_t>, 2> sizes = {{{3, 2}, {900, 700}}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const Picture p = Noise(width, height, 5);
    const zedevgrp::IndexedRows rows{p.indices.data(), static_cast<std::ptrdiff_t>(width)};
    std::string error;
    EXPECT_FALSE(zedevgrp::WriteIndexedPng("/dev/full", width, height, rows, Palette(false), error));
    EXPECT_EQ(error, "write failed: No space left on device");
    const Bytes rgba(std::size_t{width} * height * 4, 0x80);
    error.clear();
    EXPECT_FALSE(zedevgrp::WriteRgbaPng("/dev/full", width, height, rgba, error));
    EXPECT_EQ(error, "write failed: No space left on device");
  }
}
