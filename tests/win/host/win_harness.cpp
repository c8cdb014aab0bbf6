// The acceptance harness over the real plug-in (zedevGRP.spi, or
// zedevGRP.sph in the 64-bit build), loaded by this host and watched through
// its import table. Built with ZEDEV_WIDE_HARNESS, it hands the tests the
// module's wide-path entry points instead, behind adapters that take the
// tests' byte paths and texts, so the same tests prove both widths.
#include <memory>
#include <string>
#include <vector>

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

#if defined(ZEDEV_WIDE_HARNESS)
// A path in the ANSI code page as the UTF-16 path a wide-path host would pass.
std::wstring Widen(LPCSTR path) {
  const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 1u, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, path, -1, out.data(), n);
  out.pop_back();
  return out;
}

// The argument a wide entry point gets for the tests' `buf`: null stays null,
// bytes held in memory (flag bit 0) pass through unread, a path is widened.
class WideArgument {
 public:
  WideArgument(LPCSTR buf, UINT flag) : buf_(buf), memory_(flag & kInputFromMemory) {
    if (buf_ && !memory_) wide_ = Widen(buf_);
  }
  LPCWSTR get() const {
    if (!buf_) return nullptr;
    return memory_ ? reinterpret_cast<LPCWSTR>(buf_) : wide_.c_str();
  }

 private:
  LPCSTR buf_;
  bool memory_;
  std::wstring wide_;
};

int WINAPI GetPluginInfoViaW(int infono, LPSTR buf, int buflen) {
  if (!buf) return LoadedPlugin().GetPluginInfoW(infono, nullptr, buflen);
  // Each byte of the test's buffer becomes one wide character and back, so
  // what the plug-in leaves alone keeps its value and what it writes (ASCII)
  // arrives unchanged. With no room (buflen <= 0) the plug-in still gets a
  // real buffer, mirroring the test's first byte, so a stray write shows.
  const int size = buflen > 0 ? buflen : 1;
  std::vector<wchar_t> wide(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) wide[i] = static_cast<unsigned char>(buf[i]);
  const int result = LoadedPlugin().GetPluginInfoW(infono, wide.data(), buflen);
  for (int i = 0; i < size; ++i) buf[i] = static_cast<char>(wide[i]);
  return result;
}

int WINAPI IsSupportedViaW(LPCSTR filename, DWORD_PTR dw) {
  return LoadedPlugin().IsSupportedW(WideArgument(filename, 0).get(), dw);
}

int WINAPI GetPictureInfoViaW(LPCSTR buf, LONG_PTR len, UINT flag, PictureInfo* lpInfo) {
  return LoadedPlugin().GetPictureInfoW(WideArgument(buf, flag).get(), len, flag, lpInfo);
}

int WINAPI GetPictureViaW(LPCSTR buf, LONG_PTR len, UINT flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                          ProgressCallback lpProgressCallback, LONG_PTR lData) {
  return LoadedPlugin().GetPictureW(WideArgument(buf, flag).get(), len, flag, pHBInfo, pHBm,
                                    lpProgressCallback, lData);
}

int WINAPI GetPreviewViaW(LPCSTR buf, LONG_PTR len, UINT flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                          ProgressCallback lpProgressCallback, LONG_PTR lData) {
  return LoadedPlugin().GetPreviewW(WideArgument(buf, flag).get(), len, flag, pHBInfo, pHBm,
                                    lpProgressCallback, lData);
}
#endif

}  // namespace

const EntryPoints& Plugin() {
  static const EntryPoints entry_points = [] {
    host::Plugin& p = LoadedPlugin();
#if defined(ZEDEV_WIDE_HARNESS)
    // Loaded without the wide twins, the null entry points fail every test.
    if (!p.GetPluginInfoW || !p.IsSupportedW || !p.GetPictureInfoW || !p.GetPictureW ||
        !p.GetPreviewW)
      return EntryPoints{};
    return EntryPoints{GetPluginInfoViaW, IsSupportedViaW, GetPictureInfoViaW, GetPictureViaW,
                       GetPreviewViaW};
#else
    return EntryPoints{p.GetPluginInfo, p.IsSupported, p.GetPictureInfo, p.GetPicture,
                       p.GetPreview};
#endif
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
