/*
 * Loads the plug-in and reroutes chosen imports of it through hook functions that count, record
 * and, on request, fail the calls. A hook typically updates one shared state under its lock, asks
 * whether this call's countdown has run out, and otherwise passes the call on to the real
 * function. Creating a Monitor clears that state, looks up the real functions and only then
 * installs the hooks; destroying it takes them out again. The Plugin must therefore outlive its
 * Monitor, and two Monitors at once would share and reset the same counts.
 */
#include "plugin_host.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace host {

Plugin::Plugin(const char* path) : module_(LoadLibraryA(path)) {
  if (!module_) return;
  // GetProcAddress answers null for a name the module does not export, so callers must check the
  // optional entry points before using them.
  const auto resolve = [&](const char* name) { return GetProcAddress(module_, name); };
  GetPluginInfo = reinterpret_cast<GetPluginInfoFn>(resolve("GetPluginInfo"));
  IsSupported = reinterpret_cast<IsSupportedFn>(resolve("IsSupported"));
  GetPictureInfo = reinterpret_cast<GetPictureInfoFn>(resolve("GetPictureInfo"));
  GetPicture = reinterpret_cast<GetPictureFn>(resolve("GetPicture"));
  GetPreview = reinterpret_cast<GetPictureFn>(resolve("GetPreview"));
  GetPluginInfoW = reinterpret_cast<GetPluginInfoWFn>(resolve("GetPluginInfoW"));
  IsSupportedW = reinterpret_cast<IsSupportedWFn>(resolve("IsSupportedW"));
  GetPictureInfoW = reinterpret_cast<GetPictureInfoWFn>(resolve("GetPictureInfoW"));
  GetPictureW = reinterpret_cast<GetPictureWFn>(resolve("GetPictureW"));
  GetPreviewW = reinterpret_cast<GetPictureWFn>(resolve("GetPreviewW"));
}

Plugin::~Plugin() {
  if (module_) FreeLibrary(module_);
}

namespace {

// A lock over a critical section: this toolchain's C++ library has no
// std::mutex (win32 thread model).
class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&section_); }
  ~CriticalSection() { DeleteCriticalSection(&section_); }
  void lock() { EnterCriticalSection(&section_); }
  void unlock() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

template <typename T>
class Guard {
 public:
  // Locks for the enclosing scope, so early returns in the hooks release the lock too.
  explicit Guard(T& lockable) : lockable_(lockable) { lockable_.lock(); }
  ~Guard() { lockable_.unlock(); }

 private:
  T& lockable_;
};

// What the hooks below see. The hooks are plain functions in the import
// table, so their state lives here; a mutex makes it safe for threads.
struct MonitorState {
  CriticalSection mutex;
  std::vector<Monitor::Box> boxes;
  std::vector<std::string> opened;
  std::vector<std::wstring> opened_wide;
  // Blocks from LocalAlloc only; malloc is counted as calls but its buffers are not tracked.
  std::set<HLOCAL> live;
  std::map<FILE*, std::string> stream_names;
  long streams = 0;
  long calls[Monitor::kCallKinds] = {};
  // Countdowns, as are `delete_at` and `resize_at`: 0 means disarmed, n means the nth matching
  // call from now.
  long fail_at[Monitor::kCallKinds] = {};
  long delete_at = 0;
  long resize_at = 0;
  long resize_to = 0;

  decltype(&::LocalAlloc) real_alloc = nullptr;
  decltype(&::LocalLock) real_lock = nullptr;
  decltype(&::LocalUnlock) real_unlock = nullptr;
  decltype(&::LocalFree) real_free = nullptr;
  decltype(&std::fopen) real_fopen = nullptr;
  decltype(&::_wfopen) real_wfopen = nullptr;
  decltype(&std::fclose) real_fclose = nullptr;
  decltype(&std::malloc) real_malloc = nullptr;
  decltype(&std::fseek) real_fseek = nullptr;
  decltype(&std::ftell) real_ftell = nullptr;
  decltype(&std::fread) real_fread = nullptr;
};

