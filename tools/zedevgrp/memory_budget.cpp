/*
 * Makes callers wait for a share of a memory total, and derives that total from an environment
 * variable or the system's limits. Take blocks until its bytes fit; destroying the Hold it returns
 * gives them back and wakes the waiters. A Hold points at its budget, so the budget must outlive
 * it.
 */
#include "memory_budget.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "fs.h"

namespace zedevgrp {

MemoryBudget::Hold::~Hold() {
  // A moved-from Hold has a null budget_, so the bytes are given back only once.
  if (!budget_) return;
  {
    std::lock_guard<std::mutex> hold(budget_->lock_);
    budget_->held_ -= bytes_;
  }
  // Waiters want different amounts, so a single wakeup could reach one that still does not fit.
  budget_->freed_.notify_all();
}

MemoryBudget::Hold MemoryBudget::Take(std::uint64_t bytes) {
  std::unique_lock<std::mutex> hold(lock_);
  // An oversized request admitted alone leaves held_ above total_; the min keeps the subtraction
  // from wrapping. With total_ 100 and held_ 70, 30 passes and 31 waits.
  freed_.wait(hold, [&] { return held_ == 0 || bytes <= total_ - std::min(total_, held_); });
  held_ += bytes;
  return Hold(this, bytes);
}

namespace {

constexpr std::uint64_t kNoLimit = UINT64_MAX;

std::uint64_t ReadLimit(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text == "max") return kNoLimit;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  return *end == '\0' && value > 0 ? value : kNoLimit;
}

// The memory limit of this process's cgroup and of those above it (cgroup
// v2), or of the v1 memory controller's group.
std::uint64_t CgroupLimit() {
  std::uint64_t limit = kNoLimit;
  std::ifstream cgroups("/proc/self/cgroup");
  for (std::string line; std::getline(cgroups, line);) {
    if (line.rfind("0::", 0) == 0) {
      // The limits of every group from this one up to the root apply.
      for (std::string group = line.substr(3);;) {
        // For /a/b this reads the limits of /a/b, /a and then the root; an unreadable file counts
        // as no limit.
        limit = std::min(limit, ReadLimit("/sys/fs/cgroup" + (group == "/" ? "" : group) +
                                          "/memory.max"));
        const std::size_t slash = group.rfind('/');
        if (group.empty() || group == "/" || slash == std::string::npos) break;
        group = slash == 0 ? "/" : group.substr(0, slash);
      }
    } else if (const auto at = line.find(":memory:"); at != std::string::npos) {
      limit = std::min(limit, ReadLimit("/sys/fs/cgroup/memory" + line.substr(at + 8) +
                                        "/memory.limit_in_bytes"));
    }
  }
  return limit;
}

}  // namespace

std::uint64_t MachineMemoryBudget() {
  if (const char* mib = std::getenv("ZEDEVGRP_MEMORY_MIB")) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(mib, &end, 10);
    // The upper bound keeps the shift to bytes from overflowing; a rejected value falls through to
    // the measured limits.
    if (*mib && *end == '\0' && value > 0 && value < (kNoLimit >> 20)) return value << 20;
  }
  const MemoryLimits limits = SystemMemoryLimits();
  const std::uint64_t memory = std::min(limits.physical, CgroupLimit());
  std::uint64_t budget = memory == kNoLimit ? kNoLimit : memory / 4 * 3;
  if (limits.address_space != kNoLimit) budget = std::min(budget, limits.address_space / 2);
  return budget;
}

void ShareMallocArenasUnderAddressLimit() {
#if defined(__GLIBC__)
  if (SystemMemoryLimits().address_space != kNoLimit) mallopt(M_ARENA_MAX, 1);
#endif
}

MemoryBudget& ConversionBudget() {
  static MemoryBudget budget(MachineMemoryBudget());
  return budget;
}

}  // namespace zedevgrp
