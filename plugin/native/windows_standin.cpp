/*
 * Keeps a table of live memory blocks, keyed by handle, behind the local-memory calls, and
 * remembers the last message box instead of showing one. Allocation adds an entry, locking and
 * unlocking move its count, and freeing removes it. The functions in namespace standin read or
 * reset that same table and its counters, or arm failures. One mutex guards this state for the
 * length of a call.
 */
#include "windows_standin.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

struct Block {
  void* data;
  std::size_t size;
  long lock_count;
};

struct State {
  std::mutex mutex;
  std::unordered_map<HLOCAL, Block> blocks;
  long allocs = 0;
  long locks = 0;
  long bad_handles = 0;
  long fail_alloc_at = 0;
  long fail_lock_at = 0;
  standin::MessageBoxCall last_box{0, nullptr, {}, {}, 0};
};

State& state() {
  static State s;
  return s;
}

}  // namespace

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  ++s.allocs;
  // A countdown: armed with 2, the next call leaves 1 and succeeds, the second reaches 0 and
  // fails, and later calls succeed again. The refused call still counts in allocs.
  if (s.fail_alloc_at > 0 && --s.fail_alloc_at == 0) return nullptr;
  // malloc(0) may answer null, which would look like a failure, so an empty block gets one byte
  // while its recorded size stays 0.
  void* data = (uFlags & LMEM_ZEROINIT) ? std::calloc(uBytes ? uBytes : 1, 1)
                                        : std::malloc(uBytes ? uBytes : 1);
  if (!data) return nullptr;
  // A movable block's handle is not its address, as on Windows: using one
  // for the other shows up at once.
  auto* handle = static_cast<HLOCAL>(new char);
  s.blocks[handle] = Block{data, uBytes, 0};
  return handle;
}

void* LocalLock(HLOCAL hMem) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  ++s.locks;
  auto it = s.blocks.find(hMem);
  if (it == s.blocks.end()) {
    ++s.bad_handles;
    return nullptr;
  }
  // Tested after the lookup, so a bad handle does not use up the countdown.
  if (s.fail_lock_at > 0 && --s.fail_lock_at == 0) return nullptr;
  ++it->second.lock_count;
  return it->second.data;
}

BOOL LocalUnlock(HLOCAL hMem) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.blocks.find(hMem);
  if (it == s.blocks.end() || it->second.lock_count == 0) {
    ++s.bad_handles;
    return 0;
  }
  // Non-zero while locks remain: a count of 2 answers 1, then a count of 1 answers 0.
  return --it->second.lock_count != 0;
}

HLOCAL LocalFree(HLOCAL hMem) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.blocks.find(hMem);
  if (it == s.blocks.end()) {
    ++s.bad_handles;
    // The handle coming back means failure; null means freed, even if the block was still locked.
    return hMem;
  }
  std::free(it->second.data);
  s.blocks.erase(it);
  delete static_cast<char*>(hMem);
  return nullptr;
}

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.last_box = {s.last_box.count + 1, hWnd, lpText ? lpText : "", lpCaption ? lpCaption : "",
                uType};
  return 1;  // IDOK
}

namespace standin {

LocalStats Stats() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  long locked = 0;
  // Adds one per locked block, however deep its lock count.
  for (const auto& [handle, block] : s.blocks) locked += block.lock_count > 0;
  return {static_cast<long>(s.blocks.size()), locked, s.allocs, s.locks, s.bad_handles};
}

void FailLocalAllocAt(long n) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.fail_alloc_at = n;
}

void FailLocalLockAt(long n) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.fail_lock_at = n;
}

long BlockSize(HLOCAL h) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.blocks.find(h);
  return it == s.blocks.end() ? -1 : static_cast<long>(it->second.size);
}

long BlockLockCount(HLOCAL h) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.blocks.find(h);
  return it == s.blocks.end() ? -1 : it->second.lock_count;
}

MessageBoxCall LastMessageBox() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.last_box;
}

void Reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (auto& [handle, block] : s.blocks) {
    std::free(block.data);
    delete static_cast<char*>(handle);
  }
  s.blocks.clear();
  s.allocs = s.locks = s.bad_handles = 0;
  s.fail_alloc_at = s.fail_lock_at = 0;
  s.last_box = {0, nullptr, {}, {}, 0};
}

}  // namespace standin
