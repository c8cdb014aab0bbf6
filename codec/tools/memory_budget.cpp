#include "memory_budget.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform_layer.h"

namespace grp {

MemoryBudget::Hold::~Hold() {
  if (!budget_) return;
  {
    std::lock_guard<std::mutex> hold(budget_->lock_);
    budget_->held_ -= bytes_;
  }
  budget_->freed_.notify_all();
}

MemoryBudget::Hold MemoryBudget::Take(std::uint64_t bytes) {
  std::unique_lock<std::mutex> hold(lock_);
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

// The least of the limits in `file` of `group` and of every group above it
// up to the hierarchy's root at `root`.
std::uint64_t LeastLimitUp(const std::string& root, std::string group, const char* file) {
  std::uint64_t limit = kNoLimit;
  for (;;) {
    limit = std::min(limit, ReadLimit(root + (group == "/" ? "" : group) + "/" + file));
    const std::size_t slash = group.rfind('/');
    if (group.empty() || group == "/" || slash == std::string::npos) break;
    group = slash == 0 ? "/" : group.substr(0, slash);
  }
  return limit;
}

}  // namespace

std::uint64_t CgroupLimit(const std::string& cgroup_root, const std::string& proc_self_cgroup) {
  std::uint64_t limit = kNoLimit;
  std::istringstream cgroups(proc_self_cgroup);
  // Every group's limit applies from this process's group up to the root:
  // in cgroup v2 always, in v1 wherever the hierarchy is in use, which is
  // all that a limit set above ever means there.
  // Each line: hierarchy id, its controllers joined by commas, the group.
  for (std::string line; std::getline(cgroups, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    // Built by appending: GCC 12 takes "," + a string for an overlapping copy.
    std::string controllers(1, ',');
    controllers.append(line, first + 1, second - first - 1).push_back(',');
    const std::string group = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers == ",,")
      limit = std::min(limit, LeastLimitUp(cgroup_root, group, "memory.max"));
    else if (controllers.find(",memory,") != std::string::npos)
      limit = std::min(limit,
                       LeastLimitUp(cgroup_root + "/memory", group, "memory.limit_in_bytes"));
  }
  return limit;
}

namespace {

std::uint64_t OwnCgroupLimit() {
  std::ifstream in("/proc/self/cgroup");
  std::ostringstream text;
  text << in.rdbuf();
  return CgroupLimit("/sys/fs/cgroup", text.str());
}

}  // namespace

std::uint64_t MachineMemoryBudget() {
  if (const char* mib = std::getenv("ZEDEVGRP_MEMORY_MIB")) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(mib, &end, 10);
    if (*mib && *end == '\0' && value > 0 && value < (kNoLimit >> 20)) return value << 20;
  }
  const platform::MemoryLimits limits = platform::SystemMemoryLimits();
  const std::uint64_t memory = std::min(limits.physical, OwnCgroupLimit());
  std::uint64_t budget = memory == kNoLimit ? kNoLimit : memory / 4 * 3;
  if (limits.address_space != kNoLimit) budget = std::min(budget, limits.address_space / 2);
  return budget;
}

void ShareMallocArenasUnderAddressLimit() {
#if defined(__GLIBC__)
  if (platform::SystemMemoryLimits().address_space != kNoLimit) mallopt(M_ARENA_MAX, 1);
#endif
}

MemoryBudget& ConversionBudget() {
  static MemoryBudget budget(MachineMemoryBudget());
  return budget;
}

}  // namespace grp
