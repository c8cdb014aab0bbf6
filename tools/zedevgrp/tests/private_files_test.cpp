// The platform layer's writes for this user alone, as thumbnail-cache puts
// its entries: folders made with their missing parents, each 0700, and a
// file put in place whole, 0600, or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform_layer.h"
#include "zedevgrp_test_support.h"

namespace {

using namespace zedevgrp_test;
namespace fs = std::filesystem;

unsigned ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

std::size_t EntriesIn(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(PrivateFiles, FoldersAreMadeWithTheirParentsForThisUserAlone) {
  struct Case {
    const char* name;
    const char* dir;      // under the scratch directory
    int error;            // what MakePrivateDirectories answers
    const char* made[3];  // folders that must be there afterwards, 0700 each
  };
  const Case cases[] = {
      {"one new folder", "a", 0, {"a"}},
      {"three new levels", "a/b/c", 0, {"a", "a/b", "a/b/c"}},
      {"a trailing slash", "a/b/", 0, {"a", "a/b"}},
      {"a folder already there", "old", 0, {}},
      {"below a regular file", "file/x", ENOTDIR, {}},
      {"a regular file itself", "file", ENOTDIR, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir.path() / "old");
    dir.Write("file", {1, 2, 3});
    EXPECT_EQ(grp::platform::MakePrivateDirectories(dir.File(c.dir)), c.error);
    for (const char* made : c.made) {
      if (made == nullptr) break;
      EXPECT_TRUE(fs::is_directory(dir.path() / made)) << made;
      EXPECT_EQ(ModeOf(dir.File(made)), 0700u) << made;
    }
  }
}

TEST(PrivateFiles, AFileIsPutInPlaceWholeOrNotAtAll) {
  struct Case {
    const char* name;
    const char* target;  // under the scratch directory: it holds "old" (bytes 9 9) and "folder"
    std::string bytes;
    int error;
  };
  const Case cases[] = {
      {"a new file", "new", "abc", 0},
      {"an empty file", "new", "", 0},
      {"over an older file", "old", "abcdef", 0},
      {"into a folder that is not there", "missing/new", "abc", ENOENT},
      {"over a folder: written, then not renamed", "folder", "abc", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("old", {9, 9});
    fs::create_directory(dir.path() / "folder");
    const std::size_t before = EntriesIn(dir.path());
    EXPECT_EQ(grp::platform::WritePrivateFile(dir.File(c.target), c.bytes), c.error);
    if (c.error != 0) {
      EXPECT_EQ(EntriesIn(dir.path()), before) << "a file was left behind";
      EXPECT_EQ(ReadText(dir.File("old")), "\x09\x09");
      continue;
    }
    EXPECT_EQ(ReadText(dir.File(c.target)), c.bytes);
    EXPECT_EQ(ModeOf(dir.File(c.target)), 0600u);
    // Nothing beside it: the file it was written into became the target.
    EXPECT_EQ(EntriesIn(dir.path()), before + (std::string(c.target) == "old" ? 0 : 1));
  }
}

}  // namespace
