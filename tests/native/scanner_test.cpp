// The scanner over byte spans and over files.
#include <gtest/gtest.h>

#include <optional>

#include "grp_codec.h"
#include "grp_picture.h"
#include "test_support.h"

namespace {

using testing_support::Bytes;
using testing_support::TempDir;

struct ScanCase {
  const char* name;
  Bytes bytes;
  std::optional<grp::GrpDimensions> expected;  // nothing: the scan fails
};

// Returns an optional so that a table entry can hold either dimensions or std::nullopt.
std::optional<grp::GrpDimensions> Dims(int width, int height) {
  return grp::GrpDimensions{width, height};
}

// A value byte followed by 0x80 to 0xFE is a run of that byte minus 0x80 pixels; otherwise it is
// one pixel. 0xFF after a finished pixel or run ends a row. In the worked example 01 84 02 gives 4
// + 1 = 5 pixels. The height is the number of row ends less one: four give 3, and without the end
// mark three give 2. Later rows may be empty, but otherwise must match the first row's width, even
// a last row that is not counted.
const ScanCase kScanCases[] = {
    {"worked example", {0x01, 0x84, 0x02, 0xFF, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFF, 0x7F, 0x85, 0xFF, 0xFF}, Dims(5, 3)},
    {"worked example without end mark", {0x01, 0x84, 0x02, 0xFF, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFF, 0x7F, 0x85, 0xFF}, Dims(5, 2)},
    {"worked example with empty second row", {0x01, 0x84, 0x02, 0xFF, 0xFF, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFF, 0x7F, 0x85, 0xFF, 0xFF}, Dims(5, 4)},
    {"smallest picture", {0x05, 0xFF, 0xFF}, Dims(1, 1)},
    {"count byte after value byte", {0x01, 0x85, 0xFF, 0xFF}, Dims(5, 1)},
    {"longest runs", {0x05, 0xFE, 0xFF, 0x07, 0xFE, 0xFF, 0xFF}, Dims(126, 2)},
    {"run with high value byte", {0x90, 0x83, 0xFF, 0x90, 0x83, 0xFF, 0xFF}, Dims(3, 2)},
    {"zero-count run adds nothing", {0x05, 0x80, 0x01, 0x02, 0xFF, 0x01, 0x02, 0xFF, 0xFF}, Dims(2, 2)},
    {"empty row inside", {0x01, 0x02, 0xFF, 0xFF, 0x01, 0x02, 0xFF, 0xFF}, Dims(2, 3)},
    {"empty second row", {0x05, 0xFF, 0xFF, 0xFF}, Dims(1, 2)},
    {"row of zero-count runs is empty", {0x01, 0x02, 0xFF, 0x03, 0x80, 0x04, 0x80, 0xFF, 0xFF}, Dims(2, 2)},
    {"no end mark", {0x01, 0x02, 0xFF, 0x01, 0x02, 0xFF}, Dims(2, 1)},
    {"tail ignored", {0x01, 0x02, 0xFF, 0x01, 0x02, 0xFF, 0xFF, 0x05}, Dims(2, 2)},
    {"tail never compared", {0x01, 0x02, 0xFF, 0x01, 0x02, 0xFF, 0xFF, 0x07, 0x7F, 0x85}, Dims(2, 2)},
    {"tail ending in a value byte", {0x01, 0x02, 0xFF, 0xFF, 0x90}, Dims(2, 1)},
    {"high literal then terminator", {0xFE, 0xFF, 0xFE, 0xFF, 0xFF}, Dims(1, 2)},
    {"0x7F after value is a literal", {0x10, 0x7F, 0xFF, 0xFF}, Dims(2, 1)},
    {"0x80 after literal is a zero run", {0x10, 0x11, 0x80, 0xFF, 0xFF}, Dims(1, 1)},
    {"run then high literal", {0x01, 0x81, 0x90, 0xFF, 0xFF}, Dims(2, 1)},
    {"last row of wrong width before end mark", {0x01, 0x02, 0xFF, 0x01, 0xFF, 0xFF}, std::nullopt},
    {"second row narrower", {0x05, 0x83, 0xFF, 0x01, 0x02, 0xFF, 0xFF}, std::nullopt},
    {"second row wider", {0x05, 0x82, 0xFF, 0x01, 0x02, 0x03, 0xFF, 0xFF}, std::nullopt},
    {"final row wrong width without end mark", {0x05, 0x82, 0xFF, 0x01, 0xFF}, std::nullopt},
    {"first row empty", {0xFF, 0xFF}, std::nullopt},
    {"first row empty, second not", {0xFF, 0x01, 0xFF, 0xFF}, std::nullopt},
    {"first row only zero-count runs", {0x05, 0x80, 0xFF, 0xFF}, std::nullopt},
    {"exactly one terminator", {0x01, 0x02, 0xFF}, std::nullopt},
    {"one terminator and a tail", {0x01, 0x02, 0xFF, 0x01, 0x02}, std::nullopt},
    {"empty file", {}, std::nullopt},
    {"no terminator", {0x01, 0x02, 0x03}, std::nullopt},
    {"single 0xFF", {0xFF}, std::nullopt},
};

TEST(ScanGrpBytes, Cases) {
  for (const ScanCase& c : kScanCases) {
    SCOPED_TRACE(c.name);
    const auto got = grp::ScanGrpBytes(c.bytes);
    // Has to be an ASSERT: once both sides agree on having a value, c.expected can be dereferenced
    // below.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->width, c.expected->width);
      EXPECT_EQ(got->height, c.expected->height);
    }
  }
}