MonitorState& State() {
  // Built on first use and kept after a Monitor is gone, which is why the Monitor constructor has
  // to clear it.
  static MonitorState state;
  return state;
}

// True when an armed countdown reaches this call.
bool Due(long& countdown) { return countdown > 0 && --countdown == 0; }

// Counts one call of `kind` and tells whether it is to fail.
bool Failing(Monitor::Call kind) {
  MonitorState& s = State();
  Guard lock(s.mutex);
  ++s.calls[kind];
  // With FailAt(kMalloc, 2) the first malloc takes the countdown from 2 to 1 and passes, the
  // second takes it to 0 and fails, and later ones pass because 0 is disarmed.
  return Due(s.fail_at[kind]);
}

int WINAPI HookMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  MonitorState& s = State();
  Guard lock(s.mutex);
  // Copies the strings, since the caller's buffers need not outlive the call; null is recorded as
  // an empty string.
  s.boxes.push_back({owner, text ? text : "", caption ? caption : "", style});
  return IDOK;
}

HLOCAL WINAPI HookLocalAlloc(UINT flags, SIZE_T bytes) {
  MonitorState& s = State();
  // Decided before the real call, so an injected failure allocates nothing and leaves `live` as it
  // was.
  if (Failing(Monitor::kLocalAlloc)) return nullptr;
  HLOCAL h = s.real_alloc(flags, bytes);
  Guard lock(s.mutex);
  if (h) s.live.insert(h);
  return h;
}

LPVOID WINAPI HookLocalLock(HLOCAL h) {
  if (Failing(Monitor::kLocalLock)) return nullptr;
  return State().real_lock(h);
}

BOOL WINAPI HookLocalUnlock(HLOCAL h) { return State().real_unlock(h); }

HLOCAL WINAPI HookLocalFree(HLOCAL h) {
  MonitorState& s = State();
  {
    Guard lock(s.mutex);
    // Erased before the real free: afterwards the system may hand the same handle to another
    // thread, and a late erase would drop that new block from the account.
    s.live.erase(h);
  }
  return s.real_free(h);
}

FILE* __cdecl HookFopen(const char* name, const char* mode) {
  MonitorState& s = State();
  bool remove = false;
  {
    Guard lock(s.mutex);
    // Recorded before the failure check, so attempts that fail are listed as well.
    s.opened.emplace_back(name ? name : "");
    remove = Due(s.delete_at);
  }
  // Deleting comes before the open, so the real fopen meets a file that has just vanished.
  if (remove) DeleteFileA(name);
  if (Failing(Monitor::kFopen)) return nullptr;
  FILE* f = s.real_fopen(name, mode);
  if (f) {
    Guard lock(s.mutex);
    ++s.streams;
    // A FILE* does not give its file's name, which HookFseek needs to resize the file.
    s.stream_names[f] = name;
  }
  return f;
}

// A wide name in the ANSI code page, characters it cannot hold as '?'.
std::string Narrow(const wchar_t* name) {
  const int n = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  // The count includes the terminating null, so 1 is an empty name and 0 a failed conversion. For
  // "a.grp" it is 6, and dropping the null below leaves 5 characters.
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, name, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();
  return out;
}

FILE* __cdecl HookWfopen(const wchar_t* name, const wchar_t* mode) {
  MonitorState& s = State();
  bool remove = false;
  {
    Guard lock(s.mutex);
    s.opened_wide.emplace_back(name ? name : L"");
    s.opened.push_back(name ? Narrow(name) : std::string());
    remove = Due(s.delete_at);
  }
  if (remove) DeleteFileW(name);
  // Shares its count and countdown with HookFopen, so a failure armed for kFopen falls on the nth
  // open of either sort.
  if (Failing(Monitor::kFopen)) return nullptr;
  FILE* f = s.real_wfopen(name, mode);
  if (f) {
    Guard lock(s.mutex);
    ++s.streams;
  }
  return f;
}

