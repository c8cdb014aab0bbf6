// The acceptance harness over the native build of the plug-in and its
// stand-ins for the Windows calls.
#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"

namespace acceptance {

const EntryPoints& Plugin() {
  static const EntryPoints entry_points{::GetPluginInfo, ::IsSupported, ::GetPictureInfo,
                                        ::GetPicture, ::GetPreview};
  return entry_points;
}

Watch::Watch() {
  standin::Reset();
  base_streams_ = testing_support::OpenDescriptors();
}

Watch::~Watch() {
  // A handle the plug-in freed twice, or unlocked or freed without owning it.
  EXPECT_EQ(standin::Stats().bad_handles, 0) << "a call on a handle that is not live";
  standin::Reset();
}

long Watch::live_blocks() const { return standin::Stats().live_blocks; }
long Watch::locked_blocks() const { return standin::Stats().locked_blocks; }
long Watch::open_streams() const { return testing_support::OpenDescriptors() - base_streams_; }

std::vector<MessageBoxRecord> Watch::message_boxes() const {
  const auto box = standin::LastMessageBox();
  // The stand-in keeps the last call and a count; that is all these tests
  // need from it.
  std::vector<MessageBoxRecord> out;
  for (long i = 0; i < box.count; ++i) out.push_back({box.owner, box.text, box.caption, box.style});
  return out;
}

void Watch::FailLocalAllocAt(long n) { standin::FailLocalAllocAt(n); }
void Watch::FailLocalLockAt(long n) { standin::FailLocalLockAt(n); }
bool Watch::FailMallocAt(long) { return false; }
bool Watch::DeleteBeforeOpenAt(long) { return false; }
bool Watch::CanListOpens() const { return false; }
std::vector<std::string> Watch::opened_paths() const { return {}; }

long BlockLockCount(HLOCAL handle) { return standin::BlockLockCount(handle); }

Bytes BlockBytes(HLOCAL handle) {
  const long size = standin::BlockSize(handle);
  if (size < 0) return {};
  const auto* p = static_cast<const std::uint8_t*>(LocalLock(handle));
  Bytes out(p, p + size);
  LocalUnlock(handle);
  return out;
}

void HostFree(HLOCAL handle) { LocalFree(handle); }

}  // namespace acceptance