TEST(ScanGrpBytes, ReadsNothingPastTheSpan) {
  // The bytes after the span would make the last value byte a run; a scanner
  // that looked past the end would count 5 pixels instead of 1 in the tail
  // and, worse, read memory it was not given. Only the span counts.
  const Bytes backing = {0x01, 0x02, 0xFF, 0x01, 0x02, 0xFF, 0xFF, 0x07, 0x85};
  // The span stops at 0x07 and leaves out the 0x85 behind it. Its eight bytes hold three
  // terminators, which make two rows of two pixels.
  const auto got = grp::ScanGrpBytes(std::span(backing).first(8));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 2);
  EXPECT_EQ(got->height, 2);
}

TEST(ScanGrpBytes, WideRowsCountInSixtyFourBits) {
  // A first row of 2^24 + 126 pixels built from runs: the width is carried
  // exactly, and a second row one pixel short is refused.
  Bytes bytes;
  // 2^24 / 126 rounds down to 133152, and one more run gives 133153 runs or 16777278 pixels, 62
  // above 2^24. A 32-bit float could not hold every count in that range exactly.
  const int runs = (1 << 24) / 126 + 1;
  for (int i = 0; i < runs; ++i) bytes.insert(bytes.end(), {0x11, 0xFE});
  bytes.push_back(0xFF);
  // Length of the first row with its terminator, and so the offset at which the second row starts.
  const std::size_t row = bytes.size();
  bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + static_cast<long>(row));
  // Closes the picture with an end mark, without which the second row would not count towards the
  // height.
  bytes.push_back(0xFF);
  auto got = grp::ScanGrpBytes(bytes);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, runs * 126);
  EXPECT_EQ(got->height, 2);

  // Offset row holds the second row's first value byte and row + 1 its count. Going from 0xFE to
  // 0xFD turns 126 pixels into 125, so the widths differ by one in more than sixteen million.
  bytes[row + 1] = 0xFD;  // one pixel fewer in the second row
  EXPECT_FALSE(grp::ScanGrpBytes(bytes));
}

TEST(RowStride, RoundsUpToFour) {
  // The last pair also pins down that the largest width is itself a multiple of four, so rounding
  // cannot push a permitted width beyond it.
  const std::pair<int, int> cases[] = {{1, 4}, {3, 4}, {4, 4}, {5, 8}, {126, 128},
                                       {grp::kMaxWidth, grp::kMaxWidth}};
  for (const auto& [width, stride] : cases) EXPECT_EQ(grp::RowStride(width), stride) << width;
}

