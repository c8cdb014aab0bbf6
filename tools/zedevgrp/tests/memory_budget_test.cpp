// The budget's reading of cgroup limits: every group from this process's
// own up to the root counts, in cgroup v2 and in the v1 memory controller,
// over a cgroup tree made in a scratch folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "memory_budget.h"
#include "zedevgrp_test_support.h"

namespace {

using namespace zedevgrp_test;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kNone = UINT64_MAX;

TEST(MemoryBudget, CgroupLimitsOfEveryGroupAbove) {
  // v1 writes "no limit" as the largest multiple of the page size.
  const std::string v1_unlimited = "9223372036854771712";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below the root
    std::string proc_self_cgroup;
    std::uint64_t limit;
  } cases[] = {
      {"v2, own group", {{"a/b/memory.max", "104857600"}}, "0::/a/b\n", 100 * kMiB},
      {"v2, a parent's", {{"a/memory.max", "4294967296"}, {"a/b/memory.max", "max"}},
       "0::/a/b\n", 4096 * kMiB},
      {"v2, the least of both", {{"a/memory.max", "209715200"}, {"a/b/memory.max", "419430400"}},
       "0::/a/b\n", 200 * kMiB},
      {"v2, none", {{"a/b/memory.max", "max"}}, "0::/a/b\n", kNone},
      {"v1, own group", {{"memory/a/b/memory.limit_in_bytes", "104857600"}},
       "4:memory:/a/b\n0::/\n", 100 * kMiB},
      {"v1, a parent's",
       {{"memory/a/memory.limit_in_bytes", "4294967296"},
        {"memory/a/b/memory.limit_in_bytes", v1_unlimited}},
       "12:pids:/a/b\n4:memory:/a/b\n1:name=systemd:/a/b\n", 4096 * kMiB},
      {"v1, the root's", {{"memory/memory.limit_in_bytes", "314572800"}}, "4:memory:/a/b\n",
       300 * kMiB},
      {"v1, memory among other controllers",
       {{"memory/a/memory.limit_in_bytes", "104857600"}}, "3:cpu,memory:/a/b\n", 100 * kMiB},
      {"v1, no memory controller", {{"memory/a/memory.limit_in_bytes", "104857600"}},
       "3:cpu,cpuacct:/a\n", kNone},
      {"v1 and v2 both", {{"memory/a/memory.limit_in_bytes", "104857600"}, {"memory.max", "52428800"}},
       "4:memory:/a\n0::/\n", 50 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, text] : c.files) {
      fs::create_directories((dir.path() / name).parent_path());
      dir.Write(name, Bytes(text.begin(), text.end()));
    }
    EXPECT_EQ(grp::CgroupLimit(dir.path().string(), c.proc_self_cgroup), c.limit);
  }
}

}  // namespace
