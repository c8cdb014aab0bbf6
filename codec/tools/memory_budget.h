// The memory a process's readers share (a batch's conversions, a thread
// pool's reads): each one takes what its picture will need before it
// allocates it, and waits while the others hold too much, so that large
// pictures are read one after another instead of all at once, and the
// process stays within the machine's memory, its cgroup's limit and its
// address-space limit rather than being killed by the kernel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace grp {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t total) : total_(total) {}

  // What one conversion holds, given back when it ends.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    friend class MemoryBudget;
    Hold(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Waits until `bytes` fit beside what the others hold, then holds them. A
  // conversion larger than the whole budget waits until it is alone.
  Hold Take(std::uint64_t bytes);

  std::uint64_t total() const { return total_; }

 private:
  std::uint64_t total_;
  std::uint64_t held_ = 0;
  std::mutex lock_;
  std::condition_variable freed_;
};

// The budget of this machine for one process: three quarters of the least
// of its physical memory and its cgroup's memory limit, and half of its
// address-space limit (ulimit -v). ZEDEVGRP_MEMORY_MIB, when set to a
// number, is the budget in MiB instead.
std::uint64_t MachineMemoryBudget();

// The least memory limit of the cgroups `proc_self_cgroup` (the text of
// /proc/self/cgroup) names and of the groups above them, read from the
// cgroup file systems under `cgroup_root` (/sys/fs/cgroup: v2 there, the
// v1 memory controller in its memory folder); UINT64_MAX when none is set.
std::uint64_t CgroupLimit(const std::string& cgroup_root, const std::string& proc_self_cgroup);

// The budget every reader of this process shares (MachineMemoryBudget).
MemoryBudget& ConversionBudget();

// Under an address-space limit (ulimit -v), lets all threads share malloc's
// arenas: each thread's own arena would reserve 64 MiB of that space, which
// a few workers exhaust before any picture is read. Call before starting
// threads.
void ShareMallocArenasUnderAddressLimit();

}  // namespace grp
