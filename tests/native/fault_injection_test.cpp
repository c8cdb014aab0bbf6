// Fault injection on every failure path of GetPicture and of the scanner:
// each LocalAlloc and LocalLock (through the stand-ins), the open, the
// measuring and the buffer of each file read, a file that shrinks or grows
// between the measuring and the reading, and a file that vanishes, empties,
// shrinks or grows between the scan and the second read. Every path must
// leave each slot untouched, null or holding a live unlocked block handed
// to the host, and must leave no block, lock or stream behind (the heap
// buffers are LeakSanitizer's in the sanitizer builds).
//
// The file faults need no change to the product: this test binary defines
// fopen, fseek and ftell itself. The plug-in's calls resolve to these, which
// pass every call straight on to the C library (or the sanitizer's own
// interceptor) unless a FilePlan is armed for the path being opened.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "file_buffer.h"
#include "grp_codec.h"
#include "grp_picture.h"
#include "grp_encoder.h"
#include "native/windows_standin.h"
#include "requests.h"
#include "test_support.h"
#include "zedevgrp_plugin.h"

using testing_support::Bytes;

// ------------------------------------------------------------------ seam

namespace fault_injection {

enum class FileFault {
  FailOpen,            // the open fails
  DeleteBeforeOpen,    // the file is removed just before the open
  ReplaceBeforeOpen,   // the file gets `bytes` as its contents just before the open
  HugeBeforeOpen,      // the file becomes a sparse file of `huge_size` bytes
  FailMeasure,         // ftell on the opened stream fails
  ShrinkAfterMeasure,  // cut to `shrink_to` bytes between ftell and the read
  GrowAfterMeasure,    // `bytes` appended between ftell and the read
};

// A sparse file larger than malloc grants: 8 TiB, or where off_t has 32
// bits the largest size it can say (2 GiB - 1).
constexpr off_t kHugeSize = sizeof(off_t) >= 8 ? static_cast<off_t>(std::int64_t{1} << 43)
                                               : std::numeric_limits<off_t>::max();

// One fault on the nth open (1 = the first after arming) of one path.
struct FilePlan {
  std::string path;
  long at_open = 1;
  FileFault fault = FileFault::FailOpen;
  Bytes bytes;
  off_t shrink_to = 0;
  off_t huge_size = kHugeSize;

