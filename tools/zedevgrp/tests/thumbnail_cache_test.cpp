// The thumbnail cache: the names it files thumbnails under (MD5 of the file
// URI, with GLib's escaping), what each entry holds, and which entries a
// second run writes again. GIO's own judgement of the entries is checked by
// thumbnail_cache_gio.sh.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "png_io.h"
#include "thumbnail_cache.h"
#include "zedevgrp_test_support.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

TEST(ThumbnailCache, Md5KnownDigests) {
  const struct {
    std::string text, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      // 55, 56 and 64 bytes: the padding fits one block, just not, and a whole block.
      {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
      {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
      {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(zedevgrp::Md5Hex(c.text), c.digest) << c.text.size();
}

TEST(ThumbnailCache, FileUriEscapesAsGlibDoes) {
  const struct {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/home/a/SCENE.GRP", "file:///home/a/SCENE.GRP"},
      {"/a b/c#d?e;f%g", "file:///a%20b/c%23d%3Fe%3Bf%25g"},
      {"/keep/-_.!~*'()&=:@+$,", "file:///keep/-_.!~*'()&=:@+$,"},
      {"/x/\"<>[\\]^`{|}", "file:///x/%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
      {"/\xC3\xA9t\xC3\xA9", "file:///%C3%A9t%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(zedevgrp::FileUri(c.path), c.uri);
}

std::string Entry(const std::string& cache, const char* folder, const std::string& picture) {
  return cache + "/" + folder + "/" +
         zedevgrp::Md5Hex(zedevgrp::FileUri(fs::canonical(picture).string())) + ".png";
}

TEST(ThumbnailCache, EntriesHoldTheirSizeAndMarks) {
  TempDir dir;
  const std::string picture = dir.File("SCENE.GRP");
  fs::copy_file(fs::path(SAMPLES_DIR) / "SCENE.GRP", picture);
  fs::copy_file(fs::path(SAMPLES_DIR) / "SCENE.PAL", dir.File("SCENE.PAL"));
  struct stat st;
  ASSERT_EQ(stat(picture.c_str(), &st), 0);
  const std::string cache = dir.File("cache");
  const zedevgrp::CacheOutcome first = zedevgrp::CacheThumbnails(picture, cache);
  ASSERT_EQ(first.error, "");
  EXPECT_EQ(first.written, 4);
  // The 160 x 120 picture: shrunk to 128 on its longer side, never enlarged.
  const struct {
    const char* folder;
    std::uint32_t width, height;
  } sizes[] = {{"normal", 128, 96}, {"large", 160, 120}, {"x-large", 160, 120}, {"xx-large", 160, 120}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.folder);
    const std::string entry = Entry(cache, s.folder, picture);
    zedevgrp::PngImage png;
    std::string error;
    ASSERT_TRUE(zedevgrp::ReadPng(entry, png, error)) << error;
    EXPECT_EQ(png.width, s.width);
    EXPECT_EQ(png.height, s.height);
    const auto texts = zedevgrp::PngTexts(entry);
    auto has = [&](const std::string& key, const std::string& value) {
      for (const auto& t : texts)
        if (t.first == key) {
          return t.second == value;
        }
      return false;
    };
    EXPECT_TRUE(has("Thumb::URI", zedevgrp::FileUri(fs::canonical(picture).string())));
    EXPECT_TRUE(has("Thumb::MTime", std::to_string(st.st_mtime)));
    struct stat entry_st;
    ASSERT_EQ(stat(entry.c_str(), &entry_st), 0);
    EXPECT_EQ(entry_st.st_mode & 0777, 0600u);
  }
  struct stat folder_st;
  ASSERT_EQ(stat((cache + "/normal").c_str(), &folder_st), 0);
  EXPECT_EQ(folder_st.st_mode & 0777, 0700u);
}

// A second run writes only what went stale: an entry of another time, an
// entry missing; a failure marker any thumbnailer left goes either way.
TEST(ThumbnailCache, OnlyStaleEntriesAreWrittenAgain) {
  TempDir dir;
  const std::string picture = dir.File("TILES.GRP");
  fs::copy_file(fs::path(SAMPLES_DIR) / "TILES.GRP", picture);
  fs::copy_file(fs::path(SAMPLES_DIR) / "TILES.PAL", dir.File("TILES.PAL"));
  const std::string cache = dir.File("cache");
  ASSERT_EQ(zedevgrp::CacheThumbnails(picture, cache).written, 4);

  zedevgrp::CacheOutcome again = zedevgrp::CacheThumbnails(picture, cache);
  EXPECT_EQ(again.written, 0);
  EXPECT_EQ(again.fresh, 4);

  fs::remove(Entry(cache, "large", picture));
  const std::string marker = Entry(cache + "/fail", "gnome-thumbnail-factory", picture);
  fs::create_directories(fs::path(marker).parent_path());
  { std::FILE* f = std::fopen(marker.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
  again = zedevgrp::CacheThumbnails(picture, cache);
  EXPECT_EQ(again.written, 1);
  EXPECT_EQ(again.fresh, 3);
  EXPECT_FALSE(fs::exists(marker));

  // A picture changed since: every entry is stale.
  utimbuf times{1000000000, 1000000000};
  ASSERT_EQ(utime(picture.c_str(), &times), 0);
  again = zedevgrp::CacheThumbnails(picture, cache);
  EXPECT_EQ(again.written, 4);
  for (const auto& t : zedevgrp::PngTexts(Entry(cache, "normal", picture)))
    if (t.first == "Thumb::MTime") {
      EXPECT_EQ(t.second, "1000000000");
    }

  // A picture without its palette gets no entry, and keeps its marker.
  const std::string lone = dir.File("LONE.GRP");
  fs::copy_file(picture, lone);
  const std::string lone_marker = Entry(cache + "/fail", "gnome-thumbnail-factory", lone);
  { std::FILE* f = std::fopen(lone_marker.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
  again = zedevgrp::CacheThumbnails(lone, cache);
  EXPECT_NE(again.error, "");
  EXPECT_FALSE(fs::exists(Entry(cache, "normal", lone)));
  EXPECT_TRUE(fs::exists(lone_marker));

  // Nothing but the entries: no temporary files stay behind.
  for (const auto& e : fs::recursive_directory_iterator(cache))
    if (e.is_regular_file()) {
      EXPECT_EQ(e.path().extension(), ".png") << e.path();
    }
}

// Each entry's pixels are those of `zedevgrp thumbnail` at the entry's size,
// for pictures of every shape: the sampled rows are the thumbnail's rows.
TEST(ThumbnailCache, EntriesArePixelForPixelTheThumbnail) {
  TempDir dir;
  for (const char* name : {"SCENE", "RAMP", "TILES"})
    for (const char* ext : {".GRP", ".PAL"})
      fs::copy_file(fs::path(SAMPLES_DIR) / (std::string(name) + ext),
                    dir.path() / (std::string(name) + ext));
  // Tall and wide pictures of distinct rows and columns.
  const struct {
    const char* name;
    int width, height;
  } shapes[] = {{"TALL", 3, 3000}, {"WIDE", 2500, 5}, {"BIG", 1500, 1100}};
  for (const auto& shape : shapes) {
    testing_support::Bytes grp;
    for (int y = 0; y < shape.height; ++y) {
      for (int x = 0; x < shape.width; ++x) grp.push_back(static_cast<std::uint8_t>((x * 7 + y * 3) % 127));
      grp.push_back(0xFF);
    }
    grp.push_back(0xFF);
    dir.Write(std::string(shape.name) + ".GRP", grp);
    dir.Write(std::string(shape.name) + ".PAL", zedevgrp_test::ReadBytes(dir.File("SCENE.PAL")));
  }
  const std::string cache = dir.File("cache");
  for (const char* name : {"SCENE", "RAMP", "TILES", "TALL", "WIDE", "BIG"}) {
    SCOPED_TRACE(name);
    const std::string picture = dir.File(std::string(name) + ".GRP");
    ASSERT_EQ(zedevgrp::CacheThumbnails(picture, cache).error, "");
    for (const zedevgrp::CacheSize& size : zedevgrp::kCacheSizes) {
      SCOPED_TRACE(size.folder);
      const auto r = zedevgrp_test::RunZedevgrp(
          dir, "thumbnail " + std::string(name) + ".GRP want.png " + std::to_string(size.pixels));
      ASSERT_EQ(r.code, 0) << r.err;
      zedevgrp::PngImage want, got;
      std::string error;
      ASSERT_TRUE(zedevgrp::ReadPng(dir.File("want.png"), want, error)) << error;
      ASSERT_TRUE(zedevgrp::ReadPng(Entry(cache, size.folder, picture), got, error)) << error;
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.height, want.height);
      EXPECT_TRUE(got.pixels == want.pixels);
    }
  }
}

std::string TextOf(const std::string& entry, const std::string& key) {
  for (const auto& [k, v] : zedevgrp::PngTexts(entry))
    if (k == key) return v;
  return "";
}

// An entry is stale when the palette it was made with changed, or another
// palette now comes first by the naming rule, though the picture did not;
// the entry's Thumb::MTime stays the picture's.
TEST(ThumbnailCache, APaletteChangeMakesTheEntriesStale) {
  TempDir dir;
  const std::string picture = dir.File("TILES.GRP");
  fs::copy_file(fs::path(SAMPLES_DIR) / "TILES.GRP", picture);
  const std::string second = dir.Write("TILESA.PAL", testing_support::Bytes(256, 0x00));
  // A time whose nanoseconds need leading zeros: the entry records seconds
  // and nine digits of nanoseconds.
  const struct timespec palette_time[2] = {{1700000000, 5000}, {1700000000, 5000}};
  ASSERT_EQ(utimensat(AT_FDCWD, second.c_str(), palette_time, 0), 0);
  const std::string cache = dir.File("cache");
  struct stat picture_st;
  ASSERT_EQ(stat(picture.c_str(), &picture_st), 0);
  ASSERT_EQ(zedevgrp::CacheThumbnails(picture, cache).written, 4);
  const std::string entry = Entry(cache, "normal", picture);
  EXPECT_EQ(TextOf(entry, zedevgrp::kPaletteKey), second);
  EXPECT_EQ(TextOf(entry, zedevgrp::kPaletteTimeKey), "1700000000.000005000");

  const std::string first = dir.File("TILES.PAL");
  const struct {
    const char* name;
    std::function<void()> change;
    int written;
    std::string palette;  // the entry's palette afterwards
    std::uint8_t red;     // what every entry of its colour table is then
  } steps[] = {
      {"nothing changed", [] {}, 0, second, 0},
      {"the palette rewritten, same size",
       [&] {
         dir.Write("TILESA.PAL", testing_support::Bytes(256, 0xFF));
         // A time of its own, whatever the clock's granularity.
         fs::last_write_time(second, fs::last_write_time(second) + std::chrono::seconds(5));
       },
       4, second, 255},
      {"a palette of the first form appears", [&] { dir.Write("TILES.PAL", testing_support::Bytes(256, 0x00)); },
       4, first, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const zedevgrp::CacheOutcome outcome = zedevgrp::CacheThumbnails(picture, cache);
    ASSERT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.written, step.written);
    EXPECT_EQ(TextOf(entry, zedevgrp::kPaletteKey), step.palette);
    EXPECT_EQ(TextOf(entry, "Thumb::MTime"), std::to_string(picture_st.st_mtime));
    zedevgrp::PngImage png;
    std::string error;
    ASSERT_TRUE(zedevgrp::ReadPng(entry, png, error)) << error;
    EXPECT_EQ(png.palette[png.pixels[0] & 0x7F].r, step.red);
  }
}

// A picture named by a relative path, from a folder given as ".", or with
// "." and ".." in it, is filed under the URI of its absolute, normal path,
// where GIO looks; a second run by another path finds it up to date.
TEST(ThumbnailCache, RelativePathsFileUnderTheAbsoluteUri) {
  TempDir dir;
  fs::create_directories(dir.path() / "pics" / "sub");
  for (const char* ext : {".GRP", ".PAL"})
    fs::copy_file(fs::path(SAMPLES_DIR) / (std::string("SCENE") + ext),
                  dir.path() / "pics" / "sub" / (std::string("SCENE") + ext));
  const std::string picture = (dir.path() / "pics" / "sub" / "SCENE.GRP").string();
  const std::string uri = zedevgrp::FileUri(picture);
  const std::string entry = dir.File("thumbnails/normal/" + zedevgrp::Md5Hex(uri) + ".png");
  const std::string folder = dir.path().filename().string();
  const struct {
    const char* name;
    std::string args;
  } cases[] = {
      {"the folder as .", "cd pics && '" ZEDEVGRP_PATH "' thumbnail-cache ."},
      {"a relative picture", "cd pics && '" ZEDEVGRP_PATH "' thumbnail-cache sub/SCENE.GRP"},
      {". and .. inside", "cd pics/sub && '" ZEDEVGRP_PATH "' thumbnail-cache ../sub/./SCENE.GRP"},
      {"through the parent", "cd pics && '" ZEDEVGRP_PATH "' thumbnail-cache ../../" + folder +
                                 "/pics/sub"},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string command = "cd '" + dir.path().string() + "' && XDG_CACHE_HOME='" +
                                dir.path().string() + "' && export XDG_CACHE_HOME && " + c.args +
                                " 2>&1";
    std::FILE* run = popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string out;
    for (int ch; (ch = std::fgetc(run)) != EOF;) out.push_back(static_cast<char>(ch));
    EXPECT_EQ(pclose(run), 0) << out;
    EXPECT_NE(out.find(first ? "4 thumbnails written, 0 up to date"
                             : "0 thumbnails written, 4 up to date"),
              std::string::npos)
        << out;
    first = false;
    EXPECT_EQ(TextOf(entry, "Thumb::URI"), uri);
  }
}

}  // namespace
