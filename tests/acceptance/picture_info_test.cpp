// GetPictureInfo: the host's record, filled from a scan of the file.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"

namespace acceptance {
namespace {

// Poisons the record with 0xA5 before each test so that a byte the plug-in writes shows up
// afterwards. dir_ is declared before watch_, so the directory exists when the watch takes its
// baseline and outlives it on the way out.
class PictureInfoTest : public testing::Test {
 protected:
  PictureInfoTest() { std::memset(record_, 0xA5, sizeof record_); }
  PictureInfo* record() { return reinterpret_cast<PictureInfo*>(record_); }
  // Compares raw bytes rather than fields, so a write into padding counts as a change too.
  bool Untouched() const {
    for (const unsigned char b : record_)
      if (b != 0xA5) return false;
    return true;
  }

  ScratchDir dir_;
  Watch watch_;
  // A plain byte array has no alignment of its own; alignas(8) lets record() view it as a
  // PictureInfo, whose hInfo is a pointer.
  alignas(8) unsigned char record_[sizeof(PictureInfo)];
};

TEST_F(PictureInfoTest, FillsTheWholeRecord) {
  const std::string path = dir_.Write("SCENE.GRP", kInfoExample);
  // Each of these flags has bit 0 clear, which selects input from a file; the odd values are
  // refused in the MemoryInput test. A len of 1234 must give the same answer as 0.
  for (const UINT flag : {0u, 2u, 4u, 6u, 0x100u}) {
    for (const LONG_PTR len : {LONG_PTR{0}, LONG_PTR{1234}}) {
      SCOPED_TRACE(testing::Message() << "flag " << flag << " len " << len);
      // Poisoned again for each combination, or a field left unwritten would pass on the values of
      // the round before.
      std::memset(record_, 0xA5, sizeof record_);
      ASSERT_EQ(Plugin().GetPictureInfo(path.c_str(), len, flag, record()), StatusOk);
      // Every field, and on the packed 32-bit layout nothing between them.
      EXPECT_EQ(record()->left, 0);
      EXPECT_EQ(record()->top, 0);
      EXPECT_EQ(record()->width, 5);
      EXPECT_EQ(record()->height, 3);
      EXPECT_EQ(record()->x_density, 0);
      EXPECT_EQ(record()->y_density, 0);
      EXPECT_EQ(record()->colorDepth, 8);
      EXPECT_EQ(record()->hInfo, nullptr);
      // With 4-byte pointers and no padding, hInfo is the last member: 22 + 4 = 26 bytes. In the
      // other layouts alignment moves it from 22 up to 24.
      EXPECT_EQ(offsetof(PictureInfo, hInfo), sizeof(void*) == 4 && sizeof(PictureInfo) == 26 ? 22u : 24u);
    }
  }
  EXPECT_TRUE(watch_.message_boxes().empty());
  EXPECT_EQ(watch_.open_streams(), 0);
}

TEST_F(PictureInfoTest, AnswersWithoutPaletteOrEndMark) {
  // Neither the palette nor the last two bytes matter here: a picture with a
  // tail and no palette beside it still gets its size.
  Bytes with_tail = kInfoExample;
  with_tail.push_back(0x05);
  const std::string path = dir_.Write("tail.grp", with_tail);
  ASSERT_EQ(Plugin().GetPictureInfo(path.c_str(), 0, 0, record()), StatusOk);
  EXPECT_EQ(record()->width, 5);
  EXPECT_EQ(record()->height, 3);
}

TEST_F(PictureInfoTest, FailuresLeaveTheRecordAlone) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: not written
    Bytes bytes;
  };
  // In the ragged case 05 83 makes a first row of three pixels and 01 02 a second row of two, so
  // the widths disagree. FF FF has no pixels in its first row and fails here, although IsSupported
  // accepts those same two bytes.
  const Case cases[] = {
      {"single terminator", "one.grp", {0xFF}},
      {"empty file", "empty.grp", {}},
      {"first row empty", "ff.grp", {0xFF, 0xFF}},
      {"ragged rows", "ragged.grp", {0x05, 0x83, 0xFF, 0x01, 0x02, 0xFF, 0xFF}},
      {"missing file", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.file ? dir_.Write(c.file, c.bytes) : dir_.File("missing.grp");
    EXPECT_EQ(Plugin().GetPictureInfo(path.c_str(), 0, 0, record()), StatusFileReadError);
    EXPECT_TRUE(Untouched());
  }
  EXPECT_EQ(Plugin().GetPictureInfo(nullptr, 0, 0, record()), StatusFileReadError);
  EXPECT_TRUE(Untouched());
  const std::string good = dir_.Write("good.grp", kInfoExample);
  // The file is good here, so the null record alone must bring the error.
  EXPECT_EQ(Plugin().GetPictureInfo(good.c_str(), 0, 0, nullptr), StatusFileReadError);
  EXPECT_EQ(watch_.open_streams(), 0);
}

}  // namespace
}  // namespace acceptance