  long opens = 0;               // opens of `path` seen so far
  std::FILE* watched = nullptr;  // the stream of the faulty open
  bool done = false;            // the fault has happened
};

std::atomic<FilePlan*> armed_plan{nullptr};

// Arms a plan for the lifetime of this object.
class Armed {
 public:
  explicit Armed(FilePlan& plan) { armed_plan.store(&plan); }
  ~Armed() { armed_plan.store(nullptr); }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

// File writes inside the hooks go through the descriptors, never through
// the hooked stream functions.
void WriteRaw(const char* path, const Bytes& bytes, int flags) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | flags, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace fault_injection

// The sanitizers' interceptors, where a sanitizer runtime is linked in:
// calling them keeps its bookkeeping of streams intact.
extern "C" std::FILE* __interceptor_fopen(const char*, const char*) __attribute__((weak));
extern "C" int __interceptor_fseek(std::FILE*, long, int) __attribute__((weak));
extern "C" long __interceptor_ftell(std::FILE*) __attribute__((weak));

namespace {

template <typename Fn>
Fn NextDefinition(Fn interceptor, const char* name) {
  if (interceptor) return interceptor;
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" std::FILE* fopen(const char* path, const char* mode) {
  using fault_injection::FileFault;
  static const auto next = NextDefinition(__interceptor_fopen, "fopen");
  fault_injection::FilePlan* plan = fault_injection::armed_plan.load();
  if (plan && !plan->done && path && plan->path == path && ++plan->opens == plan->at_open) {
    switch (plan->fault) {
      case FileFault::FailOpen:
        plan->done = true;
        errno = EACCES;
        return nullptr;
      case FileFault::DeleteBeforeOpen:
        ::unlink(path);
        plan->done = true;
        break;
      case FileFault::ReplaceBeforeOpen:
        fault_injection::WriteRaw(path, plan->bytes, O_TRUNC);
        plan->done = true;
        break;
      case FileFault::HugeBeforeOpen:
        if (::truncate(path, plan->huge_size) != 0) return nullptr;
        plan->done = true;
        break;
      case FileFault::FailMeasure:
      case FileFault::ShrinkAfterMeasure:
      case FileFault::GrowAfterMeasure:
        plan->watched = next(path, mode);
        return plan->watched;
    }
  }
  return next(path, mode);
}

extern "C" long ftell(std::FILE* stream) {
  static const auto next = NextDefinition(__interceptor_ftell, "ftell");
  fault_injection::FilePlan* plan = fault_injection::armed_plan.load();
  if (plan && !plan->done && stream == plan->watched &&
      plan->fault == fault_injection::FileFault::FailMeasure) {
    plan->done = true;
    errno = EIO;
    return -1;
  }
  return next(stream);
}

extern "C" int fseek(std::FILE* stream, long offset, int whence) {
  using fault_injection::FileFault;
  static const auto next = NextDefinition(__interceptor_fseek, "fseek");
  fault_injection::FilePlan* plan = fault_injection::armed_plan.load();
  // The seek back to the start comes after the measuring and before the read.
  if (plan && !plan->done && stream == plan->watched && whence == SEEK_SET) {
    if (plan->fault == FileFault::ShrinkAfterMeasure) {
      if (::truncate(plan->path.c_str(), plan->shrink_to) == 0) plan->done = true;
    } else if (plan->fault == FileFault::GrowAfterMeasure) {
      fault_injection::WriteRaw(plan->path.c_str(), plan->bytes, O_APPEND);
      plan->done = true;
    }
  }
  return next(stream, offset, whence);
}

namespace {

using fault_injection::Armed;
using fault_injection::FileFault;
using fault_injection::FilePlan;

// ------------------------------------------------------------------ helpers

// Whether a huge sparse file can stand for an allocation that fails: the
// system must refuse a malloc of kHugeSize at once (no unconditional
// overcommit), and a sanitizer, if present, must answer null rather than
// stop the program.
bool HugeAllocationFails(std::string* why) {
  std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
  int mode = 0;
  if (overcommit >> mode && mode == 1) {
    *why = "vm.overcommit_memory is 1: an 8 TiB malloc would succeed";
    return false;
  }
  bool sanitized = false;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  sanitized = true;
#endif
#endif
  if (sanitized) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const char* tsan = std::getenv("TSAN_OPTIONS");
    const bool may_return_null = (asan && std::strstr(asan, "allocator_may_return_null=1")) ||
                                 (tsan && std::strstr(tsan, "allocator_may_return_null=1"));
    if (!may_return_null) {
      *why = "the sanitizer stops on a failed malloc (set allocator_may_return_null=1)";
      return false;
    }
  }
  // A 32-bit process under a 64-bit kernel may be granted the 2 GiB that a
  // 32-bit off_t allows at most; asked without touching a page.
  if (sizeof(off_t) < 8) {
    if (void* granted = std::malloc(static_cast<std::size_t>(fault_injection::kHugeSize))) {
      std::free(granted);
      *why = "malloc grants a buffer as large as the largest file a 32-bit off_t holds";
      return false;
    }
  }
  return true;
}

Bytes TestPicture() {
  // 200 x 400, values on both sides of 0x80, one empty row. Larger than a
  // stream buffer, so that a file cut after the measuring is seen by the
  // read: the C library has read only the file's last block while seeking
  // to its end.
  constexpr std::int32_t kWidth = 200, kHeight = 400;
  Bytes pixels(static_cast<std::size_t>(kWidth) * kHeight);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>((i * 53 + i / 7) % 255);
  std::fill(pixels.begin() + 3 * kWidth, pixels.begin() + 4 * kWidth, 0);
  return grp::EncodeGrp(pixels, kWidth, kHeight);
}

std::vector<std::uint8_t> PlainDecode(const Bytes& bytes, grp::GrpDimensions dims) {
  std::vector<std::uint8_t> block(*grp::PixelBlockSize(dims, grp::kBlockLimit), 0);
  grp::plain::DecodeGrpRows(bytes, dims, block, nullptr, nullptr);
  return block;
}

HLOCAL const kUntouched = reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(0x5106));

enum class Slot { Untouched, Null, Handle };

const char* SlotName(Slot s) {
  return s == Slot::Untouched ? "untouched" : s == Slot::Null ? "null" : "a live block";
}

Slot SlotOf(HLOCAL h) {
  if (h == kUntouched) return Slot::Untouched;
  if (h == nullptr) return Slot::Null;
  return Slot::Handle;
}

// ------------------------------------------------------------------ fixture

class FaultInjection : public ::testing::Test {
 public:
  void SetUp() override {
    standin::Reset();
    picture_ = TestPicture();
    dims_ = *grp::ScanGrpBytes(picture_);
    path_ = dir_.Write("f.GRP", picture_);
    grp::PaletteTable table{};
    for (int i = 0; i < 128; ++i) table[i] = grp::RgbQuad{static_cast<std::uint8_t>(i * 2), 0, 0, 0};
    palette_path_ = dir_.Write("f.PAL", grp::EncodePalette(table));
    descriptors_ = testing_support::OpenDescriptors();
  }
  void TearDown() override { standin::Reset(); }

