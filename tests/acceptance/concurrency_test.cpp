// Sixteen threads calling every entry point at once, on the same picture and
// on different ones: every answer must be the one a single thread gets, each
// progress callback must run on its caller's thread, every refusal must show
// its box, and nothing may be left allocated, locked or open afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "grp_codec.h"
#include "grp_encoder.h"

namespace acceptance {
namespace {

// Holds each arriving thread until all have arrived. A mutex and a
// condition variable rather than std::latch: under Wine, the MinGW build's
// latch (libstdc++'s atomic wait without futexes) was seen to leave
// threads waiting for good after all had arrived.
class StartLine {
 public:
  explicit StartLine(int threads) : waiting_(threads) {}

  void ArriveAndWait() {
    std::unique_lock lock(mutex_);
    if (--waiting_ == 0) {
      all_here_.notify_all();
      return;
    }
    all_here_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_here_;
  int waiting_;
};

constexpr int kThreads = 16;
constexpr int kRoundsPerThread = 60;

// Everything one round of calls on one picture answers.
struct Answers {
  std::string plugin_info[4];
  int supported = -1;
  int info_status = -1;
  PictureInfo info{};
  int refused_info_status = -1;
  int preview_status = 0;
  int picture_status = -1;
  Bytes header;  // the BITMAPINFO block
  Bytes pixels;
  std::vector<int> progress;  // numerators, in order
  int stopped_status = -1;    // with a callback that stops half-way
  Bytes stopped_pixels;
  int refused_picture_status = -1;

  bool operator==(const Answers& o) const {
    for (int i = 0; i < 4; ++i)
      if (plugin_info[i] != o.plugin_info[i]) return false;
    return supported == o.supported && info_status == o.info_status &&
           std::memcmp(&info, &o.info, sizeof info) == 0 &&
           refused_info_status == o.refused_info_status &&
           preview_status == o.preview_status && picture_status == o.picture_status &&
           header == o.header && pixels == o.pixels && progress == o.progress &&
           stopped_status == o.stopped_status && stopped_pixels == o.stopped_pixels &&
           refused_picture_status == o.refused_picture_status;
  }
};

struct ProgressContext {
  std::thread::id caller;
  int stop_at = -1;
  std::vector<int> numerators;
  bool wrong_thread = false;
};

int WINAPI Progress(int num, int, LONG_PTR data) {
  auto* context = reinterpret_cast<ProgressContext*>(data);
  if (std::this_thread::get_id() != context->caller) context->wrong_thread = true;
  context->numerators.push_back(num);
  return num == context->stop_at ? 1 : 0;
}

// Copies a handed-over block and frees it, as a host would.
Bytes TakeBlock(HLOCAL handle) {
  if (!handle) return {};
  Bytes out = BlockBytes(handle);
  HostFree(handle);
  return out;
}

// One round: every entry point once (GetPicture three times, GetPictureInfo
// twice), in a fixed order. `wrong_thread` is set when a callback ran on
// another thread than the caller's.
Answers OneRound(const std::string& path, int height, bool& wrong_thread) {
  const EntryPoints& plugin = Plugin();
  Answers a;
  for (int i = 0; i < 4; ++i) {
    char buf[64];
    const int n = plugin.GetPluginInfo(i, buf, sizeof buf);
    a.plugin_info[i].assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  a.supported = plugin.IsSupported(path.c_str(), 0);
  std::memset(&a.info, 0, sizeof a.info);
  a.info_status = plugin.GetPictureInfo(path.c_str(), 0, 0, &a.info);
  PictureInfo refused{};
  a.refused_info_status = plugin.GetPictureInfo(path.c_str(), 0, 1, &refused);

  HLOCAL info = nullptr, bits = nullptr;
  a.preview_status = plugin.GetPreview(path.c_str(), 0, 0, &info, &bits, nullptr, 0);

  ProgressContext full{std::this_thread::get_id(), -1, {}};
  a.picture_status = plugin.GetPicture(path.c_str(), 0, 0, &info, &bits, Progress,
                                       reinterpret_cast<LONG_PTR>(&full));
  a.header = TakeBlock(info);
  a.pixels = TakeBlock(bits);
  a.progress = full.numerators;

  ProgressContext stopping{std::this_thread::get_id(), height / 2, {}};
  info = bits = nullptr;
  a.stopped_status = plugin.GetPicture(path.c_str(), 0, 0, &info, &bits, Progress,
                                       reinterpret_cast<LONG_PTR>(&stopping));
  TakeBlock(info);
  a.stopped_pixels = TakeBlock(bits);

  info = bits = nullptr;
  a.refused_picture_status = plugin.GetPicture(path.c_str(), 0, 1, &info, &bits, nullptr, 0);
  wrong_thread = full.wrong_thread || stopping.wrong_thread;
  return a;
}
constexpr long kEntryPointCallsPerRound = 4 + 1 + 2 + 1 + 3;
constexpr long kRefusalsPerRound = 2;

class Concurrency : public testing::Test {
 protected:
  void SetUp() override {
    // Pictures of different sizes, one of them broken, each with its palette.
    const std::int32_t sizes[][2] = {{37, 23}, {128, 64}, {5, 300}, {250, 9}};
    for (int p = 0; p < 4; ++p) {
      const auto [w, h] = sizes[p];
      Bytes pixels(static_cast<std::size_t>(w) * h);
      for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i * (p + 3) + i / w) % 251);
      const std::string stem = "P" + std::to_string(p);
      paths_.push_back(dir_.Write(stem + ".GRP", grp::EncodeGrp(pixels, w, h)));
      heights_.push_back(h);
      grp::PaletteTable table{};
      for (int i = 0; i < 128; ++i)
        table[i] = grp::RgbQuad{static_cast<std::uint8_t>(i + p), static_cast<std::uint8_t>(i), 0, 0};
      dir_.Write(stem + ".PAL", grp::EncodePalette(table));
    }
    paths_.push_back(dir_.Write("BROKEN.GRP", {0x05, 0x83, 0xFF, 0x01, 0x02, 0xFF, 0xFF}));
    heights_.push_back(0);
    dir_.Write("BROKEN.PAL", Bytes(256, 0));
    paths_.push_back(dir_.File("MISSING.GRP"));
    heights_.push_back(0);

    Watch watch;  // the refusals' boxes are recorded, not shown
    for (std::size_t p = 0; p < paths_.size(); ++p) {
      bool wrong_thread = false;
      expected_.push_back(OneRound(paths_[p], heights_[p], wrong_thread));
    }
    ASSERT_EQ(expected_[0].picture_status, StatusOk);
    ASSERT_EQ(expected_[0].stopped_status, StatusAborted);
  }

