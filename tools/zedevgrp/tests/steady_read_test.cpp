// The check that a file read whole was one version of itself: a file whose
// time is recent is read again, so bytes of another version are caught even
// when the size and time before and after the read agree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "png_io.h"
#include "steady_read.h"
#include "zedevgrp_test_support.h"

namespace {

using namespace zedevgrp_test;
namespace fs = std::filesystem;

enum class Change { None, Time, Size };

TEST(SteadyRead, TellsAMixedReadFromAWholeOne) {
  const struct {
    const char* name;
    std::size_t size;
    int age_s;            // the file's time this long before now (negative: ahead)
    std::ptrdiff_t flip;  // the byte of the read that differs from the file; -1 none
    bool short_read;      // the read gave one byte fewer
    Change change;        // what changed between the stamp and the check
    bool holds;
  } cases[] = {
      {"recent, as read", 1000, 0, -1, false, Change::None, true},
      {"recent, first byte of another version", 1000, 0, 0, false, Change::None, false},
      {"recent, last byte of another version", 1000, 0, 999, false, Change::None, false},
      {"recent, another version past the first chunk", 200000, 0, 150000, false, Change::None,
       false},
      {"recent, one byte short", 1000, 0, -1, true, Change::None, false},
      {"just within the settling time", 1000, 2, 10, false, Change::None, false},
      {"time ahead of the clock", 1000, -60, 10, false, Change::None, false},
      {"settled, as read", 1000, 10, -1, false, Change::None, true},
      {"settled, empty file", 0, 10, -1, false, Change::None, true},
      {"settled, time changed during the read", 1000, 10, -1, false, Change::Time, false},
      {"settled, size changed during the read", 1000, 10, -1, false, Change::Size, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Bytes content(c.size);
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::string path = dir.Write("PIC.GRP", content);
    const auto time = fs::file_time_type::clock::now() - std::chrono::seconds(c.age_s);
    fs::last_write_time(path, time);
    const grp::SteadyRead steady(path);
    Bytes read = content;
    if (c.flip >= 0) read[static_cast<std::size_t>(c.flip)] ^= 0x55;
    if (c.short_read) read.pop_back();
    if (c.change == Change::Time) fs::last_write_time(path, time + std::chrono::seconds(1));
    if (c.change == Change::Size) fs::resize_file(path, c.size + 1);
    EXPECT_EQ(steady.Holds(read), c.holds);
  }
}

TEST(SteadyRead, AFileThatIsNotThereNeverHolds) {
  TempDir dir;
  const grp::SteadyRead steady(dir.File("GONE.GRP"));
  EXPECT_FALSE(steady.Holds({}));
}

}  // namespace

namespace {

// A picture of literals only, every pixel `index`: any mixture of two such
// versions is a picture too.
Bytes Uniform(std::uint8_t index, std::size_t width, std::size_t height) {
  Bytes b;
  for (std::size_t y = 0; y < height; ++y) {
    b.insert(b.end(), width, index);
    b.push_back(0xFF);
  }
  b.push_back(0xFF);
  return b;
}

// A writer that rewrites `picture` in place, 64 KiB a write, with a pause
// between writes, alternating versions `a` and `b` (of one size) until it
// is killed; its process id.
pid_t StartRewriting(const std::string& picture, const Bytes& a, const Bytes& b) {
  const pid_t writer = fork();
  if (writer == 0) {
    // System calls only, on buffers made before the fork.
    const int fd = open(picture.c_str(), O_WRONLY);
    for (;;)
      for (const Bytes* version : {&a, &b})
        for (std::size_t at = 0; at < version->size(); at += 65536) {
          const std::size_t n = std::min<std::size_t>(65536, version->size() - at);
          if (pwrite(fd, version->data() + at, n, static_cast<off_t>(at)) < 0) _exit(1);
          // A writer that computes what it writes between its writes.
          const timespec pause{0, 200000};
          nanosleep(&pause, nullptr);
        }
  }
  return writer;
}

// The same file under 32 names in `dir`/in, so that one run reads it many
// times at once.
void LinkMany(const TempDir& dir, const std::string& picture, const std::string& palette) {
  fs::create_directory(dir.path() / "in");
  for (int i = 0; i < 32; ++i) {
    fs::create_hard_link(picture, dir.path() / "in" / ("M" + std::to_string(i) + ".GRP"));
    fs::create_hard_link(palette, dir.path() / "in" / ("M" + std::to_string(i) + ".PAL"));
  }
}

// Whether every pixel of `png` is one index.
bool OneIndex(const zedevgrp::PngImage& png) {
  for (const std::uint8_t p : png.pixels)
    if (p != png.pixels[0]) return false;
  return true;
}

// to-png beside a writer that rewrites the picture in place: every PNG
// written is one version or the other.
TEST(SteadyRead, ToPngNeverWritesAMixtureOfTwoVersions) {
  TempDir dir;
  const Bytes a = Uniform(1, 1000, 1000), b = Uniform(2, 1000, 1000);
  const std::string picture = dir.Write("MIXED.GRP", a);
  const std::string palette = dir.Write("MIXED.PAL", Bytes(256, 0x42));
  LinkMany(dir, picture, palette);
  const pid_t writer = StartRewriting(picture, a, b);
  ASSERT_GE(writer, 0);
  int mixed = 0, refused = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (std::chrono::steady_clock::now() < deadline) {
    fs::remove_all(dir.path() / "out");
    const RunResult r = RunZedevgrp(dir, "to-png --quiet -j 8 --level 0 in -o out");
    for (int i = 0; i < 32; ++i) {
      zedevgrp::PngImage png;
      std::string error;
      if (!zedevgrp::ReadPng(dir.File("out/M" + std::to_string(i) + ".png"), png, error)) {
        ++refused;
        continue;
      }
      if (!OneIndex(png)) ++mixed;
    }
    if (r.code != 0) {
      EXPECT_NE(r.err.find("changed while it was read"), std::string::npos) << r.err;
    }
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(refused, 0) << "the reads never met a write";
}

// thumbnail-cache, which reads in chunks, beside the same writer: every
// entry it caches is the thumbnail of one version or the other, and a
// picture it refuses is refused as changed while it was read.
TEST(SteadyRead, ThumbnailCacheNeverCachesAMixtureOfTwoVersions) {
  TempDir dir;
  const Bytes a = Uniform(1, 1000, 1000), b = Uniform(2, 1000, 1000);
  const std::string picture = dir.Write("MIXED.GRP", a);
  const std::string palette = dir.Write("MIXED.PAL", Bytes(256, 0x42));
  LinkMany(dir, picture, palette);
  const pid_t writer = StartRewriting(picture, a, b);
  ASSERT_GE(writer, 0);
  int mixed = 0, refused = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (std::chrono::steady_clock::now() < deadline) {
    fs::remove_all(dir.path() / "cache");
    const RunResult r =
        RunZedevgrp(dir, "thumbnail-cache -q -j 8 in", "XDG_CACHE_HOME=\"$PWD/cache\"");
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "cache", ec)) {
      if (entry.path().extension() != ".png") continue;
      zedevgrp::PngImage png;
      std::string error;
      ASSERT_TRUE(zedevgrp::ReadPng(entry.path().string(), png, error)) << error;
      if (!OneIndex(png)) ++mixed;
    }
    for (std::size_t at = r.err.find("zedevgrp: "); at != std::string::npos;
         at = r.err.find("zedevgrp: ", at + 1)) {
      ++refused;
      const std::size_t end = r.err.find('\n', at);
      EXPECT_NE(r.err.substr(at, end - at).find("changed while it was read"), std::string::npos)
          << r.err;
    }
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(refused, 0) << "the reads never met a write";
}

}  // namespace
