// Paths longer than the Windows plug-in's 259-byte names: on Linux the
// converter reads, writes and caches pictures there, and info says the
// plug-in would not find their palette.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "thumbnail_cache.h"
#include "zedevgrp_test_support.h"

namespace {

using namespace zedevgrp_test;
namespace fs = std::filesystem;

TEST(LongPaths, PicturesAt275BytesConvertAndCache) {
  TempDir dir;
  // A relative folder that brings the paths from the scratch folder to 275 bytes.
  const std::string folder(200, 'd');
  fs::create_directory(dir.path() / folder);
  const std::string stem = folder + "/" + std::string(70, 'p');
  const std::string picture = stem + ".GRP";
  ASSERT_EQ(picture.size(), 275u);
  fs::copy_file(fs::path(SAMPLES_DIR) / "SCENE.GRP", dir.path() / picture);
  fs::copy_file(fs::path(SAMPLES_DIR) / "SCENE.PAL", dir.path() / (stem + ".PAL"));

  const RunResult to_png = RunZedevgrp(dir, "to-png --quiet " + picture);
  ASSERT_EQ(to_png.code, 0) << to_png.err;
  ASSERT_TRUE(fs::exists(dir.path() / (stem + ".png")));

  const std::string back = folder + "/" + std::string(70, 'q') + ".GRP";
  const RunResult from_png = RunZedevgrp(dir, "from-png --quiet " + stem + ".png -o " + back);
  ASSERT_EQ(from_png.code, 0) << from_png.err;
  EXPECT_EQ(ReadBytes(dir.File(back)), ReadBytes(dir.File(picture)));
  EXPECT_EQ(ReadBytes(dir.File(back.substr(0, back.size() - 3) + "PAL")).size(), 256u);

  const RunResult info = RunZedevgrp(dir, "info " + picture);
  EXPECT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("  to-png:   converts it"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("longer than its 259-byte names"), std::string::npos) << info.out;

  const RunResult cache = RunZedevgrp(dir, "thumbnail-cache " + folder, "env XDG_CACHE_HOME=$PWD");
  EXPECT_EQ(cache.code, 0) << cache.err;
  EXPECT_NE(cache.err.find("8 thumbnails written"), std::string::npos) << cache.err;
  const std::string entry =
      dir.File("thumbnails/normal/" +
               zedevgrp::Md5Hex(zedevgrp::FileUri((dir.path() / picture).string())) + ".png");
  EXPECT_TRUE(fs::exists(entry));
}

}  // namespace
