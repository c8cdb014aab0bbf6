// zedevgrp against input made to hurt it: PNG files that declare more than
// they hold, too little memory, interrupts and kills in the middle of a
// batch, outputs that would land on the files a conversion reads, pairs
// that cannot be put in place, long names, trees it may not list, files
// that are no regular files, and pictures at the plug-in's limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "grp_encoder.h"
#include "output_file.h"
#include "zedevgrp_test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEDEVGRP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEDEVGRP_SANITIZED 1
#endif
#endif

namespace {

using namespace zedevgrp_test;
using testing_support::Cat;
using testing_support::EndRow;
using testing_support::Literal;
using testing_support::RunOf;
namespace fs = std::filesystem;

Bytes Signature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

Bytes Ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type) {
  Bytes ihdr;
  Put32(ihdr, width);
  Put32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, colour_type, 0, 0, 0});
  return ihdr;
}

// zlib data of `rows` rows of `row_bytes` zero bytes, each after filter
// byte 0, made a slice at a time.
Bytes ZeroRows(std::size_t row_bytes, std::size_t rows) {
  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  const Bytes zeros(1 << 20, 0);
  Bytes packed;
  std::uint8_t buffer[1 << 16];
  for (std::uint64_t left = static_cast<std::uint64_t>(row_bytes + 1) * rows;;) {
    const auto take = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
    left -= take;
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = take;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      status = deflate(&z, flush);
      packed.insert(packed.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
    if (flush == Z_FINISH && status == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return packed;
}

Bytes Pal() {
  Bytes pal(256);
  for (std::size_t i = 0; i < pal.size(); ++i) pal[i] = static_cast<std::uint8_t>(i * 3);
  return pal;
}

// A GRP of `width` x `height` pixels in a few bytes: the first row in runs
// of value 1, every later row empty.
Bytes WideGrp(std::int32_t width, std::int32_t height) {
  Bytes grp;
  for (std::int32_t left = width; left > 0; left -= 126) {
    const int n = left < 126 ? left : 126;
    grp.insert(grp.end(), {1, static_cast<std::uint8_t>(0x80 + n)});
  }
  grp.insert(grp.end(), static_cast<std::size_t>(height) + 1, 0xFF);
  return grp;
}

struct Measured {
  int code = -1;  // exit status, or 128 + the signal that ended it
  long peak_kib = 0;
  std::string out, err;
};

// Runs zedevgrp with `args` in `dir` under `ulimit -v limit_kib`, and measures
// its peak resident size from the rusage its parent collects. That peak
// counts the pages this process holds at the fork as well: compare it with
// the peak of a run that does nothing (Floor).
// `environment` (NAME=VALUE words) is set for zedevgrp alone.
Measured RunLimited(const TempDir& dir, const std::string& args, long limit_kib,
                    const std::string& environment = "") {
  const std::string out = dir.File(".stdout"), err = dir.File(".stderr");
  const std::string command = "cd '" + dir.path().string() + "' && ulimit -v " +
                              std::to_string(limit_kib) + " && " + environment + " exec '" ZEDEVGRP_PATH "' " + args +
                              " >'" + out + "' 2>'" + err + "'";
  Measured m;
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return m;
  m.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.peak_kib = usage.ru_maxrss;
  m.out = ReadText(out);
  m.err = ReadText(err);
  fs::remove(out);
  fs::remove(err);
  return m;
}

long Floor(const TempDir& dir) { return RunLimited(dir, "--help", 1 << 30).peak_kib; }

bool HasTemporary(const fs::path& dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().find(".zedevgrp-") != std::string::npos) return true;
  return false;
}

// ---------------------------------------------------------------- memory

constexpr long kLimitKib = 1024 * 1024;  // 1 GiB of address space

// A chunk that declares 2 GiB in a file of 44 bytes, of any type libpng
// knows or not, costs no memory: no chunk's data is held before its length
// is checked against the file. One that really holds 7.5 MB is skipped
// unread, and one of 12 MB, past zedevgrp's limit for a chunk, is refused
// without being held. A header that declares more pixels than the image
// data could hold is refused before the pixels are allocated. (The peak resident size counts what this process
// holds when it starts the child, so the PNG bytes are freed first.)
TEST(HostileMemory, ChunksCostNoMemoryBeyondThePicture) {
#ifdef ZEDEVGRP_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
  struct Case {
    const char* type;
    std::size_t present;  // data bytes really in the file; 0: 2 GiB declared, 3 there
    const char* message;  // empty: converted
  };
  const Case cases[] = {
      {"tEXt", 0, "in.png: damaged PNG: chunk tEXt at byte 33 declares 2147483632 bytes, but only 3 bytes"},
      {"zTXt", 0, "chunk zTXt at byte 33 declares 2147483632 bytes, but only 3 bytes"},
      {"iTXt", 0, "chunk iTXt at byte 33 declares 2147483632 bytes, but only 3 bytes"},
      {"iCCP", 0, "chunk iCCP at byte 33 declares 2147483632 bytes, but only 3 bytes"},
      {"sPLT", 0, "chunk sPLT at byte 33 declares 2147483632 bytes, but only 3 bytes"},
      {"eXIf", 0, "chunk eXIf at byte 33 declares 2147483632 bytes, but only 3 bytes"},
      {"prVt", 0, "chunk prVt at byte 33 declares 2147483632 bytes, but only 3 bytes"},
      {"tEXt", 7800000, ""},
      {"prVt", 7800000, ""},
      {"zTXt", 12 << 20, "in.png: a chunk is longer than the 8388608 bytes zedevgrp takes for one"},
      {"IHDR of 40000 x 40000 pixels, image data of one row", 0,
       "in.png: damaged PNG: its image data of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + ", " + std::to_string(c.present) + " bytes present");
    TempDir dir;
    {
      Bytes png = Signature();
      if (std::string(c.type).starts_with("IHDR")) {
        Chunk(png, "IHDR", Ihdr(40000, 40000, 0));
        Chunk(png, "IDAT", ZeroRows(40000, 1));
        Chunk(png, "IEND", {});
      } else if (Chunk(png, "IHDR", Ihdr(1, 1, 0)); c.present) {
        Bytes text(c.present, 'a');
        text[5] = 0;  // keyword "aaaaa"
        Chunk(png, c.type, text);
        Chunk(png, "IDAT", ZeroRows(1, 1));
        Chunk(png, "IEND", {});
      } else {
        // The length field, the type and three bytes of data: 44 bytes.
        Put32(png, 0x7FFFFFF0);
        png.insert(png.end(), c.type, c.type + 4);
        png.insert(png.end(), {'a', 'b', 'c'});
        ASSERT_EQ(png.size(), 44u);
      }
      dir.Write("in.png", png);
    }
    const Measured m = RunLimited(dir, "from-png in.png -o OUT.GRP", kLimitKib);
    const long floor = Floor(dir);
    std::printf("peak %ld KiB, %ld KiB above a run that does nothing\n", m.peak_kib,
                m.peak_kib - floor);
    EXPECT_LT(m.peak_kib - floor, 4 * 1024) << m.err;
    if (*c.message == '\0') {
      EXPECT_EQ(m.code, 0) << m.err;
    } else {
      EXPECT_EQ(m.code, 1);
      EXPECT_NE(m.err.find(c.message), std::string::npos) << m.err;
    }
  }
}

// Running out of memory on one file fails that file, says so, and the
// batch goes on: the files after it are converted and the summary counts
// it. Run within 384 MiB of address space.
TEST(HostileMemory, NoMemoryForOneFileFailsOnlyThatFile) {
#ifdef ZEDEVGRP_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> big;  // writes the file too large for the limit
    const char* args;
    std::vector<std::string> outputs;
    const char* message;
  };
  const Case cases[] = {
      {"from-png: 11000 x 11000 grey pixels, 484 MB as RGBA",
       [](const TempDir& d) {
         Bytes png = Signature();
         Chunk(png, "IHDR", Ihdr(11000, 11000, 0));
         Chunk(png, "IDAT", ZeroRows(11000, 11000));
         Chunk(png, "IEND", {});
         d.Write("in/b.png", png);
       },
       "from-png in -o out -j 1",
       {"a.GRP", "a.PAL", "c.GRP", "c.PAL", "d.GRP", "d.PAL"},
       "in/b.png: not enough memory to hold its 11000 x 11000 pixels"},
      {"to-png: a block of 1.6 GB",
       [](const TempDir& d) {
         d.Write("in/b.GRP", WideGrp(40000, 40000));
         d.Write("in/b.PAL", Pal());
       },
       "to-png in -o out -j 1",
       {"a.png", "c.png", "d.png"},
       "in/b.GRP: not enough memory to convert it to out/b.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir.path() / "in");
    for (const char* stem : {"a", "c", "d"}) {
      WriteIndexed(dir, std::string("in/") + stem + ".png", 2, 1, {1, 2});
      dir.Write(std::string("in/") + stem + ".GRP", Cat({Literal(1), Literal(2), EndRow(), EndRow()}));
      dir.Write(std::string("in/") + stem + ".PAL", Pal());
    }
    c.big(dir);
    const Measured m = RunLimited(dir, c.args, 384 * 1024);
    EXPECT_EQ(m.code, 1) << m.err;
    EXPECT_NE(m.err.find(c.message), std::string::npos) << m.err;
    EXPECT_NE(m.err.find("3 converted, 1 failed\n"), std::string::npos) << m.err;
    EXPECT_LT(m.peak_kib - Floor(dir), 64 * 1024);
    std::set<std::string> expected(c.outputs.begin(), c.outputs.end());
    EXPECT_EQ(ListTree(dir.path() / "out"), expected);
  }
}

// Huge declared pictures within the limits cost what their output needs: a
// thumbnail decodes only its sampled rows (a few bytes of file declaring
// 65536 x 32767 pixels, a 2 GiB block, in well under 1 GiB of address
// space), and to-png holds the block and little more, the PNG being
// filtered and compressed row by row.
TEST(HostileMemory, LargePicturesCostTheirOutputAndLittleMore) {
#ifdef ZEDEVGRP_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
  struct Case {
    const char* name;
    std::int32_t width, height;
    const char* args;
    long limit_kib, most_kib;  // address space given; resident size above the floor allowed
    std::uint32_t png_width, png_height;
    std::uint8_t top_left;  // the first row is all 1, the others 0
  };
  const Case cases[] = {
      {"thumbnail of 65536 x 32767", 65536, 32767, "thumbnail in/b.GRP t.png 256", kLimitKib,
       8 * 1024, 256, 128, 0},
      {"thumbnail at 1:1 of 3000 x 2000", 3000, 2000, "thumbnail in/b.GRP t.png 4000", kLimitKib,
       16 * 1024, 3000, 2000, 1},
      {"to-png of a 96 MiB block", 8192, 12288, "to-png in/b.GRP -o t.png --fast", 256 * 1024,
       96 * 1024 + 16 * 1024, 8192, 12288, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir.path() / "in");
    dir.Write("in/b.GRP", WideGrp(c.width, c.height));
    dir.Write("in/b.PAL", Pal());
    const Measured m = RunLimited(dir, c.args, c.limit_kib);
    const long above = m.peak_kib - Floor(dir);
    std::printf("peak %ld KiB above a run that does nothing\n", above);
    ASSERT_EQ(m.code, 0) << m.err;
    EXPECT_LT(above, c.most_kib);
    zedevgrp::PngImage png;
    std::string error;
    ASSERT_TRUE(zedevgrp::ReadPng(dir.File("t.png"), png, error)) << error;
    EXPECT_EQ(png.width, c.png_width);
    EXPECT_EQ(png.height, c.png_height);
    EXPECT_EQ(png.pixels.front(), c.top_left);
    EXPECT_EQ(png.pixels.back(), 0);
  }
}

// A thumbnail of any input holds a chunk of the file, a strip of sampled
// rows and the thumbnail, never the file or the picture: files declaring
// pictures of 256 MB and 2 GiB in a few KB, a small picture followed by
// 2 GiB of bytes that are no rows, and 3 GB of nothing, refused once its
// first row alone is past the block limit.
TEST(HostileMemory, ThumbnailsOfAnyInputTakeAChunkAndTheThumbnail) {
#ifdef ZEDEVGRP_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
  struct Case {
    const char* name;
    Bytes grp;
    std::uint64_t sparse_size;  // the file extended with zeros to this size, or 0
    int code;
    std::uint32_t png_width, png_height;
  };
  const Case cases[] = {
      {"16 KB declaring 16384 x 16384", WideGrp(16384, 16384), 0, 0, 256, 256},
      {"33 KB declaring 65536 x 32767", WideGrp(65536, 32767), 0, 0, 256, 128},
      {"160 x 120 followed by 2 GiB of junk", WideGrp(160, 120), std::uint64_t{2} << 30, 0, 160, 120},
      {"3 GB of zeros", {}, std::uint64_t{3} << 30, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir.path() / "in");
    dir.Write("in/b.GRP", c.grp);
    dir.Write("in/b.PAL", Pal());
    if (c.sparse_size != 0) fs::resize_file(dir.path() / "in/b.GRP", c.sparse_size);
    const Measured m = RunLimited(dir, "thumbnail in/b.GRP t.png 256", kLimitKib);
    const long above = m.peak_kib - Floor(dir);
    std::printf("peak %ld KiB above a run that does nothing\n", above);
    ASSERT_EQ(m.code, c.code) << m.err;
    EXPECT_LT(above, 16 * 1024);
    if (c.code != 0) continue;
    zedevgrp::PngImage png;
    std::string error;
    ASSERT_TRUE(zedevgrp::ReadPng(dir.File("t.png"), png, error)) << error;
    EXPECT_EQ(png.width, c.png_width);
    EXPECT_EQ(png.height, c.png_height);
  }
}

// from-png of a 64 MiB indexed picture holds the pixels as read and its GRP,
// no second copy of the indices and no second block to check the encoding
// against (that check decodes a strip of rows at a time). The picture's rows
// differ, so that every strip of the check has its own pixels to compare.
TEST(HostileMemory, FromPngHoldsThePixelsOnce) {
#ifdef ZEDEVGRP_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
  constexpr std::uint32_t kSide = 8192;
  TempDir dir;
  {
    Bytes indices(std::size_t{kSide} * kSide);
    for (std::uint32_t y = 0; y < kSide; ++y)
      std::fill_n(indices.begin() + std::size_t{y} * kSide, kSide, static_cast<std::uint8_t>(y % 127));
    WriteIndexed(dir, "in.png", kSide, kSide, indices);
  }
  const Measured m = RunLimited(dir, "from-png in.png -o OUT.GRP", kLimitKib);
  const long above = m.peak_kib - Floor(dir);
  std::printf("peak %ld KiB above a run that does nothing\n", above);
  ASSERT_EQ(m.code, 0) << m.err;
  EXPECT_LT(above, 64 * 1024 + 24 * 1024);
  const PluginPicture picture = DecodeWithPlugin(dir.File("OUT.GRP"));
  ASSERT_EQ(picture.status, StatusOk);
  const Bytes rows = TopDown(picture.pixels, kSide, kSide);
  for (std::uint32_t y = 0; y < kSide; y += 509)
    EXPECT_EQ(rows[std::size_t{y} * kSide + y % kSide], y % 127) << "row " << y;
}

// A batch's conversions share a memory budget derived from the limits the
// process runs under: three pictures of 96 MiB blocks at -j 3 within 256 MiB
// of address space are converted one after another, where all three at once
// would not fit; ZEDEVGRP_MEMORY_MIB sets the budget by hand.
TEST(HostileMemory, LargePicturesOfABatchWaitForEachOther) {
#ifdef ZEDEVGRP_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
  struct Case {
    const char* name;
    const char* prefix;  // before the command
    long limit_kib;
  };
  const Case cases[] = {
      {"budget from ulimit -v", "", 256 * 1024},
      {"budget set by hand", "ZEDEVGRP_MEMORY_MIB=150 ", 1 << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir.path() / "in");
    for (const char* stem : {"a", "b", "c"}) {
      dir.Write(std::string("in/") + stem + ".GRP", WideGrp(8192, 12288));
      dir.Write(std::string("in/") + stem + ".PAL", Pal());
    }
    for (const char* stem : {"d", "e"}) {
      dir.Write(std::string("in/") + stem + ".GRP", Cat({Literal(1), Literal(2), EndRow(), EndRow()}));
      dir.Write(std::string("in/") + stem + ".PAL", Pal());
    }
    const Measured m = RunLimited(dir, "to-png in -o out -j 3 --fast", c.limit_kib, c.prefix);
    const long above = m.peak_kib - Floor(dir);
    std::printf("peak %ld KiB above a run that does nothing\n", above);
    EXPECT_EQ(m.code, 0) << m.err;
    EXPECT_NE(m.err.find("5 converted, 0 failed"), std::string::npos) << m.err;
    EXPECT_LT(above, 2 * 96 * 1024);
    EXPECT_EQ(ListTree(dir.path() / "out"),
              (std::set<std::string>{"a.png", "b.png", "c.png", "d.png", "e.png"}));
  }
}

// The printed or cached picture is what show and thumbnail-cache hold, not
// the picture: a 65536 x 32767 picture of 33,810 bytes (2 GiB of pixels) is
// shown within a few MiB, and fifteen 16384 x 16384 pictures of 16 KB each
// (256 MiB of pixels each) get their thumbnails, four at a time, within a
// few MiB each.
TEST(HostileMemory, ShowAndThumbnailCacheHoldWhatTheyPrint) {
#ifdef ZEDEVGRP_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
  TempDir dir;
  dir.Write("HUGE.GRP", WideGrp(65536, 32767));
  dir.Write("HUGE.PAL", Pal());
  fs::create_directories(dir.path() / "many");
  for (int i = 0; i < 15; ++i) {
    dir.Write("many/P" + std::to_string(i) + ".GRP", WideGrp(16384, 16384));
    dir.Write("many/P" + std::to_string(i) + ".PAL", Pal());
  }
  const long floor = Floor(dir);
  const struct {
    const char* name;
    const char* args;
    const char* environment;
    long most_kib;
  } cases[] = {
      {"show", "show --protocol blocks HUGE.GRP", "COLUMNS=80 LINES=24", 16 * 1024},
      {"thumbnail-cache", "thumbnail-cache -q -j 4 many", "XDG_CACHE_HOME=$PWD/cache",
       4 * 8 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Measured m = RunLimited(dir, c.args, kLimitKib, c.environment);
    std::printf("%s: peak %ld KiB above a run that does nothing\n", c.name, m.peak_kib - floor);
    EXPECT_EQ(m.code, 0) << m.err;
    EXPECT_LT(m.peak_kib - floor, c.most_kib);
  }
  EXPECT_EQ(ListTree(dir.path() / "cache" / "thumbnails" / "normal").size(), 15u);
}

// thumbnail-cache's workers share the memory budget: twelve pictures whose
// every row is 3,000,000 literal pixels (each worker holds a chunk grown to
// a row and a strip of one row, about 7 MiB) under a budget of 13 MiB,
// which admits one worker's share at a time, are cached eight workers at
// once within about two workers' memory. Without the budget the eight hold
// theirs together.
TEST(HostileMemory, ThumbnailCacheWorkersTakeTurnsWithinTheBudget) {
#ifdef ZEDEVGRP_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
  TempDir dir;
  constexpr std::int32_t kWidth = 3000000;
  Bytes grp;
  grp.reserve(2 * (kWidth + 1));
  for (int row = 0; row < 2; ++row) {
    for (std::int32_t x = 0; x < kWidth; ++x) grp.push_back(static_cast<std::uint8_t>(x % 127));
    grp.push_back(0xFF);
  }
  fs::create_directories(dir.path() / "long");
  for (int i = 0; i < 12; ++i) {
    dir.Write("long/L" + std::to_string(i) + ".GRP", grp);
    dir.Write("long/L" + std::to_string(i) + ".PAL", Pal());
  }
  const long floor = Floor(dir);
  const Measured m = RunLimited(dir, "thumbnail-cache -q -j 8 long", kLimitKib,
                                "ZEDEVGRP_MEMORY_MIB=13 XDG_CACHE_HOME=$PWD/cache");
  std::printf("peak %ld KiB above a run that does nothing\n", m.peak_kib - floor);
  EXPECT_EQ(m.code, 0) << m.err;
  EXPECT_LT(m.peak_kib - floor, 16 * 1024);
  EXPECT_EQ(ListTree(dir.path() / "cache" / "thumbnails" / "normal").size(), 12u);
}

// show and thumbnail-cache read a file in chunks as thumbnail does, and
// hold a chunk, a strip of sampled rows and what they print or cache, never
// the file or the picture: 16 KB declaring 16384 x 16384, a small picture
// followed by 2 GiB of zeros, and 3 GB of zeros named .GRP, refused once
// its first row alone is past the block limit. A picture one pixel past
// that limit is refused, however few bytes it takes.
TEST(HostileMemory, ShowAndThumbnailCacheOfAnyInputTakeAChunkAndTheirPicture) {
#ifdef ZEDEVGRP_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
  struct Input {
    const char* name;
    Bytes grp;
    std::uint64_t sparse_size;  // the file extended with zeros to this size, or 0
    int code;
    const char* refusal;  // in the message when refused
  };
  const Input inputs[] = {
      {"16 KB declaring 16384 x 16384", WideGrp(16384, 16384), 0, 0, ""},
      {"33 KB declaring 65536 x 32768, a pixel past the block limit", WideGrp(65536, 32768), 0, 1,
       "in/b.GRP: "},
      {"160 x 120 followed by 2 GiB of zeros", WideGrp(160, 120), std::uint64_t{2} << 30, 0, ""},
      {"3 GB of zeros", {}, std::uint64_t{3} << 30, 1, "in/b.GRP: the picture is too large"},
  };
  const struct {
    const char* name;
    const char* args;
    const char* environment;
    std::size_t entries;  // cache entries written when it succeeds
  } commands[] = {
      {"show", "show --protocol blocks in/b.GRP", "COLUMNS=80 LINES=24", 0},
      {"thumbnail-cache", "thumbnail-cache -q in/b.GRP", "XDG_CACHE_HOME=$PWD/cache", 1},
  };
  for (const Input& input : inputs) {
    TempDir dir;
    fs::create_directories(dir.path() / "in");
    dir.Write("in/b.GRP", input.grp);
    dir.Write("in/b.PAL", Pal());
    if (input.sparse_size != 0) fs::resize_file(dir.path() / "in/b.GRP", input.sparse_size);
    const long floor = Floor(dir);
    for (const auto& command : commands) {
      SCOPED_TRACE(std::string(command.name) + " of " + input.name);
      const Measured m = RunLimited(dir, command.args, kLimitKib, command.environment);
      std::printf("%s of %s: peak %ld KiB above a run that does nothing\n", command.name,
                  input.name, m.peak_kib - floor);
      ASSERT_EQ(m.code, input.code) << m.err;
      EXPECT_LT(m.peak_kib - floor, 16 * 1024);
      if (input.code != 0) {
        EXPECT_NE(m.err.find(input.refusal), std::string::npos) << m.err;
      } else if (command.entries != 0) {
        EXPECT_EQ(ListTree(dir.path() / "cache" / "thumbnails" / "normal").size(), command.entries);
      }
    }
  }
}

// ---------------------------------------------------------------- interrupts

// Many short from-png batches, each ended by SIGINT or SIGTERM at a random
// moment: what is left in the output folder is whole pairs only, each one
// decoding, and no temporary file. Bounded in runs and in time.
TEST(HostileSignals, RandomInterruptsLeaveOnlyWholePairs) {
  TempDir dir;
  fs::create_directories(dir.path() / "in");
  for (int i = 0; i < 400; ++i) {
    const auto v = static_cast<std::uint8_t>(i % 120);
    WriteIndexed(dir, "in/p" + std::to_string(i) + ".png", 4, 2, {v, 1, 2, 3, 4, 5, v, 7});
  }
  const std::string in = dir.File("in"), out = dir.File("out");
  std::mt19937 random(20261221);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int runs = 0, interrupted = 0;
  for (; runs < 150 && std::chrono::steady_clock::now() < deadline; ++runs) {
    fs::remove_all(out);
    const pid_t child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execl(ZEDEVGRP_PATH, ZEDEVGRP_PATH, "from-png", in.c_str(), "-o", out.c_str(), "-j", "8",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 25000));
    const int signal_sent = runs % 2 ? SIGTERM : SIGINT;
    kill(child, signal_sent);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
      ++interrupted;
      EXPECT_EQ(WTERMSIG(status), signal_sent);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::error_code ec;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out, ec)) names.insert(e.path().filename().string());
    for (const std::string& name : names) {
      ASSERT_EQ(name.find(".zedevgrp-"), std::string::npos) << "run " << runs << ": " << name;
      const std::string stem = name.substr(0, name.size() - 4);
      ASSERT_TRUE(names.count(stem + ".GRP") && names.count(stem + ".PAL"))
          << "run " << runs << ": " << name << " without its pair";
      if (name.ends_with(".GRP")) {
        ASSERT_EQ(DecodeWithPlugin(out + "/" + name).status, StatusOk) << name;
        ASSERT_EQ(ReadBytes(out + "/" + stem + ".PAL").size(), 256u) << name;
      }
    }
  }
  std::printf("%d runs, %d ended by the signal\n", runs, interrupted);
  EXPECT_GT(interrupted, 0);
}

// Batches that write over an earlier version of the same pairs, each ended
// at a random moment by SIGINT, SIGTERM or SIGKILL. After an interrupt the
// folder holds whole pairs and no temporary file; after a kill, the next run
// there (here one that writes another picture into the same folder) finishes
// every pair the kill cut. Every pair is then one version's GRP with the same
// version's PAL, never a GRP beside the other version's PAL.
TEST(HostileSignals, KilledBatchesOverAnEarlierVersionLeaveNoMixedPair) {
  TempDir dir;
  constexpr int kPictures = 300;
  for (const char* side : {"a", "b"}) {
    fs::create_directories(dir.path() / side);
    auto palette = TestPalette();
    if (side[0] == 'b') std::swap(palette[1], palette[2]);
    for (int i = 0; i < kPictures; ++i) {
      const auto v = static_cast<std::uint8_t>(side[0] == 'a' ? 1 : 2);
      WriteIndexed(dir, std::string(side) + "/p" + std::to_string(i) + ".png", 3, 1,
                   {v, static_cast<std::uint8_t>(i % 100), v}, palette);
    }
  }
  WriteIndexed(dir, "probe.png", 1, 1, {1});
  // Each version's pairs, from runs of its own.
  ASSERT_EQ(RunZedevgrp(dir, "from-png a -o ref_a -q").code, 0);
  ASSERT_EQ(RunZedevgrp(dir, "from-png b -o ref_b -q").code, 0);
  std::map<std::string, std::pair<Bytes, Bytes>> version[2];
  for (int v = 0; v < 2; ++v)
    for (int i = 0; i < kPictures; ++i) {
      const std::string stem = dir.File(std::string(v ? "ref_b" : "ref_a") + "/p" + std::to_string(i));
      version[v]["p" + std::to_string(i)] = {ReadBytes(stem + ".GRP"), ReadBytes(stem + ".PAL")};
    }
  ASSERT_NE(version[0]["p0"].second, version[1]["p0"].second);
  const std::string out = dir.File("out");
  ASSERT_EQ(RunZedevgrp(dir, "from-png a -o out -q").code, 0);

  // Whole pairs of either version; with `settled`, no temporary file either.
  auto check = [&](int run, bool settled) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    int mixed = 0;
    for (const std::string& name : names) {
      if (name.find(".zedevgrp-") != std::string::npos) {
        EXPECT_FALSE(settled) << "run " << run << " left " << name;
        continue;
      }
      if (!name.ends_with(".GRP") || name == "probe.GRP") continue;
      const std::string stem = name.substr(0, name.size() - 4);
      const std::pair<Bytes, Bytes> pair{ReadBytes(out + "/" + name),
                                         ReadBytes(out + "/" + stem + ".PAL")};
      mixed += pair != version[0][stem] && pair != version[1][stem];
    }
    EXPECT_EQ(mixed, 0) << "run " << run;
  };
  std::mt19937 random(20261222);
  const int signals[] = {SIGKILL, SIGTERM, SIGKILL, SIGINT};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  int runs = 0, ended = 0;
  for (; runs < 60 && std::chrono::steady_clock::now() < deadline; ++runs) {
    const char* source = runs % 2 ? "a" : "b";
    const pid_t child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execl(ZEDEVGRP_PATH, ZEDEVGRP_PATH, "from-png", dir.File(source).c_str(), "-o", out.c_str(),
            "-j", "8", static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(3000 + random() % 20000));
    const int signal_sent = signals[runs % 4];
    kill(child, signal_sent);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ended += WIFSIGNALED(status);
    if (signal_sent != SIGKILL) {
      check(runs, true);
      continue;
    }
    // The next run in the folder finishes what the kill cut.
    ASSERT_EQ(RunZedevgrp(dir, "from-png probe.png -o out/probe.GRP -q").code, 0);
    check(runs, true);
  }
  std::printf("%d runs, %d ended by the signal\n", runs, ended);
  EXPECT_GT(ended, runs / 2);
}

