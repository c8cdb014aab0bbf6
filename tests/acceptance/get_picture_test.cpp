// GetPicture: the two blocks it hands over, progress, stopping, and the
// state of the host's slots after every failure.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "grp_codec.h"
#include "grp_encoder.h"

namespace acceptance {
namespace {

struct Progress {
  std::vector<std::array<LONG_PTR, 3>> calls;
  int stop_at = -1;  // numerator at which to answer non-zero
};

int WINAPI Record(int num, int denom, LONG_PTR data) {
  auto* progress = reinterpret_cast<Progress*>(data);
  progress->calls.push_back({num, denom, data});
  return num == progress->stop_at ? 1 : 0;
}

HLOCAL const kUntouched = reinterpret_cast<HLOCAL>(0x7777);

class GetPictureTest : public testing::Test {
 protected:
  void SetUp() override {
    palette_ = PaletteFile();
    dir_.Write("EXAMPLE.PAL", palette_);
    path_ = dir_.Write("EXAMPLE.GRP", kDecodeExample);
  }
  void TearDown() override {
    for (HLOCAL h : {info_, bits_})
      if (h && h != kUntouched) HostFree(h);
    EXPECT_EQ(watch_.live_blocks(), 0) << "a block leaked";
    EXPECT_EQ(watch_.open_streams(), 0) << "a stream was left open";
  }

  int Call(Progress* progress = nullptr, UINT flag = 0, LONG_PTR len = 0) {
    return Call(path_, progress, flag, len);
  }
  int Call(const std::string& path, Progress* progress = nullptr, UINT flag = 0,
           LONG_PTR len = 0) {
    info_ = bits_ = kUntouched;
    return Plugin().GetPicture(path.c_str(), len, flag, &info_, &bits_,
                               progress ? Record : nullptr, reinterpret_cast<LONG_PTR>(progress));
  }
  // The slot rule on failure: each slot untouched or null, nothing live.
  void ExpectCleanFailure() {
    EXPECT_TRUE(info_ == kUntouched || info_ == nullptr);
    EXPECT_TRUE(bits_ == kUntouched || bits_ == nullptr);
    EXPECT_EQ(watch_.live_blocks(), 0);
    EXPECT_EQ(watch_.locked_blocks(), 0);
  }
  void ExpectHandedOver() {
    ASSERT_NE(info_, nullptr);
    ASSERT_NE(bits_, nullptr);
    ASSERT_NE(info_, kUntouched);
    ASSERT_NE(bits_, kUntouched);
    EXPECT_EQ(BlockLockCount(info_), 0);
    EXPECT_EQ(BlockLockCount(bits_), 0);
    EXPECT_EQ(watch_.live_blocks(), 2);
  }
  Bytes ExpectedInfoBlock(int width, int height) const {
    Bytes info(1068, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) info[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, static_cast<std::uint32_t>(width));
    put32(8, static_cast<std::uint32_t>(height));
    info[12] = 1;
    info[14] = 8;
    put32(20, static_cast<std::uint32_t>(grp::RowStride(width) * height));
    const auto table = *grp::PaletteFromBytes(palette_);
    std::memcpy(info.data() + 40, table.data(), 1024);
    return info;
  }

