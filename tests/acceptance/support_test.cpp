// IsSupported: the name, the palette beside the picture, the last two bytes.
#include <gtest/gtest.h>

#include "fixtures.h"

namespace acceptance {
namespace {

// One picture with the files around it; the others are written with palette contents, and expected
// is what IsSupported must return.
struct SupportCase {
  const char* name;
  std::string picture;              // file name
  Bytes bytes;                      // its contents
  std::vector<std::string> others;  // further files beside it (palettes)
  int expected;
};

// Only the name, a palette's presence and the final FF FF decide: A5.GRP has rows of three pixels
// and one, which the scanner rejects, yet gives 1. OPAL and photo.opal give 0 although their bytes
// end properly, so the letters "pal" at the end refuse a name in any case, with or without a dot
// before them.
TEST(IsSupported, Cases) {
  const Bytes good = kInfoExample;
  const SupportCase cases[] = {
      {"palette beside it", "SCENE01.GRP", good, {"SCENE01.PAL"}, 1},
      {"second palette form", "SCENE01.GRP", good, {"SCENE01A.PAL"}, 1},
      {"no palette", "SCENE01.GRP", good, {}, 0},
      {"other extension", "photo.bmp", good, {"photo.PAL"}, 1},
      {"exactly FF FF", "TWO.GRP", {0xFF, 0xFF}, {"TWO.PAL"}, 1},
      {"ends FF FE", "A1.GRP", {0x01, 0xFF, 0xFE}, {"A1.PAL"}, 0},
      {"ends FE FF", "A2.GRP", {0x01, 0xFE, 0xFF}, {"A2.PAL"}, 0},
      {"one byte", "A3.GRP", {0xFF}, {"A3.PAL"}, 0},
      {"empty", "A4.GRP", {}, {"A4.PAL"}, 0},
      {"rejected by the scanner but ends FF FF", "A5.GRP", {0x05, 0x83, 0xFF, 0x01, 0xFF, 0xFF}, {"A5.PAL"}, 1},
      {"palette file itself", "X.PAL", {0xFF, 0xFF}, {"X.PAL"}, 0},
      {"lower-case pal", "x.pal", {0xFF, 0xFF}, {"x.PAL"}, 0},
      {"mixed-case pal", "x.pAl", {0xFF, 0xFF}, {"x.PAL"}, 0},
      {"OPAL", "OPAL", {0xFF, 0xFF}, {"OPAL"}, 0},
      {"photo.opal", "photo.opal", {0xFF, 0xFF}, {"photo.oPAL", "photoA.PAL"}, 0},
  };
  for (const SupportCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    for (const std::string& other : c.others) dir.Write(other, PaletteFile());
    // Written after the others on purpose: X.PAL and OPAL appear in both lists, and the later
    // write replaces the palette contents with the case's own bytes.
    const std::string path = dir.Write(c.picture, c.bytes);
    // Starts once the files are written, so the streams counted below come from the IsSupported
    // calls.
    Watch watch;
    EXPECT_EQ(Plugin().IsSupported(path.c_str(), 0), c.expected);
    EXPECT_EQ(Plugin().IsSupported(path.c_str(), 0xDEADBEEF), c.expected);  // dw ignored
    EXPECT_EQ(watch.open_streams(), 0);
  }
}

TEST(IsSupported, EmptyPaletteIsEnough) {
  ScratchDir dir;
  // A file of zero bytes: the palette has to be there, but its contents do not affect the answer.
  dir.Write("E.PAL", {});
  const std::string path = dir.Write("E.GRP", kInfoExample);
  EXPECT_EQ(Plugin().IsSupported(path.c_str(), 0), 1);
}

TEST(IsSupported, PalNamesOpenNothing) {
  ScratchDir dir;
  Watch watch;
  // A result of 0 could also come from a missing palette, so the list of opens is what proves the
  // name alone decided. Where the host cannot list opens, just the result is checked.
  for (const char* name : {"a.pal", "B.PAL", "c.Pal", "OPAL"}) {
    const std::string path = dir.Write(name, {0xFF, 0xFF});
    EXPECT_EQ(Plugin().IsSupported(path.c_str(), 0), 0) << name;
  }
  if (watch.CanListOpens()) EXPECT_TRUE(watch.opened_paths().empty());
}

TEST(IsSupported, ShortAndNullNames) {
  // None of these has the three characters an extension takes, so each must be refused without
  // reading before the start of the name.
  EXPECT_EQ(Plugin().IsSupported(nullptr, 0), 0);
  EXPECT_EQ(Plugin().IsSupported("", 0), 0);
  EXPECT_EQ(Plugin().IsSupported("ab", 0), 0);
}

TEST(IsSupported, PaletteClosedBeforeThePictureOpens) {
  ScratchDir dir;
  dir.Write("P.PAL", PaletteFile());
  const std::string path = dir.Write("P.GRP", kInfoExample);
  Watch watch;
  ASSERT_EQ(Plugin().IsSupported(path.c_str(), 0), 1);
  // Exactly two opens, palette first: once P.PAL is found, the second form, PA.PAL, is not tried.
  if (watch.CanListOpens()) {
    const auto opened = watch.opened_paths();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], dir.File("P.PAL"));
    EXPECT_EQ(opened[1], path);
  }
  // Open streams keep a file from being deleted on Windows.
  EXPECT_TRUE(std::filesystem::remove(path));
  EXPECT_TRUE(std::filesystem::remove(dir.File("P.PAL")));
}

}  // namespace
}  // namespace acceptance