// After SIGKILL nothing can clean up; the next run over the same folder
// removes the temporary files nobody holds, names each, and leaves alone
// the one a running process holds.
TEST(HostileSignals, LeftoversOfAKilledRunAreRemovedByTheNext) {
  TempDir dir;
  fs::create_directories(dir.path() / "out");
  WriteIndexed(dir, "p.png", 2, 1, {1, 2});
  dir.Write("out/.p.GRP.zedevgrp-AbC123", Bytes{1, 2});
  dir.Write("out/.q.PAL.zedevgrp-xYz789", Bytes{});
  dir.Write("out/.keep.png.zedevgrp-Live00", Bytes{3});
  dir.Write("out/.notours.zedevgrp", Bytes{4});  // not a temporary name of ours
  const int held = open(dir.File("out/.keep.png.zedevgrp-Live00").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const RunResult r = RunZedevgrp(dir, "from-png p.png -o out/");
  close(held);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("removed out/.p.GRP.zedevgrp-AbC123, left by an earlier run"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("removed out/.q.PAL.zedevgrp-xYz789"), std::string::npos) << r.err;
  EXPECT_EQ(ListTree(dir.path() / "out"),
            (std::set<std::string>{".keep.png.zedevgrp-Live00", ".notours.zedevgrp", "p.GRP",
                                   "p.PAL"}));
}

// ---------------------------------------------------------------- rewrites

// A file rewritten while a conversion reads it is refused ("changed while it
// was read"): the stamps taken before and after the read differ for every
// way of rewriting it, and agree when nothing happened. The file's time is
// set far back first, so that a rewrite within the clock's tick still shows.
TEST(HostileInputs, EveryRewriteChangesTheStamp) {
  const struct {
    const char* name;
    void (*rewrite)(const TempDir&);
    bool changed;
  } cases[] = {
      {"nothing", [](const TempDir&) {}, false},
      {"read again", [](const TempDir& d) { (void)ReadBytes(d.File("p.GRP")); }, false},
      {"truncated and written again, same size",
       [](const TempDir& d) { d.Write("p.GRP", Bytes{9, 9, 9, 9}); }, true},
      {"one byte appended",
       [](const TempDir& d) {
         std::FILE* f = std::fopen(d.File("p.GRP").c_str(), "ab");
         std::fputc(7, f);
         std::fclose(f);
       },
       true},
      {"replaced by rename, same size and time",
       [](const TempDir& d) {
         d.Write("q.GRP", Bytes{1, 2, 3, 4});
         const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
         utimensat(AT_FDCWD, d.File("q.GRP").c_str(), old, 0);
         fs::rename(d.File("q.GRP"), d.File("p.GRP"));
       },
       true},
      {"removed", [](const TempDir& d) { fs::remove(d.File("p.GRP")); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("p.GRP", Bytes{1, 2, 3, 4});
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.File("p.GRP").c_str(), old, 0), 0);
    const std::optional<zedevgrp::FileStamp> before = zedevgrp::StampOf(dir.File("p.GRP"));
    ASSERT_TRUE(before);
    c.rewrite(dir);
    EXPECT_EQ(zedevgrp::StampOf(dir.File("p.GRP")) != before, c.changed);
  }
}

// ---------------------------------------------------------------- outputs

struct FileCase {
  const char* name;
  std::function<void(const TempDir&)> setup;
  const char* args;
  std::vector<std::string> messages;  // each must appear on stderr
  int code = 1;
};

// The contents of every regular file in `dir` and below, by relative name;
// symbolic links are not followed.
std::map<std::string, Bytes> Contents(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->symlink_status(kind).type() == fs::file_type::regular)
      files[fs::relative(it->path(), dir, kind).string()] = ReadBytes(it->path().string());
  }
  return files;
}