  struct Outcome {
    int status;
    HLOCAL info;
    HLOCAL bits;
    std::vector<std::uint8_t> pixels;  // copied out when the call handed blocks over
  };

  // Runs GetPicture, checks what every path must keep (no stray block, lock
  // or stream; slots untouched, null or live and unlocked), copies the pixel
  // block out and frees what was handed over, as a host would.
  Outcome Request(const char* path, ProgressCallback progress = nullptr, LONG_PTR data = 0,
                  bool null_info_slot = false, bool null_bits_slot = false) {
    Outcome out{0, kUntouched, kUntouched, {}};
    out.status = GetPicture(path, 0, 0, null_info_slot ? nullptr : &out.info,
                            null_bits_slot ? nullptr : &out.bits, progress, data);
    const standin::LocalStats stats = standin::Stats();
    const long handed_over = (SlotOf(out.info) == Slot::Handle) + (SlotOf(out.bits) == Slot::Handle);
    EXPECT_EQ(stats.live_blocks, handed_over) << "a block is live without its handle in a slot";
    EXPECT_EQ(stats.locked_blocks, 0) << "a block is still locked";
    EXPECT_EQ(stats.bad_handles, 0);
    EXPECT_EQ(testing_support::OpenDescriptors(), descriptors_) << "a stream is still open";
    if (SlotOf(out.info) == Slot::Handle) {
      EXPECT_EQ(standin::BlockSize(out.info), 1068);
      EXPECT_EQ(standin::BlockLockCount(out.info), 0);
    }
    if (SlotOf(out.bits) == Slot::Handle) {
      EXPECT_EQ(standin::BlockLockCount(out.bits), 0);
      const long size = standin::BlockSize(out.bits);
      const auto* p = static_cast<const std::uint8_t*>(LocalLock(out.bits));
      if (p && size > 0) out.pixels.assign(p, p + size);
      LocalUnlock(out.bits);
    }
    for (HLOCAL h : {out.info, out.bits})
      if (SlotOf(h) == Slot::Handle) LocalFree(h);
    EXPECT_EQ(standin::Stats().live_blocks, 0);
    EXPECT_EQ(standin::Stats().bad_handles, 0);
    return out;
  }

