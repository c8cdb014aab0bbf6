// The acceptance harness over the real zedevGRP.spi, loaded by this host
// and watched through its import table.
#include <memory>

#include "harness.h"
#include "plugin_host.h"

namespace acceptance {
namespace {

host::Plugin& LoadedPlugin() {
  static host::Plugin plugin;
  return plugin;
}

host::Monitor*& CurrentMonitor() {
  static host::Monitor* monitor = nullptr;
  return monitor;
}

}  // namespace

const EntryPoints& Plugin() {
  static const EntryPoints entry_points = [] {
    host::Plugin& p = LoadedPlugin();
    return EntryPoints{p.GetPluginInfo, p.IsSupported, p.GetPictureInfo, p.GetPicture,
                       p.GetPreview};
  }();
  return entry_points;
}

Watch::Watch() { CurrentMonitor() = new host::Monitor(LoadedPlugin()); }

Watch::~Watch() {
  delete CurrentMonitor();
  CurrentMonitor() = nullptr;
}

long Watch::live_blocks() const { return CurrentMonitor()->live_blocks(); }
long Watch::locked_blocks() const { return CurrentMonitor()->locked_blocks(); }
long Watch::open_streams() const { return CurrentMonitor()->open_streams(); }

std::vector<MessageBoxRecord> Watch::message_boxes() const {
  std::vector<MessageBoxRecord> out;
  for (const auto& box : CurrentMonitor()->message_boxes())
    out.push_back({box.owner, box.text, box.caption, box.style});
  return out;
}

void Watch::FailLocalAllocAt(long n) { CurrentMonitor()->FailLocalAllocAt(n); }
void Watch::FailLocalLockAt(long n) { CurrentMonitor()->FailLocalLockAt(n); }

bool Watch::FailMallocAt(long n) {
  CurrentMonitor()->FailMallocAt(n);
  return true;
}

bool Watch::DeleteBeforeOpenAt(long n) {
  CurrentMonitor()->DeleteBeforeFopenAt(n);
  return true;
}

bool Watch::CanListOpens() const { return true; }
std::vector<std::string> Watch::opened_paths() const { return CurrentMonitor()->opened_paths(); }

long BlockLockCount(HLOCAL handle) { return static_cast<long>(LocalFlags(handle) & LMEM_LOCKCOUNT); }

Bytes BlockBytes(HLOCAL handle) {
  const SIZE_T size = LocalSize(handle);
  const auto* p = static_cast<const std::uint8_t*>(LocalLock(handle));
  if (!p) return {};
  Bytes out(p, p + size);
  LocalUnlock(handle);
  return out;
}

void HostFree(HLOCAL handle) {
  if (CurrentMonitor())
    CurrentMonitor()->HostFree(handle);
  else
    LocalFree(handle);
}

}  // namespace acceptance
