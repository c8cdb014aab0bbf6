// zedevgrp thumbnail: the size it picks, the pixels and colours it writes,
// writing into an output that is already open, and leaving the output alone
// when it cannot read the picture or its palette.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "grp_encoder.h"
#include "zedevgrp_test_support.h"
#include "thumbnail.h"

namespace {

using zedevgrp::FitThumbnail;
using zedevgrp::ThumbnailSize;
using namespace zedevgrp_test;

// One row of the size table: a picture of width x height, the size asked for, and the thumbnail
// expected from them.
struct FitCase {
  const char* name;
  std::uint32_t width, height, size;
  ThumbnailSize expected;
};

// The arithmetic is checked on bare numbers, with no picture decoded, so sizes far too large to
// store in a test can be tried as well.
TEST(FitThumbnail, LongerSideAtMostSizeAndNeverEnlarged) {
  // The shorter side is scaled by size / longer side and rounded: 334 * 100 / 1000 = 33.4 gives
  // 33, while 335 * 100 / 1000 = 33.5 gives 34. A side never drops to 0: 1 * 256 / 5000 is about
  // 0.05, yet one pixel is expected.
  const FitCase cases[] = {
      {"smaller than size: kept", 100, 50, 128, {100, 50}},
      {"tiny picture, huge size: kept", 3, 2, 1024, {3, 2}},
      {"longer side exactly size: kept", 128, 40, 128, {128, 40}},
      {"one pixel over", 129, 129, 128, {128, 128}},
      {"wide", 640, 400, 128, {128, 80}},
      {"tall", 400, 640, 128, {80, 128}},
      {"shorter side rounds down", 1000, 334, 100, {100, 33}},
      {"shorter side rounds half up", 1000, 335, 100, {100, 34}},
      {"one-pixel row keeps one pixel", 5000, 1, 256, {256, 1}},
      {"one-pixel column keeps one pixel", 1, 5000, 256, {1, 256}},
      {"size 1", 10, 3, 1, {1, 1}},
      {"widest row", 0x7FFFFFFE, 2, 1024, {1024, 1}},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ThumbnailSize got = FitThumbnail(c.width, c.height, c.size);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
  }
}

// A picture of 8 x 4 blocks of `block` x `block` pixels, each block its own
// index (row-major, top block row first), with TestTable's palette.
void WriteBlocks(const TempDir& dir, const std::string& name, int block) {
  // Indices run from 1 to 4 * 8 = 32, within the 0 to 127 where TestTable's colours differ, so a
  // pixel's colour tells which block it came from. With blocks of 16, pixel (35, 20) lies in block
  // column 2 of block row 1 and gets 1 + 8 + 2 = 11.
  const int width = 8 * block, height = 4 * block;
  Bytes indices(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      indices[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>(1 + (y / block) * 8 + x / block);
  // The two files share a base name because the command is run without --palette and has to find
  // the palette by the picture's name.
  dir.Write(name + ".GRP", grp::EncodeGrp(indices, width, height));
  dir.Write(name + ".PAL", grp::EncodePalette(TestTable()));
}

// The colour of thumbnail pixel (x, y), and the colour TestTable gives index i.
zedevgrp::Rgba ColourAt(const zedevgrp::PngImage& png, std::uint32_t x, std::uint32_t y) {
  // Both lookups use at(), so a pixel outside the image or an index outside the palette throws
  // instead of reading stray memory. Only an indexed PNG can be asked.
  return png.palette.at(png.pixels.at(static_cast<std::size_t>(y) * png.width + x));
}
zedevgrp::Rgba TableColour(int i) {
  // The table's entries hold blue first and their fourth byte is 0, so the channels are picked by
  // name and the alpha is set to the 255 that thumbnails are written with.
  const grp::RgbQuad q = TestTable()[i];
  return {q.rgbRed, q.rgbGreen, q.rgbBlue, 255};
}

// Colours are compared, not palette indices, so the PNG may number its palette as it likes.
TEST(Thumbnail, ShrinksToSizeWithThePicturesColours) {
  struct Case {
    const char* name;
    int block;          // source block side, pixels
    const char* size;
    std::uint32_t out;  // thumbnail block side
  };
  const Case cases[] = {
      {"shrunk by 4", 16, "32", 4},   // 128 x 64 -> 32 x 16
      {"shrunk by 2", 8, "32", 4},    // 64 x 32 -> 32 x 16
      {"not enlarged", 2, "256", 2},  // 16 x 8 stays 16 x 8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case keeps a thumb.png of the case before from passing for this
    // one's output.
    TempDir dir;
    WriteBlocks(dir, "B", c.block);
    const RunResult r = RunZedevgrp(dir, std::string("thumbnail B.GRP thumb.png ") + c.size);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    zedevgrp::PngImage png;
    std::string error;
    ASSERT_TRUE(zedevgrp::ReadPng(dir.File("thumb.png"), png, error)) << error;
    // The size is asserted before the pixels because the loop below works out the expected block
    // from c.out. In the first case the centre of thumbnail column 4 lies at 4.5 * 4 = 18 in the
    // picture, inside source block 1 (columns 16 to 31).
    ASSERT_EQ(png.width, 8 * c.out);
    ASSERT_EQ(png.height, 4 * c.out);
    ASSERT_TRUE(png.indexed);
    for (std::uint32_t y = 0; y < png.height; ++y)
      for (std::uint32_t x = 0; x < png.width; ++x)
        ASSERT_EQ(ColourAt(png, x, y), TableColour(static_cast<int>(1 + (y / c.out) * 8 + x / c.out)))
            << "at (" << x << ", " << y << ")";
  }
}

TEST(Thumbnail, TakesThePixelUnderEachCentre) {
  // 3 x 3 into 1 x 1: the middle pixel, not a corner.
  TempDir dir;
  // Index 5 is the middle whether rows are counted from the top or the bottom; sampling a corner
  // would give 1, 3, 7 or 9.
  dir.Write("N.GRP", grp::EncodeGrp(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 3));
  dir.Write("N.PAL", grp::EncodePalette(TestTable()));
  const RunResult r = RunZedevgrp(dir, "thumbnail N.GRP thumb.png 1");
  ASSERT_EQ(r.code, 0) << r.err;
  zedevgrp::PngImage png;
  std::string error;
  ASSERT_TRUE(zedevgrp::ReadPng(dir.File("thumb.png"), png, error)) << error;
  ASSERT_EQ(png.width, 1u);
  ASSERT_EQ(png.height, 1u);
  EXPECT_EQ(ColourAt(png, 0, 0), TableColour(5));
}

// Thumbnail services may create the output file and hold it open while the
// thumbnailer runs, then read what it wrote through their own descriptor.
TEST(Thumbnail, WritesIntoAnOutputThatIsAlreadyOpen) {
  TempDir dir;
  WriteBlocks(dir, "B", 4);
  // The old contents are longer than the 16 x 8 thumbnail will be, so a write that does not
  // truncate leaves a tail of 0xAA.
  const std::string out = dir.Write("held.png", Bytes(5000, 0xAA));
  // Opened before the run and closed only after the read below: this descriptor stays with the old
  // inode if the path is given a new file.
  const int held = ::open(out.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  struct stat before{};
  ASSERT_EQ(::fstat(held, &before), 0);

  const RunResult r = RunZedevgrp(dir, "thumbnail B.GRP held.png 16");
  ASSERT_EQ(r.code, 0) << r.err;
  struct stat after{};
  ASSERT_EQ(::stat(out.c_str(), &after), 0);
  // A temporary file renamed over the path would have another inode, and the held descriptor would
  // still show the old bytes.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the output was replaced, not written in place";

  // The length comes from the path and the bytes from the held descriptor; pread starts at offset
  // 0 whatever the descriptor's position.
  Bytes through_held(static_cast<std::size_t>(after.st_size));
  EXPECT_EQ(::pread(held, through_held.data(), through_held.size(), 0),
            static_cast<ssize_t>(through_held.size()));
  ::close(held);
  EXPECT_EQ(through_held, ReadBytes(out));
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Must hold before the comparison below, which reads eight bytes from through_held without
  // checking its end.
  ASSERT_GE(through_held.size(), signature.size());
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), through_held.begin()));
  EXPECT_LT(through_held.size(), 5000u) << "the old contents were not cut off";
}

// Exit code 1 stands for a picture or palette that cannot be used, 2 for wrong arguments.
TEST(Thumbnail, RefusalsLeaveTheOutputAlone) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*setup)(const TempDir&);
    const char* args;
    int code;
    const char* message;
  };
  // The argument cases create no P.GRP, so their message also shows that the arguments are checked
  // before the picture is opened; otherwise the cause would be the missing file.
  const Case cases[] = {
      {"no palette",
       [](const TempDir& d) { d.Write("P.GRP", grp::EncodeGrp(Bytes{1, 2, 3, 4}, 2, 2)); },
       "thumbnail P.GRP out.png 128", 1, "P.GRP: no palette found (tried P.PAL, PA.PAL)"},
      {"palette too short",
       [](const TempDir& d) {
         d.Write("P.GRP", grp::EncodeGrp(Bytes{1, 2, 3, 4}, 2, 2));
         // One byte short of the 256 that 128 two-byte colour words take.
         d.Write("P.PAL", Bytes(255, 0x42));
       },
       "thumbnail P.GRP out.png 128", 1, "fewer than its 128 colour words"},
      {"not a picture",
       [](const TempDir& d) {
         d.Write("P.GRP", Bytes{1, 2, 3});
         // A good palette is supplied so that the picture is the only possible cause.
         d.Write("P.PAL", grp::EncodePalette(TestTable()));
       },
       "thumbnail P.GRP out.png 128", 1, "P.GRP: not a GRP picture"},
      {"missing picture", [](const TempDir&) {}, "thumbnail gone.GRP out.png 128", 1,
       "gone.GRP: cannot open"},
      {"size 0", [](const TempDir&) {}, "thumbnail P.GRP out.png 0", 2, "SIZE must be a number"},
      {"size not a number", [](const TempDir&) {}, "thumbnail P.GRP out.png 12px", 2,
       "SIZE must be a number"},
      {"no size", [](const TempDir&) {}, "thumbnail P.GRP out.png", 2,
       "thumbnail needs PICTURE OUTPUT.png SIZE"},
      {"-o does not apply", [](const TempDir&) {}, "thumbnail P.GRP out.png 64 -o x", 2,
       "thumbnail takes no -o"},
  };
  for (const Case& c : cases) {
    // Without an output beforehand none may appear; with one, as a service may create it, the
    // empty file must stay and stay empty.
    for (const bool exists : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (exists ? ", output already created" : ""));
      TempDir dir;
      c.setup(dir);
      if (exists) dir.Write("out.png", {});
      // Taken after the setup. RunZedevgrp deletes its own two capture files, so they do not show
      // up as a difference.
      const std::set<std::string> before = ListTree(dir.path());
      const RunResult r = RunZedevgrp(dir, c.args);
      EXPECT_EQ(r.code, c.code);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(ListTree(dir.path()), before);
      if (exists) {
        // ListTree compares names only, so the contents need a check of their own.
        EXPECT_EQ(ReadBytes(dir.File("out.png")), Bytes{});
      }
    }
  }
}

