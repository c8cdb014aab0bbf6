// from-png on the PNG colour types, depths and layouts other programs write:
// each reads as the same picture in indices and 5-bit colours.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>

#include "zedevgrp_test_support.h"

namespace {

using namespace zedevgrp_test;

struct RawPng {
  const char* name;
  int color_type;
  int bit_depth;
  int interlace;
  Bytes rows;           // packed rows as the PNG stores them, top first
  Bytes trns;           // tRNS chunk body, if any
  Bytes plte;           // RGB triples for palette images
  Bytes expected;       // indices zedevgrp should give, top first
  std::vector<std::uint8_t> expected_grey;  // grey level of each index's colour (5-bit cut)
};

// Writes `p` with libpng as it stands; only plain values live in this frame,
// so libpng's longjmp on error skips no destructor.
bool WriteRaw(const char* path, std::uint32_t width, std::uint32_t height, const RawPng& p) {
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, p.bit_depth, p.color_type, p.interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!p.plte.empty())
    png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(p.plte.data()),
                 static_cast<int>(p.plte.size() / 3));
  if (!p.trns.empty()) {
    if (p.color_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, p.trns.data(), static_cast<int>(p.trns.size()), nullptr);
    } else {
      png_color_16 colour{};
      colour.gray = static_cast<png_uint_16>(p.trns[0] << 8 | p.trns[1]);
      colour.red = colour.gray;
      if (p.trns.size() >= 6) {
        colour.green = static_cast<png_uint_16>(p.trns[2] << 8 | p.trns[3]);
        colour.blue = static_cast<png_uint_16>(p.trns[4] << 8 | p.trns[5]);
      }
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
  }
  png_write_info(png, info);
  const std::size_t row_bytes = p.rows.size() / height;
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass)
    for (std::uint32_t y = 0; y < height; ++y)
      png_write_row(png, p.rows.data() + y * row_bytes);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

TEST(PngInputs, EveryLayoutReadsAsTheSamePicture) {
  // Four pixels a row, two rows: grey levels 0, 0x40, 0x80, 0xFF, then the
  // same backwards; zedevgrp numbers colours by first appearance.
  const Bytes expected = {0, 1, 2, 3, 3, 2, 1, 0};
  const std::vector<std::uint8_t> grey = {0x00, 0x40, 0x80, 0xF8};
  const std::vector<RawPng> cases = {
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE,
       {0, 0x40, 0x80, 0xFF, 0xFF, 0x80, 0x40, 0}, {}, {}, expected, grey},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE,
       {0, 0, 0x40, 0x11, 0x80, 0x22, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x22, 0x40, 0x11, 0, 0}, {},
       {}, expected, grey},
      {"grey 2", PNG_COLOR_TYPE_GRAY, 2, PNG_INTERLACE_NONE,
       // levels 0..3 widen to 0x00, 0x55, 0xAA, 0xFF
       {0b00011011, 0b11100100}, {}, {}, expected, {0x00, 0x50, 0xA8, 0xF8}},
      {"grey and alpha, opaque", PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_NONE,
       {0, 255, 0x40, 255, 0x80, 255, 0xFF, 255, 0xFF, 255, 0x80, 255, 0x40, 255, 0, 255}, {}, {},
       expected, grey},
      {"RGB 16", PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE,
       [] {
         Bytes b;
         for (std::uint8_t v : {0, 0x40, 0x80, 0xFF, 0xFF, 0x80, 0x40, 0})
           for (int c = 0; c < 3; ++c) b.insert(b.end(), {v, 0x7F});
         return b;
       }(),
       {}, {}, expected, grey},
      {"RGB interlaced", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7,
       [] {
         Bytes b;
         for (std::uint8_t v : {0, 0x40, 0x80, 0xFF, 0xFF, 0x80, 0x40, 0})
           b.insert(b.end(), {v, v, v});
         return b;
       }(),
       {}, {}, expected, grey},
      {"palette 4 bits, indices kept", PNG_COLOR_TYPE_PALETTE, 4, PNG_INTERLACE_NONE,
       {0x31, 0x20, 0x02, 0x13}, {}, {0, 0, 0, 0x40, 0x40, 0x40, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0xFF},
       {3, 1, 2, 0, 0, 2, 1, 3}, grey},
      {"palette with opaque tRNS entries", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE,
       {0, 1, 2, 3, 3, 2, 1, 0}, {255, 255},
       {0, 0, 0, 0x40, 0x40, 0x40, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0xFF}, expected, grey},
  };
  for (const RawPng& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(WriteRaw(dir.File("in.png").c_str(), 4, 2, c));
    const RunResult r = RunZedevgrp(dir, "from-png in.png -o P.GRP");
    ASSERT_EQ(r.code, 0) << r.err;
    const PluginPicture pic = DecodeWithPlugin(dir.File("P.GRP"));
    ASSERT_EQ(pic.status, StatusOk);
    EXPECT_EQ(TopDown(pic.pixels, 4, 2), c.expected);
    for (std::size_t i = 0; i < c.expected_grey.size(); ++i) {
      SCOPED_TRACE("index " + std::to_string(i));
      EXPECT_EQ(pic.table[i].rgbRed & 0xF8, c.expected_grey[i]);
      EXPECT_EQ(pic.table[i].rgbGreen & 0xF8, c.expected_grey[i]);
      EXPECT_EQ(pic.table[i].rgbBlue & 0xF8, c.expected_grey[i]);
    }
  }
}

TEST(PngInputs, TransparentColourKeyIsRefused) {
  RawPng p{"RGB with tRNS", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE,
           {1, 2, 3, 9, 9, 9, 1, 2, 3, 1, 2, 3}, {0, 9, 0, 9, 0, 9}, {}, {}, {}};
  TempDir dir;
  ASSERT_TRUE(WriteRaw(dir.File("key.png").c_str(), 2, 2, p));
  const RunResult r = RunZedevgrp(dir, "from-png key.png -o K.GRP");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("key.png: pixel (1, 0) is transparent (alpha 0)"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("K.GRP")));
}

}  // namespace