TEST(PixelBlockSize, RefusesWhatDoesNotFit) {
  // The size counts padded rows: a width of 5 takes 8 bytes, and four rows make 32.
  EXPECT_EQ(grp::PixelBlockSize({5, 4}, grp::kBlockLimit), 32u);
  // The tallest block of this width that fits: 4 * 0x1FFFFFFF is 0x7FFFFFFC. One more row, as in
  // the next check, gives 0x80000000 and is refused.
  EXPECT_EQ(grp::PixelBlockSize({4, 0x1FFFFFFF}, grp::kBlockLimit), 0x7FFFFFFCu);
  EXPECT_FALSE(grp::PixelBlockSize({4, 0x20000000}, grp::kBlockLimit));
  EXPECT_FALSE(grp::PixelBlockSize({grp::kMaxWidth, 2}, grp::kBlockLimit));
  // A picture without columns or rows gets no size at all, rather than a size of 0.
  EXPECT_FALSE(grp::PixelBlockSize({0, 2}, grp::kBlockLimit));
  EXPECT_FALSE(grp::PixelBlockSize({2, 0}, grp::kBlockLimit));
}

TEST(ScanGrpFile, ReadsTheFileWholeAndClosesIt) {
  TempDir dir;
  const std::string good = dir.Write("good.grp", {0x01, 0x84, 0x02, 0xFF, 0x03, 0x04, 0x05, 0x06,
                                                  0x07, 0xFF, 0x7F, 0x85, 0xFF, 0xFF});
  const std::string bad = dir.Write("bad.grp", {0xFF});
  const std::string empty = dir.Write("empty.grp", {});
  // Counted after the files are written, so that only what the scans leave open can change the
  // number.
  const long before = testing_support::OpenDescriptors();

  const auto got = testing_support::ScanGrpFile(good.c_str());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 5);
  EXPECT_EQ(got->height, 3);
  EXPECT_FALSE(testing_support::ScanGrpFile(bad.c_str()));
  EXPECT_FALSE(testing_support::ScanGrpFile(empty.c_str()));
  EXPECT_FALSE(testing_support::ScanGrpFile(dir.File("missing.grp").c_str()));
  EXPECT_FALSE(testing_support::ScanGrpFile(dir.path().string().c_str()));  // a directory is no picture
  // One comparison at the end covers the successful scan and the four failing ones, so a
  // descriptor leaked on any of these paths shows.
  EXPECT_EQ(testing_support::OpenDescriptors(), before);
}

TEST(ReadWholeFile, ReportsEachCause) {
  TempDir dir;
  // The same object serves all the calls, which also tests that a later read replaces what an
  // earlier one left.
  grp::WholeFile out;
  EXPECT_EQ(grp::ReadWholeFile(dir.File("missing").c_str(), out), grp::ReadStatus::OpenFailed);
  EXPECT_EQ(out.data, nullptr);

  const std::string empty = dir.Write("empty", {});
  ASSERT_EQ(grp::ReadWholeFile(empty.c_str(), out), grp::ReadStatus::Ok);
  EXPECT_EQ(out.size, 0u);
  // An empty file still yields a non-null pointer, so null data means a failed read and not a size
  // of 0.
  EXPECT_NE(out.data, nullptr);

  const std::string three = dir.Write("three", {1, 2, 3});
  ASSERT_EQ(grp::ReadWholeFile(three.c_str(), out), grp::ReadStatus::Ok);
  EXPECT_EQ(Bytes(out.span().begin(), out.span().end()), (Bytes{1, 2, 3}));

  // A directory opens on Linux but reads nothing: a short read or a size
  // failure, never success.
  const auto status = grp::ReadWholeFile(dir.path().string().c_str(), out);
  EXPECT_NE(status, grp::ReadStatus::Ok);
  // The object held three bytes from the read before, and a failed read must not leave them there
  // to be taken for the new contents.
  EXPECT_EQ(out.data, nullptr);
}

}  // namespace