void RunFileCases(const std::vector<FileCase>& cases, bool unchanged) {
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setup(dir);
    const std::map<std::string, Bytes> before = Contents(dir.path());
    const RunResult r = RunZedevgrp(dir, c.args, "timeout 20");
    EXPECT_EQ(r.code, c.code) << r.err;
    for (const std::string& m : c.messages)
      EXPECT_NE(r.err.find(m), std::string::npos) << "missing: " << m << "\n" << r.err;
    EXPECT_FALSE(HasTemporary(dir.path()));
    if (!unchanged) continue;
    const std::map<std::string, Bytes> after = Contents(dir.path());
    EXPECT_EQ(after, before);
  }
}

Bytes SmallGrp() { return Cat({Literal(1), Literal(2), EndRow(), EndRow()}); }

// No output replaces a file the conversion reads: the palette found or
// given, the input, or any other input of the batch; from-png's two
// outputs are both checked.
TEST(HostileOutputs, NeverReplaceWhatAConversionReads) {
  const std::vector<FileCase> cases = {
      {"to-png onto the picture's palette",
       [](const TempDir& d) {
         d.Write("a.grp", SmallGrp());
         d.Write("a.PAL", Pal());
       },
       "to-png a.grp -o a.PAL", {"a.grp: its output a.PAL would replace its palette a.PAL"}},
      {"to-png onto the second palette form",
       [](const TempDir& d) {
         d.Write("b.GRP", SmallGrp());
         d.Write("bA.PAL", Pal());
       },
       "to-png b.GRP -o bA.PAL", {"would replace its palette bA.PAL"}},
      {"to-png onto --palette",
       [](const TempDir& d) {
         d.Write("c.GRP", SmallGrp());
         d.Write("c.PAL", Pal());
         d.Write("other.PAL", Pal());
       },
       "to-png c.GRP --palette other.PAL -o ./other.PAL",
       {"its output ./other.PAL would replace its palette other.PAL"}},
      {"to-png onto a hard link of the palette",
       [](const TempDir& d) {
         d.Write("e.GRP", SmallGrp());
         d.Write("e.PAL", Pal());
         fs::create_hard_link(d.File("e.PAL"), d.File("link.png"));
       },
       "to-png e.GRP -o link.png", {"its output link.png would replace its palette e.PAL"}},
      {"from-png of a GRP picture, which its output would replace",
       [](const TempDir& d) {
         d.Write("s.GRP", SmallGrp());
         d.Write("s.PAL", Pal());
       },
       "from-png s.GRP", {"s.GRP: not a PNG file (its first 8 bytes are not the PNG signature)"}},
      {"from-png whose palette output is its input",
       [](const TempDir& d) { WriteIndexed(d, "q.PAL", 2, 1, {1, 2}); },
       "from-png q.PAL -o q.GRP", {"q.PAL: its palette output q.PAL would replace it"}},
      {"from-png whose palette output is another input",
       [](const TempDir& d) {
         WriteIndexed(d, "x.png", 2, 1, {1, 2});
         WriteIndexed(d, "x.PAL", 2, 1, {3, 4});
       },
       "from-png x.png x.PAL",
       {"x.png: its palette output x.PAL would replace the input x.PAL",
        "x.PAL: its output x.GRP is already the output of x.png"}},
  };
  RunFileCases(cases, true);
}

