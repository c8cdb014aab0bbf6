// Every import the real DLL calls, failed one at a time: whatever fails,
// each host slot ends untouched or null, no block stays allocated or
// locked, and no stream stays open. Also files that change size while the
// plug-in reads them.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "plugin_host.h"

namespace {

using acceptance::Bytes;

HLOCAL const kSentinel = reinterpret_cast<HLOCAL>(0x5151);

int WINAPI KeepGoing(int, int, LONG_PTR) { return 0; }

class FaultInjection : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_.loaded());
    dir_.Write("EXAMPLE.PAL", acceptance::PaletteFile());
    path_ = dir_.Write("EXAMPLE.GRP", acceptance::kDecodeExample);
  }

  int GetPicture(HLOCAL& info, HLOCAL& bits) {
    info = bits = kSentinel;
    return plugin_.GetPicture(path_.c_str(), 0, 0, &info, &bits, KeepGoing, 0);
  }

  // After a call: either a complete picture (freed here), or a clean failure.
  void ExpectCleanOutcome(host::Monitor& monitor, int status, HLOCAL info, HLOCAL bits) {
    if (status == StatusOk) {
      ASSERT_NE(info, kSentinel);
      ASSERT_NE(bits, kSentinel);
      ASSERT_NE(info, nullptr);
      ASSERT_NE(bits, nullptr);
      EXPECT_EQ(LocalFlags(info) & LMEM_LOCKCOUNT, 0u);
      EXPECT_EQ(LocalFlags(bits) & LMEM_LOCKCOUNT, 0u);
      const auto* pixels = static_cast<const std::uint8_t*>(LocalLock(bits));
      EXPECT_EQ(Bytes(pixels, pixels + 32), acceptance::kDecodeExampleBlock);
      LocalUnlock(bits);
      monitor.HostFree(info);
      monitor.HostFree(bits);
    } else {
      EXPECT_TRUE(status == StatusMemoryError || status == StatusFileReadError) << status;
      EXPECT_TRUE(info == kSentinel || info == nullptr);
      EXPECT_TRUE(bits == kSentinel || bits == nullptr);
    }
    EXPECT_EQ(monitor.live_blocks(), 0);
    EXPECT_EQ(monitor.locked_blocks(), 0);
    EXPECT_EQ(monitor.open_streams(), 0);
  }

  host::Plugin plugin_;
  acceptance::ScratchDir dir_;
  std::string path_;
};

TEST_F(FaultInjection, EveryCallOfGetPicture) {
  long clean_calls[host::Monitor::kCallKinds];
  {
    host::Monitor monitor(plugin_);
    HLOCAL info, bits;
    ASSERT_EQ(GetPicture(info, bits), StatusOk);
    for (int k = 0; k < host::Monitor::kCallKinds; ++k)
      clean_calls[k] = monitor.calls(static_cast<host::Monitor::Call>(k));
    monitor.HostFree(info);
    monitor.HostFree(bits);
  }
  EXPECT_EQ(clean_calls[host::Monitor::kLocalAlloc], 2);
  EXPECT_EQ(clean_calls[host::Monitor::kMalloc], 1);  // one file buffer for both reads
  EXPECT_EQ(clean_calls[host::Monitor::kLocalLock], 2);
  EXPECT_GE(clean_calls[host::Monitor::kFopen], 3);  // palette, scan, decode

  for (int k = 0; k < host::Monitor::kCallKinds; ++k) {
    const auto kind = static_cast<host::Monitor::Call>(k);
    for (long n = 1; n <= clean_calls[k]; ++n) {
      SCOPED_TRACE(testing::Message() << host::Monitor::Name(kind) << " #" << n);
      host::Monitor monitor(plugin_);
      monitor.FailAt(kind, n);
      HLOCAL info, bits;
      const int status = GetPicture(info, bits);
      // Every one of these calls matters: none can fail unnoticed.
      EXPECT_NE(status, StatusOk);
      ExpectCleanOutcome(monitor, status, info, bits);
    }
  }
}

TEST_F(FaultInjection, EveryCallOfTheQueries) {
  for (int k = 0; k < host::Monitor::kCallKinds; ++k) {
    const auto kind = static_cast<host::Monitor::Call>(k);
    for (long n = 1; n <= 4; ++n) {
      SCOPED_TRACE(testing::Message() << host::Monitor::Name(kind) << " #" << n);
      host::Monitor monitor(plugin_);
      monitor.FailAt(kind, n);
      unsigned char record[sizeof(PictureInfo)];
      std::memset(record, 0xA5, sizeof record);
      const int info = plugin_.GetPictureInfo(path_.c_str(), 0, 0,
                                              reinterpret_cast<PictureInfo*>(record));
      EXPECT_TRUE(info == StatusOk || info == StatusFileReadError) << info;
      if (info != StatusOk)
        for (const unsigned char b : record) ASSERT_EQ(b, 0xA5);
      monitor.FailAt(kind, n);
      const int supported = plugin_.IsSupported(path_.c_str(), 0);
      EXPECT_TRUE(supported == 0 || supported == 1);
      EXPECT_EQ(monitor.open_streams(), 0);
      EXPECT_EQ(monitor.live_blocks(), 0);
    }
  }
}

TEST_F(FaultInjection, FileChangesSizeWhileBeingRead) {
  // The plug-in's fseek calls: scan (to the end, back to the start), then
  // the second read (the same two). The file is cut or extended just before
  // one of them, through another handle, as a concurrent writer would.
  const long size = static_cast<long>(acceptance::kDecodeExample.size());
  struct Case {
    const char* name;
    long fseek_n;
    long new_size;
    int expected;  // -1: 0 or a clean failure, both fine
  };
  const Case cases[] = {
      {"shrinks after the scan measured it", 2, size - 5, StatusFileReadError},
      {"grows before the second read", 3, size + 100, StatusOk},
      {"grows after the scan measured it", 2, size + 100, StatusOk},
      {"shrinks after the second read measured it", 4, size - 5, StatusFileReadError},
      {"emptied after the second read measured it", 4, 0, StatusFileReadError},
      {"grows after the second read measured it", 4, size + 100, StatusOk},
      {"emptied before the second read", 3, 0, StatusFileReadError},
      {"cut before the second read", 3, 7, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    path_ = dir_.Write("EXAMPLE.GRP", acceptance::kDecodeExample);
    host::Monitor monitor(plugin_);
    monitor.ResizeBeforeFseekAt(c.fseek_n, c.new_size);
    HLOCAL info, bits;
    const int status = GetPicture(info, bits);
    if (c.expected != -1) EXPECT_EQ(status, c.expected);
    if (status == StatusOk && c.fseek_n == 3) {
      // A file cut before the second read decodes what is left, rows not
      // reached staying 0; it is released here.
      monitor.HostFree(info);
      monitor.HostFree(bits);
      EXPECT_EQ(monitor.live_blocks(), 0);
      continue;
    }
    ExpectCleanOutcome(monitor, status, info, bits);
  }
}

TEST_F(FaultInjection, GrownFileWhoseLargerBufferCannotBeHad) {
  // The file grows before the second read (its first fseek), so that read
  // needs more memory than the scan's buffer holds; the one malloc after
  // the scan's fails.
  const long size = static_cast<long>(acceptance::kDecodeExample.size());
  host::Monitor monitor(plugin_);
  monitor.ResizeBeforeFseekAt(3, size + 100);
  monitor.FailMallocAt(2);
  HLOCAL info, bits;
  EXPECT_EQ(GetPicture(info, bits), StatusMemoryError);
  ExpectCleanOutcome(monitor, StatusMemoryError, info, bits);
}

}  // namespace