int __cdecl HookFclose(FILE* f) {
  MonitorState& s = State();
  {
    Guard lock(s.mutex);
    --s.streams;
    // Forgotten before the real close, because the runtime may reuse the same FILE* for the next
    // stream opened.
    s.stream_names.erase(f);
  }
  return s.real_fclose(f);
}

void* __cdecl HookMalloc(size_t size) {
  if (Failing(Monitor::kMalloc)) return nullptr;
  return State().real_malloc(size);
}

// Sets the length of a file through a handle of our own; the plug-in's
// stream sees the change at its next read, as it would see another writer's.
void ResizeFile(const std::string& name, long size) {
  // Sharing must allow the access the plug-in's open stream already has, or this open would be
  // refused.
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER at;
  at.QuadPart = size;
  // SetEndOfFile cuts or extends at the current file position, so the position has to be set
  // first.
  SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
  SetEndOfFile(h);
  CloseHandle(h);
}

int __cdecl HookFseek(FILE* f, long offset, int origin) {
  MonitorState& s = State();
  std::string resize_name;
  long resize_to = 0;
  {
    Guard lock(s.mutex);
    // The name and size are copied under the lock and used after it is released. An empty name
    // means nothing is resized in this call.
    if (Due(s.resize_at)) {
      auto it = s.stream_names.find(f);
      if (it != s.stream_names.end()) resize_name = it->second;
      resize_to = s.resize_to;
    }
  }
  if (!resize_name.empty()) ResizeFile(resize_name, resize_to);
  // Checked after the resize, so one call can both change the file and fail.
  if (Failing(Monitor::kFseek)) return -1;
  return s.real_fseek(f, offset, origin);
}

long __cdecl HookFtell(FILE* f) {
  if (Failing(Monitor::kFtell)) return -1L;
  return State().real_ftell(f);
}

size_t __cdecl HookFread(void* buffer, size_t size, size_t count, FILE* f) {
  // Reports no items read, leaving the buffer and the stream position untouched.
  if (Failing(Monitor::kFread)) return 0;
  return State().real_fread(buffer, size, count, f);
}

}  // namespace

Monitor::Monitor(const Plugin& plugin) {
  MonitorState& s = State();
  {
    Guard lock(s.mutex);
    s.boxes.clear();
    s.opened.clear();
    s.opened_wide.clear();
    s.live.clear();
    s.stream_names.clear();
    s.streams = 0;
    for (long& n : s.calls) n = 0;
    for (long& n : s.fail_at) n = 0;
    s.delete_at = s.resize_at = s.resize_to = 0;
    // Only the plug-in's import table is patched, so these addresses, taken in the host, are the
    // real functions and not the hooks.
    s.real_alloc = &::LocalAlloc;
    s.real_lock = &::LocalLock;
    s.real_unlock = &::LocalUnlock;
    s.real_free = &::LocalFree;
    // The plug-in's C runtime is msvcrt.dll; call the same functions it
    // would have called.
    HMODULE crt = GetModuleHandleA("msvcrt.dll");
    // A FILE* belongs to the runtime that made it, so the stream functions must all come from the
    // same DLL.
    s.real_fopen = reinterpret_cast<decltype(&std::fopen)>(GetProcAddress(crt, "fopen"));
    s.real_wfopen = reinterpret_cast<decltype(&::_wfopen)>(GetProcAddress(crt, "_wfopen"));
    s.real_fclose = reinterpret_cast<decltype(&std::fclose)>(GetProcAddress(crt, "fclose"));
    s.real_malloc = reinterpret_cast<decltype(&std::malloc)>(GetProcAddress(crt, "malloc"));
    s.real_fseek = reinterpret_cast<decltype(&std::fseek)>(GetProcAddress(crt, "fseek"));
    s.real_ftell = reinterpret_cast<decltype(&std::ftell)>(GetProcAddress(crt, "ftell"));
    s.real_fread = reinterpret_cast<decltype(&std::fread)>(GetProcAddress(crt, "fread"));
  }
  // Hooks go in only after the real pointers are set; a hook called earlier would jump through
  // null.
  const HMODULE m = plugin.module();
  const auto hook = [&](const char* dll, const char* name, void* fn) {
    hooks_.push_back(std::make_unique<ImportHook>(m, dll, name, fn));
  };
  hook("USER32.dll", "MessageBoxA", reinterpret_cast<void*>(&HookMessageBoxA));
  hook("KERNEL32.dll", "LocalAlloc", reinterpret_cast<void*>(&HookLocalAlloc));
  hook("KERNEL32.dll", "LocalLock", reinterpret_cast<void*>(&HookLocalLock));
  hook("KERNEL32.dll", "LocalUnlock", reinterpret_cast<void*>(&HookLocalUnlock));
  hook("KERNEL32.dll", "LocalFree", reinterpret_cast<void*>(&HookLocalFree));
  hook("msvcrt.dll", "fopen", reinterpret_cast<void*>(&HookFopen));
  hook("msvcrt.dll", "_wfopen", reinterpret_cast<void*>(&HookWfopen));
  hook("msvcrt.dll", "fclose", reinterpret_cast<void*>(&HookFclose));
  hook("msvcrt.dll", "malloc", reinterpret_cast<void*>(&HookMalloc));
  hook("msvcrt.dll", "fseek", reinterpret_cast<void*>(&HookFseek));
  hook("msvcrt.dll", "ftell", reinterpret_cast<void*>(&HookFtell));
  hook("msvcrt.dll", "fread", reinterpret_cast<void*>(&HookFread));
}