// from-png puts GRP and PAL in place together or not at all: when the GRP
// cannot be put in place, the old PAL is there again.
TEST(HostileOutputs, APairIsWholeOrNotThereAtAll) {
  const std::vector<FileCase> cases = {
      {"GRP target is a directory, an old PAL beside it",
       [](const TempDir& d) {
         WriteIndexed(d, "p.png", 2, 1, {1, 2});
         fs::create_directory(d.File("p.GRP"));
         d.Write("p.PAL", Bytes{'o', 'l', 'd'});
       },
       "from-png p.png", {"p.png: cannot rename", "to p.GRP: Is a directory"}},
      {"GRP target is a directory, no PAL before",
       [](const TempDir& d) {
         WriteIndexed(d, "p.png", 2, 1, {1, 2});
         fs::create_directory(d.File("p.GRP"));
       },
       "from-png p.png", {"p.png: cannot rename", "to p.GRP: Is a directory"}},
      {"PAL target is a directory, an old GRP beside it",
       [](const TempDir& d) {
         WriteIndexed(d, "p.png", 2, 1, {1, 2});
         d.Write("p.GRP", Bytes{'o', 'l', 'd'});
         fs::create_directory(d.File("p.PAL"));
       },
       "from-png p.png", {"p.png: cannot ", "p.PAL", "directory"}},
  };
  RunFileCases(cases, true);
}

