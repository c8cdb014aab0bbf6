// What the plug-in's acceptance tests need from the host they run in. The
// same test sources run natively against the plug-in code over the
// stand-ins (native_harness.cpp) and under Wine against the real DLL
// (tests/win/host/win_harness.cpp), so both prove the same behaviour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "zedevgrp_plugin.h"

namespace acceptance {

using Bytes = std::vector<std::uint8_t>;

using GetPluginInfoFn = int(WINAPI*)(int, LPSTR, int);
using IsSupportedFn = int(WINAPI*)(LPCSTR, DWORD_PTR);
using GetPictureInfoFn = int(WINAPI*)(LPCSTR, LONG_PTR, UINT, PictureInfo*);
using GetPictureFn = int(WINAPI*)(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, ProgressCallback,
                                  LONG_PTR);

struct EntryPoints {
  GetPluginInfoFn GetPluginInfo;
  IsSupportedFn IsSupported;
  GetPictureInfoFn GetPictureInfo;
  GetPictureFn GetPicture;
  GetPictureFn GetPreview;
};

// The plug-in under test (loaded once, on first use).
const EntryPoints& Plugin();

struct MessageBoxRecord {
  HWND owner;
  std::string text;
  std::string caption;
  UINT style;
};

// Watches what the plug-in does with memory, locks, streams and the message
// box from construction on, and fails chosen calls. One at a time.
class Watch {
 public:
  Watch();
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Blocks the plug-in allocated and nobody freed yet, and those of them
  // still locked.
  long live_blocks() const;
  long locked_blocks() const;
  // Streams the plug-in (or, natively, this process) opened and did not close.
  long open_streams() const;
  std::vector<MessageBoxRecord> message_boxes() const;

  // Make the nth LocalAlloc / LocalLock from now (1 = the next) fail.
  void FailLocalAllocAt(long n);
  void FailLocalLockAt(long n);
  // Make the nth malloc from now fail, delete the file named by the nth
  // fopen from now just before it happens, or list the names fopen was
  // given. Where the host cannot do it, these return false / nothing and the
  // test skips that part.
  bool FailMallocAt(long n);
  bool DeleteBeforeOpenAt(long n);
  bool CanListOpens() const;
  std::vector<std::string> opened_paths() const;

 private:
  long base_streams_ = 0;
};

// What a host does with a block the plug-in handed over.
long BlockLockCount(HLOCAL handle);
Bytes BlockBytes(HLOCAL handle);  // locks, copies the whole block, unlocks
void HostFree(HLOCAL handle);

// A fresh directory for the test's files, removed with them afterwards.
using ScratchDir = testing_support::TempDir;

}  // namespace acceptance