  ScratchDir dir_;
  Watch watch_;
  Bytes palette_;
  std::string path_;
  HLOCAL info_ = nullptr;
  HLOCAL bits_ = nullptr;
};

TEST_F(GetPictureTest, HandsOverTheWholeBitmap) {
  Progress progress;
  ASSERT_EQ(Call(&progress), StatusOk);
  ExpectHandedOver();
  EXPECT_EQ(BlockBytes(info_), ExpectedInfoBlock(5, 4));
  EXPECT_EQ(BlockBytes(bits_), kDecodeExampleBlock);
  const auto data = reinterpret_cast<LONG_PTR>(&progress);
  EXPECT_EQ(progress.calls, (std::vector<std::array<LONG_PTR, 3>>{
                                {0, 4, data}, {1, 4, data}, {2, 4, data}, {3, 4, data}, {4, 4, data}}));
  EXPECT_TRUE(watch_.message_boxes().empty());
}

TEST_F(GetPictureTest, FlagAndOffsetDoNotChangeThePicture) {
  for (const UINT flag : {2u, 4u, 6u}) {
    SCOPED_TRACE(flag);
    ASSERT_EQ(Call(nullptr, flag, 99), StatusOk);
    EXPECT_EQ(BlockBytes(bits_), kDecodeExampleBlock);
    HostFree(info_);
    HostFree(bits_);
    info_ = bits_ = nullptr;
  }
}

// Where the callback answers stop: the rows before it are decoded, nothing
// after it, and no closing call follows; a stop at the closing call itself
// changes nothing. Without a callback the decode runs to the end.
TEST_F(GetPictureTest, StopsWhereTheCallbackSays) {
  Bytes middle(32, 0);  // file rows 0 and 1, the block's bottom half
  std::copy(kDecodeExampleBlock.begin() + 16, kDecodeExampleBlock.end(), middle.begin() + 16);
  const struct {
    const char* name;
    bool callback;
    int stop_at;
    int status;
    std::size_t calls;
    Bytes bits;
  } cases[] = {
      {"no callback", false, -1, StatusOk, 0, kDecodeExampleBlock},
      {"at the first row", true, 0, StatusAborted, 1, Bytes(32, 0)},
      {"in the middle", true, 2, StatusAborted, 3, middle},
      {"at the closing call", true, 4, StatusOk, 5, kDecodeExampleBlock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Progress progress;
    progress.stop_at = c.stop_at;
    ASSERT_EQ(Call(c.callback ? &progress : nullptr), c.status);
    ExpectHandedOver();
    EXPECT_EQ(progress.calls.size(), c.calls);
    EXPECT_EQ(BlockBytes(info_), ExpectedInfoBlock(5, 4));
    EXPECT_EQ(BlockBytes(bits_), c.bits);
    HostFree(info_);
    HostFree(bits_);
    info_ = bits_ = nullptr;
  }
}

TEST_F(GetPictureTest, MissingOrShortPaletteFailsBeforeThePicture) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{255}, std::size_t{1}}) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    const std::string path = dir.Write("LONELY.GRP", kDecodeExample);
    if (size != 1) dir.Write("LONELY.PAL", PaletteFile(size));  // 1: no palette at all
    Watch watch;
    Progress progress;
    EXPECT_EQ(Call(path, &progress), StatusFileReadError);
    EXPECT_EQ(info_, kUntouched);
    EXPECT_EQ(bits_, kUntouched);
    EXPECT_TRUE(progress.calls.empty());
    if (watch.CanListOpens()) {
      for (const std::string& opened : watch.opened_paths()) EXPECT_NE(opened, path);
    }
    EXPECT_EQ(watch.open_streams(), 0);
  }
  info_ = bits_ = nullptr;
}

TEST_F(GetPictureTest, UnscannablePictureFails) {
  const std::string path = dir_.Write("BAD.GRP", {0x05, 0x83, 0xFF, 0x01, 0xFF, 0xFF});
  dir_.Write("BAD.PAL", palette_);
  EXPECT_EQ(Call(path), StatusFileReadError);
  EXPECT_EQ(info_, kUntouched);
  EXPECT_EQ(bits_, kUntouched);
  EXPECT_EQ(Call(dir_.File("NONE.GRP")), StatusFileReadError);
}

TEST_F(GetPictureTest, NullArgumentsFailUntouched) {
  EXPECT_EQ(Plugin().GetPicture(nullptr, 0, 0, &info_, &bits_, nullptr, 0), StatusFileReadError);
  HLOCAL slot = kUntouched;
  EXPECT_EQ(Plugin().GetPicture(path_.c_str(), 0, 0, nullptr, &slot, nullptr, 0),
            StatusFileReadError);
  EXPECT_EQ(slot, kUntouched);
  EXPECT_EQ(Plugin().GetPicture(path_.c_str(), 0, 0, &slot, nullptr, nullptr, 0),
            StatusFileReadError);
  EXPECT_EQ(slot, kUntouched);
  EXPECT_EQ(watch_.live_blocks(), 0);
  info_ = bits_ = nullptr;
}