// Two runs writing the same pairs at once from different pictures: every
// pair left is one run's GRP with the same run's PAL.
TEST(HostileOutputs, TwoRunsOnOnePairLeaveOneRunsPair) {
  TempDir dir;
  constexpr int kFiles = 200;
  for (const char* side : {"a", "b"}) {
    fs::create_directories(dir.path() / side);
    for (int i = 0; i < kFiles; ++i) {
      auto palette = TestPalette();
      if (side[0] == 'b') std::swap(palette[1], palette[2]);
      const auto v = static_cast<std::uint8_t>(side[0] == 'a' ? 1 : 2);
      WriteIndexed(dir, std::string(side) + "/p" + std::to_string(i) + ".png", 2, 1, {v, v},
                   palette);
    }
  }
  // What each side writes, from a run of its own.
  ASSERT_EQ(RunZedevgrp(dir, "from-png a/p0.png -o A.GRP -q").code, 0);
  ASSERT_EQ(RunZedevgrp(dir, "from-png b/p0.png -o B.GRP -q").code, 0);
  const Bytes grp_a = ReadBytes(dir.File("A.GRP")), pal_a = ReadBytes(dir.File("A.PAL"));
  const Bytes grp_b = ReadBytes(dir.File("B.GRP")), pal_b = ReadBytes(dir.File("B.PAL"));
  ASSERT_NE(grp_a, grp_b);
  ASSERT_NE(pal_a, pal_b);
  int mixed = 0;
  for (int round = 0; round < 2; ++round) {
    fs::remove_all(dir.path() / "out");
    const std::string a = "'" ZEDEVGRP_PATH "' from-png a -o out -q -j 4";
    const std::string b = "'" ZEDEVGRP_PATH "' from-png b -o out -q -j 4";
    const std::string both = "cd '" + dir.path().string() + "' && { " + a + " & " + b +
                             " & " + a + " & " + b + " & wait; }";
    ASSERT_EQ(std::system(both.c_str()), 0);
    for (int i = 0; i < kFiles; ++i) {
      const std::string stem = dir.File("out/p" + std::to_string(i));
      const Bytes grp = ReadBytes(stem + ".GRP"), pal = ReadBytes(stem + ".PAL");
      const bool whole = (grp == grp_a && pal == pal_a) || (grp == grp_b && pal == pal_b);
      mixed += !whole;
    }
    EXPECT_FALSE(HasTemporary(dir.path() / "out"));
  }
  EXPECT_EQ(mixed, 0);
}