// The output never lands on what the thumbnail reads: the picture, its
// palette by either name, a --palette file, or another name of one of them.
TEST(Thumbnail, NeverReplacesWhatItReads) {
  // "./P.GRP" and link.png name the picture in ways that comparing the path strings would miss.
  // Q.GRP has only QA.PAL beside it, which covers the second palette name, and o.PAL is read only
  // because --palette names it.
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"thumbnail P.GRP P.GRP 64", "P.GRP: its output P.GRP would replace it"},
      {"thumbnail P.GRP ./P.GRP 64", "P.GRP: its output ./P.GRP would replace it"},
      {"thumbnail P.GRP link.png 64", "P.GRP: its output link.png would replace it"},
      {"thumbnail P.GRP P.PAL 64", "P.GRP: its output P.PAL would replace its palette P.PAL"},
      {"thumbnail Q.GRP QA.PAL 64", "Q.GRP: its output QA.PAL would replace its palette QA.PAL"},
      {"thumbnail P.GRP o.PAL 64 --palette o.PAL",
       "P.GRP: its output o.PAL would replace its palette o.PAL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    const Bytes grp = grp::EncodeGrp(Bytes{1, 2, 3, 4}, 2, 2);
    const Bytes pal = grp::EncodePalette(TestTable());
    for (const char* name : {"P.GRP", "Q.GRP"}) dir.Write(name, grp);
    for (const char* name : {"P.PAL", "QA.PAL", "o.PAL"}) dir.Write(name, pal);
    // A hard link shares the picture's inode, so opening link.png for writing would empty P.GRP
    // too.
    std::filesystem::create_hard_link(dir.File("P.GRP"), dir.File("link.png"));
    const RunResult r = RunZedevgrp(dir, c.args);
    EXPECT_EQ(r.code, 1);
    // The whole of stderr is compared, so a second message fails the test as well.
    EXPECT_EQ(r.err, std::string("zedevgrp: ") + c.message + "\n");
    // All inputs are read back, not just the one the case names, so damage done through another
    // name shows up.
    for (const char* name : {"P.GRP", "Q.GRP", "link.png"}) EXPECT_EQ(ReadBytes(dir.File(name)), grp);
    for (const char* name : {"P.PAL", "QA.PAL", "o.PAL"}) EXPECT_EQ(ReadBytes(dir.File(name)), pal);
  }
}

}  // namespace