// Destroying `hooks_` restores each patched slot.
Monitor::~Monitor() = default;

std::vector<Monitor::Box> Monitor::message_boxes() const {
  Guard lock(State().mutex);
  // Returns a copy made under the lock, so a hook on another thread can go on appending.
  return State().boxes;
}

std::vector<std::string> Monitor::opened_paths() const {
  Guard lock(State().mutex);
  return State().opened;
}

std::vector<std::wstring> Monitor::opened_wide_paths() const {
  Guard lock(State().mutex);
  return State().opened_wide;
}

long Monitor::open_streams() const {
  Guard lock(State().mutex);
  return State().streams;
}

long Monitor::live_blocks() const {
  Guard lock(State().mutex);
  return static_cast<long>(State().live.size());
}

long Monitor::locked_blocks() const {
  Guard lock(State().mutex);
  long n = 0;
  // The mask keeps the lock count, so a block locked three times still adds 1. Handles leave
  // `live` before they are freed, so those queried here are still allocated.
  for (HLOCAL h : State().live) n += (LocalFlags(h) & LMEM_LOCKCOUNT) != 0;
  return n;
}

void Monitor::HostFree(HLOCAL handle) {
  {
    Guard lock(State().mutex);
    // The host's own LocalFree does not pass through the plug-in's import table, so no hook would
    // take the block off the account.
    State().live.erase(handle);
  }
  LocalFree(handle);
}

const char* Monitor::Name(Call call) {
  // Must keep the order of the Call enumerators, which index it.
  static const char* const kNames[kCallKinds] = {"LocalAlloc", "LocalLock", "malloc", "fopen",
                                                 "fseek",      "ftell",     "fread"};
  return kNames[call];
}

long Monitor::calls(Call call) const {
  Guard lock(State().mutex);
  // Includes the calls that were made to fail.
  return State().calls[call];
}

void Monitor::FailAt(Call call, long n) {
  Guard lock(State().mutex);
  // Replaces any countdown still running, but leaves the call count alone.
  State().fail_at[call] = n;
}

void Monitor::ResizeBeforeFseekAt(long n, long size) {
  Guard lock(State().mutex);
  // With n = 3 two seeks pass unchanged and the third finds the file already resized.
  State().resize_at = n;
  State().resize_to = size;
}

void Monitor::DeleteBeforeFopenAt(long n) {
  Guard lock(State().mutex);
  // HookFopen and HookWfopen count this down together.
  State().delete_at = n;
}

}  // namespace host