  testing_support::TempDir dir_;
  Bytes picture_;
  grp::GrpDimensions dims_{};
  std::string path_;
  std::string palette_path_;
  long descriptors_ = 0;
};

struct RequestCase {
  const char* name;
  std::function<void(FaultInjection&, FilePlan&)> arm;  // may leave the plan unused
  int status;
  Slot info;
  Slot bits;
};

int WINAPI StopAtFirstRow(int, int, LONG_PTR) { return 1; }

// ------------------------------------------------------------------ tests

TEST_F(FaultInjection, EveryFailurePathOfGetPictureKeepsTheSlotRule) {
  const Bytes prefix(picture_.begin(), picture_.begin() + picture_.size() / 2);
  const RequestCase cases[] = {
      // The LocalAlloc and LocalLock failures are the acceptance tests'
      // (GetPictureTest.EveryBlockFailureKeepsTheSlotRule), natively and
      // against the DLL.
      {"palette does not open",
       [](auto& f, auto& plan) { plan.path = f.palette_path_; plan.fault = FileFault::FailOpen; },
       StatusFileReadError, Slot::Untouched, Slot::Untouched},
      {"picture does not open for the scan",
       [](auto& f, auto& plan) { plan.path = f.path_; plan.fault = FileFault::FailOpen; },
       StatusFileReadError, Slot::Untouched, Slot::Untouched},
      {"picture size cannot be measured for the scan",
       [](auto& f, auto& plan) { plan.path = f.path_; plan.fault = FileFault::FailMeasure; },
       StatusFileReadError, Slot::Untouched, Slot::Untouched},
      {"picture shrinks between measuring and reading for the scan",
       [](auto& f, auto& plan) {
         plan.path = f.path_;
         plan.fault = FileFault::ShrinkAfterMeasure;
         plan.shrink_to = 3;
       },
       StatusFileReadError, Slot::Untouched, Slot::Untouched},
      {"picture grows between measuring and reading for the scan",
       [](auto& f, auto& plan) {
         plan.path = f.path_;
         plan.fault = FileFault::GrowAfterMeasure;
         plan.bytes = {0x01, 0x02, 0xFF, 0xFF};
       },
       StatusOk, Slot::Handle, Slot::Handle},
      {"second open fails",
       [](auto& f, auto& plan) {
         plan.path = f.path_;
         plan.at_open = 2;
         plan.fault = FileFault::FailOpen;
       },
       StatusFileReadError, Slot::Null, Slot::Null},
      {"picture vanishes between the scan and the second read",
       [](auto& f, auto& plan) {
         plan.path = f.path_;
         plan.at_open = 2;
         plan.fault = FileFault::DeleteBeforeOpen;
       },
       StatusFileReadError, Slot::Null, Slot::Null},
      {"picture is empty at the second read",
       [](auto& f, auto& plan) {
         plan.path = f.path_;
         plan.at_open = 2;
         plan.fault = FileFault::ReplaceBeforeOpen;
         plan.bytes = {};
       },
       StatusFileReadError, Slot::Null, Slot::Null},
      {"size cannot be measured at the second read",
       [](auto& f, auto& plan) {
         plan.path = f.path_;
         plan.at_open = 2;
         plan.fault = FileFault::FailMeasure;
       },
       StatusFileReadError, Slot::Null, Slot::Null},
      {"picture shrinks between measuring and reading at the second read",
       [](auto& f, auto& plan) {
         plan.path = f.path_;
         plan.at_open = 2;
         plan.fault = FileFault::ShrinkAfterMeasure;
         plan.shrink_to = 5;
       },
       StatusFileReadError, Slot::Null, Slot::Null},
      {"picture grows between measuring and reading at the second read",
       [](auto& f, auto& plan) {
         plan.path = f.path_;
         plan.at_open = 2;
         plan.fault = FileFault::GrowAfterMeasure;
         plan.bytes = Bytes(100, 0x33);
       },
       StatusOk, Slot::Handle, Slot::Handle},
      {"progress callback stops", [](auto&, auto&) {}, StatusAborted, Slot::Handle, Slot::Handle},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    dir_.Write("f.GRP", picture_);
    FilePlan plan;
    plan.path = "(none)";
    c.arm(*this, plan);
    Outcome out;
    {
      const Armed armed(plan);
      const bool stops = c.status == StatusAborted;
      out = Request(path_.c_str(), stops ? StopAtFirstRow : nullptr);
    }
    if (plan.path != "(none)") {
      EXPECT_TRUE(plan.done) << "the planned fault never happened";
    }
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(SlotOf(out.info), c.info) << "info slot: " << SlotName(SlotOf(out.info));
    EXPECT_EQ(SlotOf(out.bits), c.bits) << "bits slot: " << SlotName(SlotOf(out.bits));
    if (c.status == StatusOk) {
      EXPECT_EQ(out.pixels, PlainDecode(picture_, dims_));
    }
    if (c.status == StatusAborted) {
      EXPECT_EQ(out.pixels, std::vector<std::uint8_t>(out.pixels.size(), 0));
    }
  }
}

// The buffer for the second read cannot be allocated: the picture turns
// into an 8 TiB sparse file between the scan and the second read, so that
// malloc refuses the buffer without any hook in the heap.
TEST_F(FaultInjection, FileBufferCannotBeAllocated) {
  std::string why;
  if (!HugeAllocationFails(&why)) GTEST_SKIP() << why;
  for (const long at_open : {1L, 2L}) {
    SCOPED_TRACE(at_open == 1 ? "for the scan" : "for the second read");
    standin::Reset();
    dir_.Write("f.GRP", picture_);
    FilePlan plan;
    plan.path = path_;
    plan.at_open = at_open;
    plan.fault = FileFault::HugeBeforeOpen;
    Outcome out;
    {
      const Armed armed(plan);
      out = Request(path_.c_str());
    }
    if (!plan.done) GTEST_SKIP() << "this file system has no sparse files of " << fault_injection::kHugeSize << " bytes";
    if (at_open == 1) {
      EXPECT_EQ(out.status, StatusFileReadError);
      EXPECT_EQ(SlotOf(out.info), Slot::Untouched);
      EXPECT_EQ(SlotOf(out.bits), Slot::Untouched);
      EXPECT_EQ(standin::Stats().allocs, 0);
    } else {
      EXPECT_EQ(out.status, StatusMemoryError);
      EXPECT_EQ(SlotOf(out.info), Slot::Null);
      EXPECT_EQ(SlotOf(out.bits), Slot::Null);
    }
  }
}

// The file changes between the scan and the second read: the decoder is
// given whatever is there now, with the scanned dimensions, and every store
// stays inside the pixel block (which the stand-in allocates at exactly its
// size, so ASan sees any store past it).
TEST_F(FaultInjection, FileChangedBetweenScanAndSecondRead) {
  Bytes wider;  // rows of 40 pixels and more of them than were scanned
  for (int row = 0; row < 9; ++row) wider.insert(wider.end(), {0x10, 0x80 + 40, 0xFF});
  wider.push_back(0xFF);
  const struct {
    const char* name;
    Bytes now;
  } cases[] = {
      {"cut inside a row", Bytes(picture_.begin(), picture_.begin() + 7)},
      {"cut to its first byte", Bytes(picture_.begin(), picture_.begin() + 1)},
      {"rows wider and more of them", wider},
      {"no terminator at all", Bytes(5000, 0x42)},
      {"longest runs only", Bytes(4000, 0xFE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    dir_.Write("f.GRP", picture_);
    FilePlan plan;
    plan.path = path_;
    plan.at_open = 2;
    plan.fault = FileFault::ReplaceBeforeOpen;
    plan.bytes = c.now;
    Outcome out;
    {
      const Armed armed(plan);
      out = Request(path_.c_str());
    }
    EXPECT_TRUE(plan.done);
    EXPECT_EQ(out.status, StatusOk);
    ASSERT_EQ(SlotOf(out.bits), Slot::Handle);
    EXPECT_EQ(out.pixels, PlainDecode(c.now, dims_));
  }
}

TEST_F(FaultInjection, RefusedBeforeAnyAllocation) {
  // A picture too large for a local block is the acceptance tests'
  // (GetPictureTest.TooLargeForALocalBlockFailsBeforeAllocating).
  const struct {
    const char* name;
    const char* path;
    bool null_info_slot, null_bits_slot;
    int status;
  } cases[] = {
      {"null path", nullptr, false, false, StatusFileReadError},
      {"null info slot", path_.c_str(), true, false, StatusFileReadError},
      {"null bits slot", path_.c_str(), false, true, StatusFileReadError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    const Outcome out = Request(c.path, nullptr, 0, c.null_info_slot, c.null_bits_slot);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(SlotOf(out.info), Slot::Untouched);
    EXPECT_EQ(SlotOf(out.bits), Slot::Untouched);
    EXPECT_EQ(standin::Stats().allocs, 0);
  }
}

// The scanner's and the whole-file reader's own failure paths: each gives
// its failure, leaves the output empty, and closes the stream.
TEST_F(FaultInjection, ScannerAndReaderFailurePaths) {
  std::string why;
  const bool huge_ok = HugeAllocationFails(&why);
  const struct {
    const char* name;
    FileFault fault;
    grp::ReadStatus read;
    bool needs_huge;
  } cases[] = {
      {"open fails", FileFault::FailOpen, grp::ReadStatus::OpenFailed, false},
      {"file vanished", FileFault::DeleteBeforeOpen, grp::ReadStatus::OpenFailed, false},
      {"size cannot be measured", FileFault::FailMeasure, grp::ReadStatus::SizeFailed, false},
      {"buffer cannot be allocated", FileFault::HugeBeforeOpen, grp::ReadStatus::NoMemory, true},
      {"shrinks after measuring", FileFault::ShrinkAfterMeasure, grp::ReadStatus::ShortRead, false},
      {"grows after measuring", FileFault::GrowAfterMeasure, grp::ReadStatus::Ok, false},
  };
  for (const auto& c : cases) {
    if (c.needs_huge && !huge_ok) continue;
    for (const bool scan : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (scan ? " (ScanGrpFile)" : " (ReadWholeFile)"));
      dir_.Write("f.GRP", picture_);
      FilePlan plan;
      plan.path = path_;
      plan.fault = c.fault;
      plan.shrink_to = 4;
      plan.bytes = {0x07, 0xFF};
      const Armed armed(plan);
      if (scan) {
        const auto dims = testing_support::ScanGrpFile(path_.c_str());
        EXPECT_EQ(dims.has_value(), c.read == grp::ReadStatus::Ok);
        if (dims) {
          EXPECT_TRUE(dims->width == dims_.width && dims->height == dims_.height);
        }
      } else {
        grp::WholeFile file;
        EXPECT_EQ(grp::ReadWholeFile(path_.c_str(), file), c.read);
        if (c.read == grp::ReadStatus::Ok) {
          EXPECT_EQ(Bytes(file.span().begin(), file.span().end()), picture_);
        } else {
          EXPECT_EQ(file.data, nullptr);
          EXPECT_EQ(file.size, 0u);
        }
      }
      EXPECT_TRUE(plan.done);
      EXPECT_EQ(testing_support::OpenDescriptors(), descriptors_);
    }
  }
}

// The decode request's own reader seam: every status a read can give ends
// in the slot rule, without touching the file system.
TEST_F(FaultInjection, EveryReadStatusAtTheSecondRead) {
  grp::ReadStatus next_status{};
  const Bytes* next_bytes = nullptr;
  // A stream of the case's bytes, read into the request's buffer; any other
  // status leaves the buffer holding nothing, as a failed read does.
  const auto reader = [&](grp::FileBuffer& out) {
    if (next_status != grp::ReadStatus::Ok) {
      out.Clear();
      return next_status;
    }
    const grp::FilePtr stream(std::tmpfile());
    if (!stream ||
        std::fwrite(next_bytes->data(), 1, next_bytes->size(), stream.get()) != next_bytes->size())
      return grp::ReadStatus::ShortRead;
    return out.Read(stream.get());
  };
  const Bytes empty;
  const struct {
    const char* name;
    grp::ReadStatus read;
    const Bytes* bytes;
    int status;
  } cases[] = {
      {"open failed", grp::ReadStatus::OpenFailed, &empty, StatusFileReadError},
      {"size failed", grp::ReadStatus::SizeFailed, &empty, StatusFileReadError},
      {"no memory", grp::ReadStatus::NoMemory, &empty, StatusMemoryError},
      {"short read", grp::ReadStatus::ShortRead, &empty, StatusFileReadError},
      {"empty file", grp::ReadStatus::Ok, &empty, StatusFileReadError},
      {"the scanned file", grp::ReadStatus::Ok, &picture_, StatusOk},
  };
  const grp::PaletteTable palette{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    next_status = c.read;
    next_bytes = c.bytes;
    HLOCAL info = kUntouched, bits = kUntouched;
    // The buffer as the scan left it: the scanned picture.
    grp::FileBuffer file;
    const grp::FilePtr scanned(std::tmpfile());
    ASSERT_TRUE(scanned);
    ASSERT_EQ(std::fwrite(picture_.data(), 1, picture_.size(), scanned.get()), picture_.size());
    ASSERT_EQ(file.Read(scanned.get()), grp::ReadStatus::Ok);
    const int status =
        zedev::DecodeRequest(reader, file, dims_, palette, &info, &bits, nullptr, 0);
    EXPECT_EQ(status, c.status);
    const standin::LocalStats stats = standin::Stats();
    EXPECT_EQ(stats.locked_blocks, 0);
    if (status == StatusOk) {
      EXPECT_EQ(stats.live_blocks, 2);
      EXPECT_NE(info, nullptr);
      EXPECT_NE(bits, nullptr);
      LocalFree(info);
      LocalFree(bits);
    } else {
      EXPECT_EQ(stats.live_blocks, 0);
      EXPECT_EQ(info, nullptr);
      EXPECT_EQ(bits, nullptr);
    }
    EXPECT_EQ(standin::Stats().bad_handles, 0);
  }
}

}  // namespace