// Each of the two LocalAllocs and the two LocalLocks failing: a memory
// error, and each slot either untouched or null, never a freed handle.
TEST_F(GetPictureTest, EveryBlockFailureKeepsTheSlotRule) {
  enum Fail { kAlloc, kLock };
  const struct {
    const char* name;
    Fail fail;
    long n;
    HLOCAL info, bits;
  } cases[] = {
      {"first LocalAlloc (info block)", kAlloc, 1, nullptr, kUntouched},
      {"second LocalAlloc (pixel block): the info block is freed", kAlloc, 2, nullptr, nullptr},
      {"first LocalLock (info block)", kLock, 1, nullptr, nullptr},
      {"second LocalLock (pixel block)", kLock, 2, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fail == kAlloc) {
      watch_.FailLocalAllocAt(c.n);
    } else {
      watch_.FailLocalLockAt(c.n);
    }
    EXPECT_EQ(Call(), StatusMemoryError);
    EXPECT_EQ(info_, c.info);
    EXPECT_EQ(bits_, c.bits);
    ExpectCleanFailure();
  }
}

TEST_F(GetPictureTest, FileBufferAllocationFails) {
  // The decode request's own malloc: the one file buffer, which the scan
  // reads into and the second read reuses. Failing it is a failed scan; a
  // second malloc, failed, changes nothing, as the unchanged file needs no
  // other buffer.
  const struct {
    long n;
    int status;
  } cases[] = {{1, StatusFileReadError}, {2, StatusOk}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    if (!watch_.FailMallocAt(c.n)) GTEST_SKIP() << "this host cannot fail malloc";
    EXPECT_EQ(Call(), c.status);
    if (c.status != StatusOk) {
      ExpectCleanFailure();
      continue;
    }
    ExpectHandedOver();
    HostFree(info_);
    HostFree(bits_);
    info_ = bits_ = nullptr;
  }
}

TEST_F(GetPictureTest, PictureVanishesBeforeTheSecondRead) {
  // Opens: the palette, the picture for the scan, the picture again.
  if (!watch_.DeleteBeforeOpenAt(3)) GTEST_SKIP() << "this host cannot intercept opens";
  Progress progress;
  EXPECT_EQ(Call(&progress), StatusFileReadError);
  EXPECT_EQ(info_, nullptr);
  EXPECT_EQ(bits_, nullptr);
  EXPECT_TRUE(progress.calls.empty());
  ExpectCleanFailure();
}

TEST_F(GetPictureTest, TooLargeForALocalBlockFailsBeforeAllocating) {
  // A first row of 65536 pixels (520 runs of 126 and one of 16) and 32768
  // rows, in about 33 KB: a valid picture whose block would need 2^31
  // bytes, one more than the largest local block.
  Bytes file;
  for (int i = 0; i < 520; ++i) file.insert(file.end(), {0x21, 0xFE});
  file.insert(file.end(), {0x21, 0x80 + 16});
  file.insert(file.end(), 32769, 0xFF);
  const std::string path = dir_.Write("HUGE.GRP", file);
  dir_.Write("HUGE.PAL", palette_);
  PictureInfo record;
  ASSERT_EQ(Plugin().GetPictureInfo(path.c_str(), 0, 0, &record), StatusOk);
  ASSERT_EQ(record.width, 65536);
  ASSERT_EQ(record.height, 32768);
  EXPECT_EQ(Call(path), StatusMemoryError);
  EXPECT_EQ(info_, kUntouched);
  EXPECT_EQ(bits_, kUntouched);
  ExpectCleanFailure();
}

TEST_F(GetPictureTest, LargePicture) {
  const int width = 4096, height = 4096;
  Bytes indices(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      indices[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>(((x / 37) ^ (y / 23)) % 255);
  dir_.Write("BIG.PAL", palette_);
  const std::string path = dir_.Write("BIG.GRP", grp::EncodeGrp(indices, width, height));
  Progress progress;
  ASSERT_EQ(Call(path, &progress), StatusOk);
  ExpectHandedOver();
  EXPECT_EQ(progress.calls.size(), static_cast<std::size_t>(height) + 1);
  const Bytes info = BlockBytes(info_);
  EXPECT_EQ(info, ExpectedInfoBlock(width, height));
  const Bytes bits = BlockBytes(bits_);
  ASSERT_EQ(bits.size(), indices.size());
  for (int y = 0; y < height; ++y)
    ASSERT_TRUE(std::equal(bits.begin() + static_cast<long>(height - 1 - y) * width,
                           bits.begin() + static_cast<long>(height - y) * width,
                           indices.begin() + static_cast<long>(y) * width))
        << "row " << y;
}

}  // namespace
}  // namespace acceptance
