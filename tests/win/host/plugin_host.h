// A host of our own for the real plug-in DLL: loads it, resolves its entry
// points, and stands between it and the system calls it imports, counting
// them and failing them on request.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zedevgrp_plugin.h"

namespace host {

using GetPluginInfoFn = int(WINAPI*)(int, LPSTR, int);
using IsSupportedFn = int(WINAPI*)(LPCSTR, DWORD_PTR);
using GetPictureInfoFn = int(WINAPI*)(LPCSTR, LONG_PTR, UINT, PictureInfo*);
using GetPictureFn = int(WINAPI*)(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressCallback,
                                  LONG_PTR);
// The wide-path twins, exported by the 64-bit zedevGRP.sph only.
using GetPluginInfoWFn = int(WINAPI*)(int, LPWSTR, int);
using IsSupportedWFn = int(WINAPI*)(LPCWSTR, DWORD_PTR);
using GetPictureInfoWFn = int(WINAPI*)(LPCWSTR, LONG_PTR, UINT, PictureInfo*);
using GetPictureWFn = int(WINAPI*)(LPCWSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressCallback,
                                   LONG_PTR);

// The plug-in module, loaded for the lifetime of this object.
class Plugin {
 public:
  explicit Plugin(const char* path = ZEDEV_PLUGIN_PATH);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  HMODULE module() const { return module_; }
  bool loaded() const { return module_ != nullptr; }

  // Entry points resolved by name.
  GetPluginInfoFn GetPluginInfo = nullptr;
  IsSupportedFn IsSupported = nullptr;
  GetPictureInfoFn GetPictureInfo = nullptr;
  GetPictureFn GetPicture = nullptr;
  GetPictureFn GetPreview = nullptr;
  // Null where the module does not export them.
  GetPluginInfoWFn GetPluginInfoW = nullptr;
  IsSupportedWFn IsSupportedW = nullptr;
  GetPictureInfoWFn GetPictureInfoW = nullptr;
  GetPictureWFn GetPictureW = nullptr;
  GetPictureWFn GetPreviewW = nullptr;

 private:
  HMODULE module_ = nullptr;
};

// Replaces one imported function in `module`'s import address table for the
// lifetime of this object. `original` is the function it replaced.
class ImportHook {
 public:
  ImportHook(HMODULE module, const char* dll, const char* function, void* replacement);
  ~ImportHook();
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;
  bool active() const { return slot_ != nullptr; }
  void* original() const { return original_; }

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};

// Hooks MessageBoxA (recorded, never shown), LocalAlloc/LocalLock/
// LocalUnlock/LocalFree, fopen/_wfopen/fclose and malloc in the plug-in for the
// lifetime of this object, keeping account of blocks, locks and streams and
// failing chosen calls. One Monitor at a time; calls from any thread count.
class Monitor {
 public:
  explicit Monitor(const Plugin& plugin);
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  struct Box {
    HWND owner;
    std::string text;
    std::string caption;
    UINT style;
  };
  std::vector<Box> message_boxes() const;
  std::vector<std::string> opened_paths() const;  // every fopen attempt, in order
  // Every _wfopen attempt, in order, and the same names in the ANSI code
  // page (as fopen would have been given them) within opened_paths.
  std::vector<std::wstring> opened_wide_paths() const;
  long open_streams() const;                      // successful fopens minus fcloses
  long live_blocks() const;                       // allocated by the plug-in, not yet freed
  long locked_blocks() const;                     // of those, still locked

  // The host frees a block the plug-in handed over (kept in the account).
  void HostFree(HLOCAL handle);

  // The imports that can be counted and failed. A failed LocalAlloc,
  // LocalLock, malloc or fopen answers null, a failed fseek -1, a failed
  // ftell -1, a failed fread 0.
  enum Call { kLocalAlloc, kLocalLock, kMalloc, kFopen, kFseek, kFtell, kFread, kCallKinds };
  static const char* Name(Call call);

  // Calls of that kind the plug-in made since the Monitor was created.
  long calls(Call call) const;
  // Make the nth call of that kind from now (1 = the next) fail; 0 disarms.
  void FailAt(Call call, long n);
  void FailLocalAllocAt(long n) { FailAt(kLocalAlloc, n); }
  void FailLocalLockAt(long n) { FailAt(kLocalLock, n); }
  void FailMallocAt(long n) { FailAt(kMalloc, n); }

  // Just before the nth fopen or _wfopen from now, delete the file it names.
  void DeleteBeforeFopenAt(long n);
  // Just before the nth fseek from now, cut or extend the file behind that
  // stream to `size` bytes through a handle of this host's own, as another
  // program writing the file at that moment would.
  void ResizeBeforeFseekAt(long n, long size);

 private:
  std::vector<std::unique_ptr<ImportHook>> hooks_;
};

}  // namespace host
