// Hostile sizes: a single row of more than 2^24 pixels, widths at the edge
// of what a local block can hold, a million rows, a palette that is a
// directory or a FIFO, and paths of 258, 259 and 260 bytes around the
// 260-byte name buffer. Each gets a clear status, no crash, no stray block
// or stream, and no allocation beyond what the picture needs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "grp_codec.h"
#include "grp_encoder.h"
#include "native/windows_standin.h"
#include "test_support.h"
#include "zedevgrp_plugin.h"

namespace {

using testing_support::Bytes;

// A first row of `width` pixels of value 0x21 in runs of 126, its
// terminator, `height - 1` empty rows and the end mark: a picture `width`
// wide and `height` high.
Bytes WideRow(std::uint64_t width, std::size_t height) {
  const std::uint64_t runs = (width + 125) / 126;
  Bytes bytes(static_cast<std::size_t>(2 * runs) + height + 1, 0xFF);
  std::uint8_t* p = bytes.data();
  for (std::uint64_t i = 0; i + 1 < runs; ++i, p += 2) {
    p[0] = 0x21;
    p[1] = 0x80 + 126;
  }
  if (runs > 0) {
    p[0] = 0x21;
    p[1] = static_cast<std::uint8_t>(0x80 + (width - 126 * (runs - 1)));
  }
  return bytes;
}

grp::PaletteTable GreyPalette() {
  grp::PaletteTable table{};
  for (int i = 0; i < 128; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 2);
    table[i] = grp::RgbQuad{v, v, v, 0};
  }
  return table;
}

struct Handover {
  int status;
  HLOCAL info = nullptr;
  HLOCAL bits = nullptr;
};

class HostileSizes : public ::testing::Test {
 public:
  void SetUp() override {
    standin::Reset();
    descriptors_ = testing_support::OpenDescriptors();
  }
  void TearDown() override {
    EXPECT_EQ(testing_support::OpenDescriptors(), descriptors_) << "a stream is still open";
    standin::Reset();
  }

  // GetPicture, then the checks every result shares: nothing locked, and a
  // live block exactly where a handle was handed over.
  Handover Request(const std::string& path, ProgressCallback progress = nullptr,
                   LONG_PTR data = 0) {
    Handover h{0};
    h.status = GetPicture(path.c_str(), 0, 0, &h.info, &h.bits, progress, data);
    const standin::LocalStats stats = standin::Stats();
    EXPECT_EQ(stats.locked_blocks, 0);
    EXPECT_EQ(stats.bad_handles, 0);
    EXPECT_EQ(stats.live_blocks, (h.info != nullptr) + (h.bits != nullptr));
    return h;
  }
  void HostFrees(const Handover& h) {
    if (h.info) LocalFree(h.info);
    if (h.bits) LocalFree(h.bits);
    EXPECT_EQ(standin::Stats().live_blocks, 0);
  }

  testing_support::TempDir dir_;
  long descriptors_ = 0;
};

TEST_F(HostileSizes, SingleRowOfMoreThan2To24Pixels) {
  constexpr std::uint64_t kWidth = (1u << 24) + 3;
  const std::string path = dir_.Write("wide.GRP", WideRow(kWidth, 1));
  dir_.Write("wide.PAL", grp::EncodePalette(GreyPalette()));

  PictureInfo info{};
  ASSERT_EQ(GetPictureInfo(path.c_str(), 0, 0, &info), StatusOk);
  EXPECT_EQ(info.width, static_cast<std::int32_t>(kWidth));
  EXPECT_EQ(info.height, 1);

  const Handover h = Request(path);
  ASSERT_EQ(h.status, StatusOk);
  // Exactly one row of RowStride bytes: what the picture needs, no more.
  EXPECT_EQ(standin::BlockSize(h.bits), static_cast<long>(grp::RowStride(kWidth)));
  EXPECT_EQ(standin::Stats().allocs, 2);
  const auto* pixels = static_cast<const std::uint8_t*>(LocalLock(h.bits));
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels[0], 0x21);
  EXPECT_EQ(pixels[kWidth - 1], 0x21);
  EXPECT_EQ(pixels[kWidth], 0);  // padding
  LocalUnlock(h.bits);
  HostFrees(h);
}

