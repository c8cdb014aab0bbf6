// Native stand-ins for the few Windows types and calls the plug-in uses, so
// that plugin/ builds and runs on any system. The local-memory calls keep an
// account of live blocks and locks and can be told to fail, which tests use
// to drive every failure path of GetPicture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#define WINAPI
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define MB_OK 0x00000000u

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using LONG_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using HLOCAL = void*;
using HWND = void*;
using LPSTR = char*;
using LPCSTR = const char*;

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
void* LocalLock(HLOCAL hMem);
BOOL LocalUnlock(HLOCAL hMem);
HLOCAL LocalFree(HLOCAL hMem);
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

namespace standin {

struct LocalStats {
  long live_blocks;    // allocated and not freed
  long locked_blocks;  // with a lock count above zero
  long allocs;         // LocalAlloc calls so far
  long locks;          // LocalLock calls so far
  long bad_handles;    // calls with a handle that is not live (double free...)
};

LocalStats Stats();

// Make the nth LocalAlloc / LocalLock from now (1 = the next) fail; 0 never.
void FailLocalAllocAt(long n);
void FailLocalLockAt(long n);

// Size and lock count of a live block; -1 when the handle is not live.
long BlockSize(HLOCAL h);
long BlockLockCount(HLOCAL h);

struct MessageBoxCall {
  long count;
  HWND owner;
  std::string text;
  std::string caption;
  UINT style;
};
MessageBoxCall LastMessageBox();

// Free every live block and forget every counter and armed failure.
void Reset();

}  // namespace standin