  // Runs kThreads threads of kRoundsPerThread rounds each, thread t on the
  // picture `pick(t, round)` names, all released at once.
  template <typename Pick>
  void RunThreads(Pick pick) {
    Watch watch;
    StartLine start(kThreads);
    std::atomic<long> mismatches{0}, wrong_threads{0}, calls{0};
    std::mutex first_mismatch_mutex;
    std::string first_mismatch;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.ArriveAndWait();
        for (int round = 0; round < kRoundsPerThread; ++round) {
          const std::size_t p = pick(t, round);
          bool wrong_thread = false;
          const Answers got = OneRound(paths_[p], heights_[p], wrong_thread);
          calls += kEntryPointCallsPerRound;
          if (wrong_thread) ++wrong_threads;
          if (!(got == expected_[p]) && mismatches++ == 0) {
            const std::lock_guard lock(first_mismatch_mutex);
            first_mismatch = "thread " + std::to_string(t) + " round " + std::to_string(round) +
                             " picture " + paths_[p];
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(mismatches, 0) << "first: " << first_mismatch;
    EXPECT_EQ(wrong_threads, 0) << "a progress callback ran on another thread";
    EXPECT_EQ(calls, long{kThreads} * kRoundsPerThread * kEntryPointCallsPerRound);
    // Every refusal showed its message box; none was lost to a race.
    EXPECT_EQ(static_cast<long>(watch.message_boxes().size()),
              long{kThreads} * kRoundsPerThread * kRefusalsPerRound);
    EXPECT_EQ(watch.live_blocks(), 0);
    EXPECT_EQ(watch.locked_blocks(), 0);
    EXPECT_EQ(watch.open_streams(), 0);
    std::printf("[ calls    ] %ld entry-point calls from %d threads\n", calls.load(), kThreads);
  }

  ScratchDir dir_;
  std::vector<std::string> paths_;
  std::vector<int> heights_;
  std::vector<Answers> expected_;
};

TEST_F(Concurrency, SixteenThreadsOnTheSamePicture) {
  RunThreads([](int, int) { return std::size_t{0}; });
}

TEST_F(Concurrency, SixteenThreadsOnDifferentPictures) {
  RunThreads([this](int t, int round) { return static_cast<std::size_t>(t + round) % paths_.size(); });
}

}  // namespace
}  // namespace acceptance