// Widths around the largest the scanner accepts (0x7FFFFFFC, whose
// RowStride still fits 32 bits) and around 2^32, where a 32-bit count would
// wrap: bytes only, 34 to 69 MB each.
TEST_F(HostileSizes, WidthsAtTheEdgeOfThirtyTwoBits) {
  const struct {
    const char* name;
    std::uint64_t width;
    bool accepted;
  } cases[] = {
      {"largest width", static_cast<std::uint64_t>(grp::kMaxWidth), true},
      {"one past the largest width", static_cast<std::uint64_t>(grp::kMaxWidth) + 1, false},
      {"2^32 + 1, wrapping to 1 in 32 bits", (std::uint64_t{1} << 32) + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = WideRow(c.width, 1);
    for (const bool plain : {false, true}) {
      const auto dims = plain ? grp::plain::ScanGrpBytes(bytes) : grp::ScanGrpBytes(bytes);
      ASSERT_EQ(dims.has_value(), c.accepted);
      if (dims) {
        EXPECT_EQ(static_cast<std::uint64_t>(dims->width), c.width);
      }
    }
  }
}

// The widest picture the scanner accepts, two rows high: GetPictureInfo
// answers it (its block, too large for a local block, is the acceptance
// tests' GetPictureTest.TooLargeForALocalBlockFailsBeforeAllocating).
TEST_F(HostileSizes, TheWidestPictureIsAnswered) {
  const std::string path = dir_.Write("edge.GRP", WideRow(grp::kMaxWidth, 2));
  PictureInfo info{};
  ASSERT_EQ(GetPictureInfo(path.c_str(), 0, 0, &info), StatusOk);
  EXPECT_EQ(info.width, grp::kMaxWidth);
  EXPECT_EQ(info.height, 2);
}

struct RowCounter {
  long calls = 0;
  int last_num = -1;
  int denom = 0;
};

int WINAPI CountRows(int num, int denom, LONG_PTR data) {
  auto* counter = reinterpret_cast<RowCounter*>(data);
  ++counter->calls;
  counter->last_num = num;
  counter->denom = denom;
  return 0;
}

TEST_F(HostileSizes, AMillionRows) {
  constexpr int kHeight = 1000000;
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      // Every row one literal pixel.
      {"a million one-pixel rows",
       [] {
         Bytes b;
         for (int i = 0; i < kHeight; ++i) b.insert(b.end(), {static_cast<std::uint8_t>(i % 127), 0xFF});
         b.push_back(0xFF);
         return b;
       }()},
      // One pixel, then rows that are all empty.
      {"a million rows, all but the first empty", WideRow(1, kHeight)},
  };
  dir_.Write("tall.PAL", grp::EncodePalette(GreyPalette()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    const std::string path = dir_.Write("tall.GRP", c.bytes);
    PictureInfo info{};
    ASSERT_EQ(GetPictureInfo(path.c_str(), 0, 0, &info), StatusOk);
    EXPECT_EQ(info.width, 1);
    EXPECT_EQ(info.height, kHeight);

    RowCounter counter;
    const Handover h = Request(path, CountRows, reinterpret_cast<LONG_PTR>(&counter));
    ASSERT_EQ(h.status, StatusOk);
    EXPECT_EQ(counter.calls, kHeight + 1);
    EXPECT_EQ(counter.last_num, kHeight);
    EXPECT_EQ(counter.denom, kHeight);
    EXPECT_EQ(standin::BlockSize(h.bits), 4L * kHeight);
    const auto* pixels = static_cast<const std::uint8_t*>(LocalLock(h.bits));
    ASSERT_NE(pixels, nullptr);
    // The file's first row is the block's last.
    EXPECT_EQ(pixels[4L * (kHeight - 1)], c.bytes[0]);
    LocalUnlock(h.bits);
    HostFrees(h);
  }
}

// A directory where the palette should be. Only regular files open as
// palettes, so the directory is passed over like a missing first form: alone
// it leaves no palette, with dA.PAL beside it that one colours the picture.
// (A plain fopen would open the directory and fail its read, and never try
// dA.PAL.)
TEST_F(HostileSizes, PaletteThatIsADirectory) {
  const std::string path = dir_.Write("d.GRP", {0x05, 0xFF, 0xFF});
  ASSERT_EQ(mkdir(dir_.File("d.PAL").c_str(), 0755), 0);
  for (const bool second_form_too : {false, true}) {
    SCOPED_TRACE(second_form_too ? "with dA.PAL beside it" : "alone");
    standin::Reset();
    if (second_form_too) dir_.Write("dA.PAL", grp::EncodePalette(GreyPalette()));
    const Handover h = Request(path);
    EXPECT_EQ(h.status, second_form_too ? StatusOk : StatusFileReadError);
    if (h.status == StatusOk) {
      const auto* info = static_cast<const std::uint8_t*>(LocalLock(h.info));
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info[40 + 4 * 64], 132);  // the grey of dA.PAL
      LocalUnlock(h.info);
    } else {
      EXPECT_EQ(standin::Stats().allocs, 0);
    }
    HostFrees(h);
    EXPECT_EQ(IsSupported(path.c_str(), 0), second_form_too ? 1 : 0);
    PictureInfo info{};
    EXPECT_EQ(GetPictureInfo(path.c_str(), 0, 0, &info), StatusOk);  // looks for no palette
  }
}

// Feeds a FIFO from a thread for as long as the test wants: each time a
// reader opens it, `contents` is written and the writing end closed; a
// reader that waits for a writer is thus never left hanging. It opens
// without blocking, so that it never hangs when nobody reads.
class FifoFeeder {
 public:
  FifoFeeder(std::string path, Bytes contents)
      : path_(std::move(path)), contents_(std::move(contents)), thread_([this] { Feed(); }) {}
  ~FifoFeeder() {
    stop_ = true;
    thread_.join();
  }
  // Whether a reader ever had the FIFO open (set before anything is sent).
  bool connected() const { return connected_; }

