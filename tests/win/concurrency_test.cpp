// Concurrency through the real DLL: 16 threads call all five entry points
// at once, all on the same picture and then each on a different one, and
// every answer must equal the one a single thread got for the same call;
// the progress callback must run on the calling thread with that call's own
// data word. A last run under the host's Monitor checks that, with every
// thread's calls counted together, no block stays allocated or locked and
// no stream stays open.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "grp_encoder.h"
#include "harness.h"
#include "plugin_host.h"

namespace {

using acceptance::Bytes;

// Must stay at or below 64, the most handles one WaitForMultipleObjects call accepts, because
// RunThreads waits for all of them at once.
constexpr int kThreads = 16;
constexpr int kRoundsPerThread = 50;

// What one round of calls returned. SetUp keeps one per path as the expected answer, and each
// worker compares its own against that.
struct Answers {
  std::string plugin_info[4];
  int supported = -1;
  int info_status = -1;
  PictureInfo info{};
  int refused_info_status = -1;
  int preview_status = 0;
  int picture_status = -1;
  Bytes header;
  Bytes pixels;
  std::vector<int> progress;
  int stopped_status = -1;
  Bytes stopped_pixels;

  // Progress numbers are compared as a whole sequence, so a skipped, repeated or reordered
  // callback counts as a mismatch even when the pixels agree.
  bool operator==(const Answers& o) const {
    for (int i = 0; i < 4; ++i)
      if (plugin_info[i] != o.plugin_info[i]) return false;
    return supported == o.supported && info_status == o.info_status &&
           std::memcmp(&info, &o.info, sizeof info) == 0 &&
           refused_info_status == o.refused_info_status &&
           preview_status == o.preview_status && picture_status == o.picture_status &&
           header == o.header && pixels == o.pixels && progress == o.progress &&
           stopped_status == o.stopped_status && stopped_pixels == o.stopped_pixels;
  }
};

struct ProgressContext {
  DWORD caller;
  int stop_at;
  std::vector<int> numerators;
  bool wrong_thread = false;
};

// The data word carries the address of the caller's ProgressContext, which lives on OneRound's
// stack for the length of the call. Returning 1 asks the plug-in to stop, 0 lets it go on.
int WINAPI Progress(int num, int, LONG_PTR data) {
  auto* context = reinterpret_cast<ProgressContext*>(data);
  if (GetCurrentThreadId() != context->caller) context->wrong_thread = true;
  context->numerators.push_back(num);
  return num == context->stop_at ? 1 : 0;
}

// Copies a handed-over block and frees it, as a host would (through the
// Monitor's account when one is watching).
Bytes TakeBlock(HLOCAL handle, host::Monitor* monitor) {
  // A null handle gives an empty result, so a call that hands over no block can still be compared.
  // The bytes are copied out before the block is freed.
  Bytes out;
  if (!handle) return out;
  const SIZE_T size = LocalSize(handle);
  const auto* p = static_cast<const std::uint8_t*>(LocalLock(handle));
  if (p && size > 0) out.assign(p, p + size);
  LocalUnlock(handle);
  if (monitor)
    monitor->HostFree(handle);
  else
    LocalFree(handle);
  return out;
}

// Every entry point once (GetPicture twice, GetPictureInfo twice).
Answers OneRound(const host::Plugin& plugin, const std::string& path, int height,
                 host::Monitor* monitor, bool& wrong_thread) {
  Answers a;
  for (int i = 0; i < 4; ++i) {
    char buf[64];
    const int n = plugin.GetPluginInfo(i, buf, sizeof buf);
    // A zero or negative result becomes an empty string; cast unchecked, a negative one would turn
    // into a huge length.
    a.plugin_info[i].assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  a.supported = plugin.IsSupported(path.c_str(), 0);
  // Clears the padding bytes too, since operator== compares this struct with memcmp.
  std::memset(&a.info, 0, sizeof a.info);
  a.info_status = plugin.GetPictureInfo(path.c_str(), 0, 0, &a.info);
  HLOCAL info = nullptr, bits = nullptr;
  a.preview_status = plugin.GetPreview(path.c_str(), 0, 0, &info, &bits, nullptr, 0);

  // No row is numbered -1, so this run is never asked to stop.
  ProgressContext full{GetCurrentThreadId(), -1, {}};
  a.picture_status = plugin.GetPicture(path.c_str(), 0, 0, &info, &bits, Progress,
                                       reinterpret_cast<LONG_PTR>(&full));
  a.header = TakeBlock(info, monitor);
  a.pixels = TakeBlock(bits, monitor);
  a.progress = full.numerators;

  // Stops halfway: a picture 23 rows high is stopped when the callback reports 11.
  ProgressContext stopping{GetCurrentThreadId(), height / 2, {}};
  // Cleared because TakeBlock has already freed the first call's blocks; a call that left the
  // handles untouched would otherwise have them freed twice.
  info = bits = nullptr;
  a.stopped_status = plugin.GetPicture(path.c_str(), 0, 0, &info, &bits, Progress,
                                       reinterpret_cast<LONG_PTR>(&stopping));
  // The header is not compared here, but its block still has to be freed.
  TakeBlock(info, monitor);
  a.stopped_pixels = TakeBlock(bits, monitor);
  wrong_thread = full.wrong_thread || stopping.wrong_thread;
  return a;
}
// Four GetPluginInfo calls, one each of IsSupported, GetPictureInfo and GetPreview, and two
// GetPicture calls make 9. Keep it in step with OneRound, as RunThreads checks the total.
constexpr long kCallsPerRound = 4 + 1 + 1 + 1 + 2;

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_.loaded());
    const std::int32_t sizes[][2] = {{37, 23}, {128, 64}, {5, 300}, {250, 9}};
    for (int p = 0; p < 4; ++p) {
      const std::int32_t w = sizes[p][0], h = sizes[p][1];
      Bytes pixels(static_cast<std::size_t>(w) * h);
      // Values stay within 0..250, and the factor p + 3 makes each picture differ. With p = 0 and
      // w = 37, pixel 37 is 111 + 1 = 112.
      for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i * (p + 3) + i / w) % 251);
      const std::string stem = "P" + std::to_string(p);
      paths_.push_back(dir_.Write(stem + ".GRP", grp::EncodeGrp(pixels, w, h)));
      heights_.push_back(h);
      Bytes palette(256);
      for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = static_cast<std::uint8_t>(i * 29 + p);
      dir_.Write(stem + ".PAL", palette);
    }
    // A row of three pixels followed by one of two: rows of unequal width, so the threads also
    // meet a malformed file.
    paths_.push_back(dir_.Write("BROKEN.GRP", {0x05, 0x83, 0xFF, 0x01, 0x02, 0xFF, 0xFF}));
    heights_.push_back(0);
    dir_.Write("BROKEN.PAL", Bytes(256, 0));
    paths_.push_back(dir_.File("MISSING.GRP"));
    heights_.push_back(0);

    // The expected answers are taken on this one thread before any worker starts. Workers only
    // read them afterwards, so they need no lock.
    for (std::size_t p = 0; p < paths_.size(); ++p) {
      bool wrong_thread = false;
      expected_.push_back(OneRound(plugin_, paths_[p], heights_[p], nullptr, wrong_thread));
    }
    // Without these two checks, a plug-in that failed every call would match its own failures and
    // pass.
    ASSERT_EQ(expected_[0].picture_status, StatusOk);
    ASSERT_EQ(expected_[0].stopped_status, StatusAborted);
  }

  struct Shared {
    Concurrency* test;
    HANDLE start;
    bool same_picture;
    host::Monitor* monitor;
    // Workers only count; RunThreads checks the totals once they have all finished.
    std::atomic<long> mismatches{0}, wrong_threads{0}, calls{0};
  };
  struct ThreadArg {
    Shared* shared;
    int index;
  };

  static DWORD WINAPI Worker(LPVOID param) {
    const auto* arg = static_cast<ThreadArg*>(param);
    Shared& s = *arg->shared;
    WaitForSingleObject(s.start, INFINITE);
    for (int round = 0; round < kRoundsPerThread; ++round) {
      // Six paths are shared out by thread and round: thread 7 begins at path 1 and moves on by
      // one each round. With 16 threads, some still share a path at the same moment.
      const std::size_t p =
          s.same_picture ? 0 : static_cast<std::size_t>(arg->index + round) % s.test->paths_.size();
      bool wrong_thread = false;
      const Answers got =
          OneRound(s.test->plugin_, s.test->paths_[p], s.test->heights_[p], s.monitor, wrong_thread);
      s.calls += kCallsPerRound;
      if (wrong_thread) ++s.wrong_threads;
      if (!(got == s.test->expected_[p])) ++s.mismatches;
    }
    return 0;
  }

  // Starts kThreads threads, releases them together, waits for them all.
  void RunThreads(bool same_picture, host::Monitor* monitor) {
    // A manual-reset event stays signalled, so one SetEvent releases every worker; an auto-reset
    // event would let only one through.
    Shared shared{this, CreateEventA(nullptr, TRUE, FALSE, nullptr), same_picture, monitor};
    ASSERT_NE(shared.start, nullptr);
    // Sized up front because each thread keeps a pointer to its element, which a growing vector
    // could move.
    std::vector<ThreadArg> args(kThreads);
    std::vector<HANDLE> threads;
    for (int t = 0; t < kThreads; ++t) {
      args[t] = ThreadArg{&shared, t};
      HANDLE thread = CreateThread(nullptr, 0, Worker, &args[t], 0, nullptr);
      ASSERT_NE(thread, nullptr);
      threads.push_back(thread);
    }
    SetEvent(shared.start);
    // The workers use shared and args on this stack frame, so it must not be left before they have
    // all ended.
    ASSERT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE,
                                     INFINITE),
              WAIT_OBJECT_0);
    for (HANDLE thread : threads) CloseHandle(thread);
    CloseHandle(shared.start);

    EXPECT_EQ(shared.mismatches.load(), 0);
    EXPECT_EQ(shared.wrong_threads.load(), 0) << "a progress callback ran on another thread";
    // 16 threads of 50 rounds with 9 calls each make 7200, which shows that no worker ended early.
    EXPECT_EQ(shared.calls.load(), long{kThreads} * kRoundsPerThread * kCallsPerRound);
    std::printf("[ calls    ] %ld entry-point calls from %d threads\n", shared.calls.load(),
                kThreads);
  }

  // Declared first and so destroyed last, after the scratch directory and the recorded answers.
  host::Plugin plugin_;
  acceptance::ScratchDir dir_;
  std::vector<std::string> paths_;
  std::vector<int> heights_;
  std::vector<Answers> expected_;
};

TEST_F(Concurrency, SixteenThreadsOnTheSamePicture) { RunThreads(true, nullptr); }

TEST_F(Concurrency, SixteenThreadsOnDifferentPictures) { RunThreads(false, nullptr); }

TEST_F(Concurrency, NothingLeftBehindWhenEveryThreadIsCounted) {
  // The counts are read after RunThreads has waited for every worker, so no call in progress can
  // still hold a block or a stream.
  host::Monitor monitor(plugin_);
  RunThreads(false, &monitor);
  EXPECT_EQ(monitor.live_blocks(), 0);
  EXPECT_EQ(monitor.locked_blocks(), 0);
  EXPECT_EQ(monitor.open_streams(), 0);
}

}  // namespace
