// A host of our own for the real plug-in DLL: loads it, resolves its entry
// points, and stands between it and the system calls it imports, counting
// them and failing them on request.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zedevgrp_plugin.h"

namespace host {

using GetPluginInfoFn = int(WINAPI*)(int, LPSTR, int);
using IsSupportedFn = int(WINAPI*)(LPCSTR, DWORD_PTR);
using GetPictureInfoFn = int(WINAPI*)(LPCSTR, LONG_PTR, UINT, PictureInfo*);
using GetPictureFn = int(WINAPI*)(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressCallback,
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

// Counts of what the plug-in did through its imports while a Monitor was
// installed.
struct Counts {
  long local_allocs = 0, local_frees = 0, local_locks = 0, local_unlocks = 0;
  long fopens = 0, fcloses = 0;  // successful opens, and closes
  long mallocs = 0, frees = 0;
  long message_boxes = 0;
};

struct MessageBoxRecord {
  HWND owner;
  std::string text;
  std::string caption;
  UINT style;
};

// Hooks MessageBoxA (recorded, never shown), LocalAlloc/LocalLock/
// LocalUnlock/LocalFree, fopen/fclose and malloc/free in the plug-in, for the
// lifetime of this object. One Monitor at a time; its counters are shared by
// all threads.
class Monitor {
 public:
  explicit Monitor(const Plugin& plugin);
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  Counts counts() const;
  std::vector<MessageBoxRecord> message_boxes() const;
  std::vector<std::string> opened_paths() const;  // every fopen attempt, in order

  // Make the nth call from now (1 = the next) fail; 0 disarms.
  void FailLocalAllocAt(long n);
  void FailLocalLockAt(long n);
  void FailMallocAt(long n);
  void FailFopenAt(long n);
  // Before the nth fopen from now, delete the file it names.
  void DeleteBeforeFopenAt(long n);

  // Live blocks (allocated, not freed) and blocks still locked, by handle.
  long live_blocks() const;
  long locked_blocks() const;
  bool all_streams_closed() const;
};

}  // namespace host