 private:
  void Feed() {
    while (!stop_) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) {  // ENXIO: no reader yet
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      connected_ = true;
      std::size_t done = 0;
      while (done < contents_.size()) {
        const ssize_t n = ::write(fd, contents_.data() + done, contents_.size() - done);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
          break;  // the reader has gone
        }
      }
      ::close(fd);
      // Let the reader see the end of the file before the next round.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string path_;
  Bytes contents_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::thread thread_;
};

// A FIFO where the palette should be. Only regular files open as palettes,
// so the FIFO is passed over without waiting for a writer: the writer, there
// all along and sending a white palette, never sees a reader, and fA.PAL
// colours the picture when it lies beside it. (A plain fopen would wait for
// the writer and take its palette.)
TEST_F(HostileSizes, PaletteThatIsAFifo) {
  signal(SIGPIPE, SIG_IGN);  // a reader that closes early must not end the test
  const std::string path = dir_.Write("f.GRP", {0x05, 0xFF, 0xFF});
  const std::string fifo = dir_.File("f.PAL");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  grp::PaletteTable white{};
  for (int i = 0; i < 128; ++i) white[i] = grp::RgbQuad{255, 255, 255, 0};
  for (const bool second_form_too : {false, true}) {
    SCOPED_TRACE(second_form_too ? "with fA.PAL beside it" : "alone");
    standin::Reset();
    if (second_form_too) dir_.Write("fA.PAL", grp::EncodePalette(GreyPalette()));
    const FifoFeeder feeder(fifo, grp::EncodePalette(white));
    const Handover h = Request(path);
    EXPECT_EQ(h.status, second_form_too ? StatusOk : StatusFileReadError);
    if (h.status == StatusOk) {
      const auto* info = static_cast<const std::uint8_t*>(LocalLock(h.info));
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info[40 + 4 * 64], 132);  // the grey of fA.PAL
      LocalUnlock(h.info);
    }
    HostFrees(h);
    EXPECT_EQ(IsSupported(path.c_str(), 0), second_form_too ? 1 : 0);
    EXPECT_FALSE(feeder.connected());
  }
}

// A path of exactly `length` bytes ending in `name_end` (".GRP", ".PAL",
// "A.PAL"), made of nested directories under `base` so that no component is
// longer than a file name may be. Directories are created; the file is not.
std::string PathOfLength(const std::string& base, std::size_t length, const std::string& stem_end) {
  std::string path = base;
  while (length - path.size() > 200) {
    path += "/" + std::string(150, 'd');
    mkdir(path.c_str(), 0755);
  }
  const std::size_t stem = length - path.size() - 1 - stem_end.size();
  return path + "/" + std::string(stem, 'n') + stem_end;
}

TEST_F(HostileSizes, PathsAroundTheNameBuffer) {
  const std::string base = dir_.path().string();
  ASSERT_LT(base.size(), 200u) << "temporary directory path too long for this test";
  const Bytes picture = {0x05, 0xFF, 0xFF};
  const Bytes palette = grp::EncodePalette(GreyPalette());
  const struct {
    const char* name;
    std::size_t length;
    bool first_form, second_form;  // which palette files lie beside the picture
    int status;
    int supported;
  } cases[] = {
      {"258 bytes, second form only (259 bytes)", 258, false, true, StatusOk, 1},
      {"259 bytes, first form (259 bytes)", 259, true, false, StatusOk, 1},
      {"259 bytes, second form only (260 bytes, cannot be built)", 259, false, true,
       StatusFileReadError, 0},
      {"260 bytes, first form (260 bytes, cannot be built)", 260, true, true, StatusFileReadError,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    const std::string sub = base + "/" + std::to_string(c.length) + (c.first_form ? "f" : "s");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const std::string path = PathOfLength(sub, c.length, ".GRP");
    ASSERT_EQ(path.size(), c.length);
    const std::string stem = path.substr(0, path.size() - 4);
    auto write = [](const std::string& p, const Bytes& b) {
      std::FILE* f = std::fopen(p.c_str(), "wb");
      ASSERT_NE(f, nullptr) << p;
      std::fwrite(b.data(), 1, b.size(), f);
      std::fclose(f);
    };
    write(path, picture);
    if (c.first_form) write(stem + ".PAL", palette);
    if (c.second_form) write(stem + "A.PAL", palette);

    PictureInfo info{};
    EXPECT_EQ(GetPictureInfo(path.c_str(), 0, 0, &info), StatusOk);
    EXPECT_EQ(IsSupported(path.c_str(), 0), c.supported);
    const Handover h = Request(path);
    EXPECT_EQ(h.status, c.status);
    if (c.status != StatusOk) {
      EXPECT_EQ(h.info, nullptr);  // untouched: they started null
      EXPECT_EQ(standin::Stats().allocs, 0);
    }
    HostFrees(h);
  }
}

}  // namespace