// Output names up to the file-name limit of 255 bytes work: the temporary
// name beside them is cut to fit.
TEST(HostileOutputs, LongNamesUpToTheLimit) {
  for (const std::size_t length : {240u, 247u, 250u, 255u}) {
    for (const bool wide_characters : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (wide_characters ? " bytes of two-byte characters"
                                                             : " bytes"));
      // NAME + ".png": a stem of length - 4 bytes, in 'x' or in "é" (2 bytes).
      std::string stem;
      while (stem.size() + 4 < length)
        stem += wide_characters && stem.size() + 6 <= length ? "\xC3\xA9" : "x";
      ASSERT_EQ(stem.size() + 4, length);
      TempDir dir;
      dir.Write("in.GRP", SmallGrp());
      dir.Write("in.PAL", Pal());
      WriteIndexed(dir, "in.png", 2, 1, {1, 2});
      RunResult r = RunZedevgrp(dir, "to-png in.GRP -o '" + stem + ".png'");
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_TRUE(fs::is_regular_file(dir.path() / (stem + ".png")));
      r = RunZedevgrp(dir, "from-png in.png -o '" + stem + ".GRP'");
      EXPECT_EQ(r.code, 0) << r.err;
      // The same bytes as under a short name (the plug-in's paths are too
      // short to open these).
      ASSERT_EQ(RunZedevgrp(dir, "from-png in.png -o SHORT.GRP").code, 0);
      EXPECT_EQ(ReadBytes(dir.File(stem + ".GRP")), ReadBytes(dir.File("SHORT.GRP")));
      EXPECT_EQ(ReadBytes(dir.File(stem + ".PAL")), ReadBytes(dir.File("SHORT.PAL")));
      EXPECT_FALSE(HasTemporary(dir.path()));
    }
  }
}

