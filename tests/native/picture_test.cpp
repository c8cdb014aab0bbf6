// The picture API: rows top first without padding, the palette beside the
// picture, and each refusal as its own value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grp_picture.h"
#include "test_support.h"

namespace {

using testing_support::Bytes;
using testing_support::Cat;
using testing_support::EndRow;
using testing_support::Literal;
using testing_support::RunOf;
using testing_support::TempDir;

// Entry k gets the word 2k, high byte zero, so entry 1 is the word 2. The test i + 1 < size keeps
// an odd size in bounds: with 255 bytes the pair at 254 is left out. Bytes from 256 on stay zero.
Bytes Palette(std::size_t size) {
  Bytes pal(size, 0);
  for (std::size_t i = 0; i + 1 < size && i < 256; i += 2) pal[i + 1] = static_cast<std::uint8_t>(2 * (i / 2));
  return pal;
}

// A row of `width` pixels: runs of 126 of v, v + 1, ... and what it holds.
Bytes WideRow(int width, std::uint8_t v, Bytes& pixels) {
  Bytes row;
  // A width of 1030 takes eight runs of 126 and one of 22. The value goes up with each run, so
  // pixels moved within the row are noticed as well as rows in the wrong order.
  for (int left = width; left > 0; left -= 126, ++v) {
    // 126 is the longest run: its count byte is 0x80 + 126 = 0xFE, and 0xFF would end the row.
    const int n = left < 126 ? left : 126;
    row.insert(row.end(), {v, static_cast<std::uint8_t>(0x80 + n)});
    pixels.insert(pixels.end(), static_cast<std::size_t>(n), v);
  }
  row.push_back(0xFF);
  return row;
}

TEST(DecodePicture, RowsComeTopFirstWithoutPadding) {
  // Rows wider than the piece the rows are swapped in, padded to a stride.
  Bytes wide_pixels;
  // A braced list is evaluated from left to right, so wide_pixels collects the rows top first, as
  // the expected indices need. The start values 1, 20 and 40 keep the rows apart, since each row
  // uses nine values.
  const Bytes wide_rows = Cat({WideRow(1030, 1, wide_pixels), WideRow(1030, 20, wide_pixels),
                               WideRow(1030, 40, wide_pixels), EndRow()});
  struct Case {
    const char* name;
    Bytes grp;
    std::int32_t width, height;
    // Width times height pixels, top row first, with no stride padding.
    Bytes indices;
  };
  // In the first case RunOf(0x0A, 0) adds no pixel, so its row is just the five nines, and the
  // empty fourth row comes out as five zeros. The closing EndRow of each case is the end mark and
  // adds no row.
  const std::vector<Case> cases = {
      {"width 5, odd rows and an empty one",
       Cat({RunOf(7, 3), Literal(2), Literal(3), EndRow(), Literal(0x90), Literal(2), Literal(3),
            Literal(4), Literal(5), EndRow(), RunOf(0x0A, 0), RunOf(9, 5), EndRow(), EndRow(),
            EndRow()}),
       5, 4, Bytes{7, 7, 7, 2, 3, 0x90, 2, 3, 4, 5, 9, 9, 9, 9, 9, 0, 0, 0, 0, 0}},
      {"one pixel", Cat({Literal(4), EndRow(), EndRow()}), 1, 1, Bytes{4}},
      {"width 4, no padding, three rows",
       Cat({RunOf(1, 4), EndRow(), RunOf(2, 4), EndRow(), RunOf(3, 4), EndRow(), EndRow()}), 4, 3,
       Bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}},
      {"width 1, two rows", Cat({Literal(8), EndRow(), Literal(9), EndRow(), EndRow()}), 1, 2,
       Bytes{8, 9}},
      {"width 1030, three rows", wide_rows, 1030, 3, wide_pixels},
      {"width 17, two rows", Cat({RunOf(3, 17), EndRow(), RunOf(4, 16), Literal(5), EndRow(), EndRow()}),
       17, 2, Cat({Bytes(17, 3), Bytes(16, 4), Bytes{5}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grp::Picture picture;
    ASSERT_EQ(grp::DecodePicture(c.grp, grp::kBlockLimit, picture), grp::Refusal::None);
    EXPECT_EQ(picture.dims.width, c.width);
    EXPECT_EQ(picture.dims.height, c.height);
    // The count must match before the range below is built from it.
    ASSERT_EQ(picture.pixel_count(), c.indices.size());
    EXPECT_EQ(Bytes(picture.indices.get(), picture.indices.get() + picture.pixel_count()),
              c.indices);
    EXPECT_TRUE(picture.end_mark);
    // Given the scanned size, the same rows without a second scan.
    grp::Picture scanned;
    // Decodes into a second Picture, so that rows left from the first decode cannot pass for its
    // result.
    ASSERT_EQ(grp::DecodeScannedPicture(c.grp, {c.width, c.height}, grp::kBlockLimit, scanned),
              grp::Refusal::None);
    EXPECT_EQ(Bytes(scanned.indices.get(), scanned.indices.get() + scanned.pixel_count()),
              c.indices);
  }
}

TEST(DecodePicture, RefusesByValue) {
  const Bytes wide = Cat({RunOf(1, 100), EndRow(), RunOf(1, 100), EndRow(), EndRow()});
  grp::Picture picture;
  // One terminator is not enough: a picture needs at least two.
  EXPECT_EQ(grp::DecodePicture(Cat({Literal(1), EndRow()}), grp::kBlockLimit, picture),
            grp::Refusal::NotGrp);
  // 100 pixels a row: a stride of 100, 200 bytes in all.
  EXPECT_EQ(grp::DecodePicture(wide, 199, picture), grp::Refusal::TooLarge);
  // A refusal leaves no pixels behind. The check after the next refusal is stronger, because by
  // then the same object has held a decoded picture, which must be gone.
  EXPECT_EQ(picture.indices, nullptr);
  EXPECT_EQ(grp::DecodePicture(wide, 200, picture), grp::Refusal::None);
  EXPECT_EQ(grp::DecodeScannedPicture(wide, {100, 2}, 199, picture), grp::Refusal::TooLarge);
  EXPECT_EQ(picture.indices, nullptr);
  // Cut short after a row, and a tail after the end mark: no end mark.
  for (const Bytes& cut : {Cat({Literal(1), EndRow(), Literal(2), EndRow()}),
                           Cat({Literal(1), EndRow(), EndRow(), Literal(3)})}) {
    // Both inputs are still accepted. Only end_mark tells them from a file that stops right at its
    // mark.
    ASSERT_EQ(grp::DecodePicture(cut, grp::kBlockLimit, picture), grp::Refusal::None);
    EXPECT_FALSE(picture.end_mark);
  }
}

TEST(OpenPicture, FindsThePaletteAndSaysWhatIsMissing) {
  const Bytes good = Cat({Literal(1), Literal(2), EndRow(), EndRow()});
  struct Case {
    const char* name;
    Bytes grp;
    const char* pal_name;  // nullptr: no palette file
    std::size_t pal_size;
    grp::Refusal expected;
  };
  const std::vector<Case> cases = {
      {"first form", good, "P.PAL", 256, grp::Refusal::None},
      {"second form", good, "PA.PAL", 300, grp::Refusal::None},
      {"no palette", good, nullptr, 0, grp::Refusal::NoPalette},
      {"palette one byte short", good, "P.PAL", 255, grp::Refusal::PaletteTooShort},
      {"not a picture, palette present", Cat({Literal(1), EndRow()}), "P.PAL", 256,
       grp::Refusal::NotGrp},
  };
  // In the last case the palette is good, so the refusal can only come from the picture bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Write("P.GRP", c.grp);
    if (c.pal_name) dir.Write(c.pal_name, Palette(c.pal_size));
    grp::Picture picture;
    EXPECT_EQ(grp::OpenPicture(path.c_str(), grp::kBlockLimit, picture), c.expected);
    if (c.expected == grp::Refusal::None) {
      EXPECT_EQ(picture.indices.get()[1], 2);
      // Entry 1 was written as the word 2. Entry 200 lies beyond the 128 words a palette file
      // supplies and must be black, also with the 300-byte file.
      EXPECT_EQ(picture.table[1], grp::ExpandPaletteWord(2));
      EXPECT_EQ(picture.table[200], grp::RgbQuad{});
    } else {
      // Holds for the palette refusals too: a picture that decodes well is not handed over without
      // its palette.
      EXPECT_EQ(picture.indices, nullptr);
    }
    // Each refusal must have a text that is not empty. None is compared with "x" instead, so an
    // empty text is allowed there.
    EXPECT_STRNE(grp::RefusalText(c.expected), c.expected == grp::Refusal::None ? "x" : "");
  }
}

TEST(OpenPicture, MissingPictureAndUnbuildableNames) {
  TempDir dir;
  grp::Picture picture;
  EXPECT_EQ(grp::OpenPicture(dir.File("none.GRP").c_str(), grp::kBlockLimit, picture),
            grp::Refusal::PictureDoesNotOpen);
  // A two-byte name has no palette name at all.
  const std::string cwd = std::filesystem::current_path().string();
  // The name has to be exactly two bytes, so the file is opened by a relative path from inside the
  // scratch directory.
  std::filesystem::current_path(dir.path());
  dir.Write("ab", Cat({Literal(1), EndRow(), EndRow()}));
  // The result is kept and checked only after the working directory is restored. The file itself
  // is a valid picture of one pixel, so what is refused is the name.
  const grp::Refusal r = grp::OpenPicture("ab", grp::kBlockLimit, picture);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(r, grp::Refusal::NoPaletteName);
}

}  // namespace