// ---------------------------------------------------------------- messages

// Each failure names the file and its real cause; only regular files are
// read, so a FIFO never blocks (`timeout` would end a run that hangs) and
// a device is refused.
TEST(HostileMessages, NameTheRealCause) {
  auto fifo = [](const TempDir& d, const char* name) {
    ASSERT_EQ(mkfifo(d.File(name).c_str(), 0600), 0);
  };
  const std::vector<FileCase> cases = {
      {"FIFO as the picture", [&](const TempDir& d) { fifo(d, "F.GRP"); }, "to-png F.GRP",
       {"F.GRP: cannot open: it is a FIFO (named pipe), and only regular files are read"}},
      {"FIFO as the PNG", [&](const TempDir& d) { fifo(d, "f.png"); }, "from-png f.png -o F.GRP",
       {"f.png: cannot open: it is a FIFO (named pipe), and only regular files are read"}},
      {"device as the picture", [](const TempDir&) {}, "to-png /dev/zero -o z.png",
       {"/dev/zero: cannot open: it is a device, and only regular files are read"}},
      {"device as the PNG", [](const TempDir&) {}, "from-png /dev/zero -o Z.GRP",
       {"/dev/zero: cannot open: it is a device"}},
      {"FIFO as --palette",
       [&](const TempDir& d) {
         d.Write("G.GRP", SmallGrp());
         fifo(d, "p.PAL");
       },
       "to-png G.GRP --palette p.PAL",
       {"G.GRP: cannot open palette p.PAL: it is a FIFO (named pipe)"}},
      {"palette that is a symbolic link loop",
       [](const TempDir& d) {
         d.Write("L.GRP", SmallGrp());
         fs::create_symlink("L.PAL", d.File("L.PAL"));
       },
       "to-png L.GRP",
       {"L.GRP: no palette opens (tried L.PAL, LA.PAL; L.PAL: Too many levels of symbolic "
        "links)"}},
      {"PNG cut short inside its data",
       [](const TempDir& d) {
         Bytes noise(64 * 64);
         for (std::size_t i = 0; i < noise.size(); ++i)
           noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 25);
         WriteIndexed(d, "whole.png", 64, 64, noise);
         Bytes png = ReadBytes(d.File("whole.png"));
         png.resize(png.size() - 30);
         d.Write("cut.png", png);
         fs::remove(d.File("whole.png"));
       },
       "from-png cut.png -o CUT.GRP", {"cut.png: damaged PNG: chunk IDAT at byte", "cut short"}},
      {"PNG cut short after a chunk",
       [](const TempDir& d) {
         Bytes png = Signature();
         Chunk(png, "IHDR", Ihdr(1, 1, 0));
         d.Write("head.png", png);
       },
       "from-png head.png -o H.GRP",
       {"head.png: damaged PNG: the file ends after 33 bytes, before its IEND chunk: it is cut "
        "short"}},
      {"output directory behind a file",
       [](const TempDir& d) {
         fs::create_directories(d.path() / "in");
         d.Write("in/A.GRP", SmallGrp());
         d.Write("in/A.PAL", Pal());
         d.Write("blocker", Bytes{'x'});
       },
       "to-png in -o blocker/out",
       {"in/A.GRP: cannot create directory blocker/out: blocker is not a directory"}},
  };
  RunFileCases(cases, true);
}

// Runs as an unprivileged user, since root reads and writes everything:
// a subdirectory that cannot be listed, an unreadable palette, a directory
// that cannot be made. zedevgrp is copied into the scratch directory so that
// the user can run it wherever the build lies.
TEST(HostileMessages, AsAnUnprivilegedUser) {
  std::string wrapper;
  if (geteuid() == 0) {
    if (!getpwnam("nobody") || std::system("command -v setpriv >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no user nobody or no setpriv to run as";
    wrapper = "setpriv --reuid=nobody --regid=nogroup --clear-groups";
  }
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> setup;
    const char* args;
    std::vector<std::string> messages;
    std::set<std::string> outputs;  // what "out" holds afterwards
  };
  const std::vector<Case> cases = {
      {"one subdirectory that cannot be listed",
       [](const TempDir& d) {
         for (const char* sub : {"in/b", "in/d"}) fs::create_directories(d.path() / sub);
         for (const char* name : {"in/a", "in/b/c", "in/d/e"}) {
           d.Write(std::string(name) + ".GRP", SmallGrp());
           d.Write(std::string(name) + ".PAL", Pal());
         }
         chmod(d.File("in/b").c_str(), 0);
       },
       "to-png in -o out",
       {"zedevgrp: in/b: cannot list directory: Permission denied", "2 converted, 1 failed"},
       {"a.png", "d", "d/e.png"}},
      {"an unreadable palette",
       [](const TempDir& d) {
         d.Write("U.GRP", SmallGrp());
         d.Write("U.PAL", Pal());
         chmod(d.File("U.PAL").c_str(), 0);
       },
       "to-png U.GRP -o out/U.png",
       {"U.GRP: no palette opens (tried U.PAL, UA.PAL; U.PAL: Permission denied)"},
       {}},
      {"an output directory that cannot be made",
       [](const TempDir& d) {
         d.Write("M.GRP", SmallGrp());
         d.Write("M.PAL", Pal());
         fs::create_directories(d.path() / "out");
         chmod(d.File("out").c_str(), 0555);
       },
       "to-png M.GRP -o out/new/",
       {"M.GRP: cannot create directory out/new: Permission denied"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    fs::copy_file(ZEDEVGRP_PATH, dir.File("zedevgrp"));
    chmod(dir.File("zedevgrp").c_str(), 0755);
    c.setup(dir);
    const std::string out = dir.File(".stdout"), err = dir.File(".stderr");
    const std::string command = "cd '" + dir.path().string() + "' && " + wrapper +
                                " ./zedevgrp " + c.args + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    const std::string errors = ReadText(err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << errors;
    for (const std::string& m : c.messages)
      EXPECT_NE(errors.find(m), std::string::npos) << "missing: " << m << "\n" << errors;
    std::error_code ec;
    std::set<std::string> outputs;
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / "out", ec))
      outputs.insert(fs::relative(e.path(), dir.path() / "out").string());
    EXPECT_EQ(outputs, c.outputs);
    // Give everything back to root's tests for removal.
    EXPECT_EQ(std::system(("chmod -R u+rwx '" + dir.path().string() + "'").c_str()), 0);
  }
}

// ---------------------------------------------------------------- front ends

// info says what each front end does with a file, and says it by the same
// limits they use: info accepts exactly the files to-png converts, its
// plug-in line says "lists it" exactly when the plug-in's support test
// does, and "opens it" exactly when the plug-in's decode succeeds.
TEST(HostileFrontEnds, InfoSaysWhatEachFrontEndDoes) {
  struct Case {
    const char* name;
    const char* file;
    Bytes grp;
    bool palette;         // NAME.PAL beside it
    const char* options;  // for both info and to-png
    std::vector<std::string> says;
    std::uintmax_t palette_size = 256;  // NAME.PAL grown (sparsely) to this size
  };
  const Bytes no_end_mark = Cat({Literal(1), Literal(2), EndRow(), Literal(3), Literal(4), EndRow()});
  const std::vector<Case> cases = {
      {"well formed", "W.GRP", SmallGrp(), true, "",
       {"plug-in:  lists it and opens it: 2 x 1 pixels, a pixel block of 4 bytes",
        "to-png:   converts it"}},
      {"no end mark", "N.GRP", no_end_mark, true, "",
       {"plug-in:  would not list it: it does not end in the end mark FF FF; asked for it anyway, "
        "opens it: 2 x 1 pixels",
        "to-png:   converts it (2 x 1 pixels)"}},
      {"a pixel block of exactly 2 GiB", "H.GRP", WideGrp(16777216, 128), true, "",
       {"plug-in:  lists it and cannot open it: its pixel block of 2147483648 bytes is larger "
        "than a local block can be (2147483647); its decode answers 5",
        "refused:  a picture of 16777216 x 128 pixels is larger than the plug-in's pixel block "
        "can be (2147483647 bytes)"}},
      {"a name ending in pal", "x.pal", SmallGrp(), true, "",
       {"plug-in:  would not list it: its name ends in \"pal\"",
        "refused:  its name ends in \"pal\""}},
      {"a name ending in pal, palette given", "y.pal", SmallGrp(), true, "--palette y.PAL",
       {"plug-in:  would not list it: its name ends in \"pal\"", "to-png:   converts it"}},
      {"no palette", "Q.GRP", SmallGrp(), false, "",
       {"plug-in:  would not list it: no companion palette opens",
        "refused:  no palette found"}},
      // The plug-in reads a palette's first 256 bytes and nothing more.
      {"a sparse palette of 1 TiB", "S.GRP", SmallGrp(), true, "",
       {"palette:  S.PAL (tried S.PAL; ",
        "plug-in:  lists it and opens it: 2 x 1 pixels, a pixel block of 4 bytes",
        "to-png:   converts it (2 x 1 pixels)"},
       std::uintmax_t{1} << 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write(c.file, c.grp);
    const std::string file = c.file;
    if (c.palette) {
      const std::string pal = dir.Write(file.substr(0, file.size() - 3) + "PAL", Pal());
      fs::resize_file(pal, c.palette_size);
    }
    const RunResult info = RunZedevgrp(dir, "info '" + file + "' " + c.options);
    for (const std::string& m : c.says)
      EXPECT_NE(info.out.find(m), std::string::npos) << "missing: " << m << "\n" << info.out;
    const RunResult to_png = RunZedevgrp(dir, "to-png '" + file + "' -o out.png " + c.options);
    EXPECT_EQ(info.code, to_png.code) << info.out << to_png.err;
    EXPECT_EQ(fs::exists(dir.path() / "out.png"), to_png.code == 0);
    const bool listed = IsSupported(dir.File(file).c_str(), 0) != 0;
    EXPECT_EQ(info.out.find("plug-in:  lists it") != std::string::npos, listed) << info.out;
    const int decoded = DecodeWithPlugin(dir.File(file)).status;
    EXPECT_EQ(info.out.find(" opens it: ") != std::string::npos, decoded == StatusOk)
        << info.out;
    if (decoded == StatusMemoryError) {
      EXPECT_NE(info.out.find("answers 5"), std::string::npos) << info.out;
    }
  }
}

}  // namespace
