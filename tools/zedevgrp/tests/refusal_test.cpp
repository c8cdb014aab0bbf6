// What zedevgrp refuses, the message that says why, the exit status, and that
// a refused file leaves nothing behind.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <functional>

#include "grp_image.h"
#include "zedevgrp_test_support.h"

namespace {

using namespace zedevgrp_test;
using testing_support::Cat;
using testing_support::EndRow;
using testing_support::Literal;
using testing_support::RunOf;

// A PNG that stops after its header and an empty IDAT: enough for the size
// to be read and refused before any pixel is.
Bytes PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Put32(ihdr, width);
  Put32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", {});
  Chunk(png, "IEND", {});
  return png;
}

void WriteRgba(const TempDir& dir, const std::string& name, std::uint32_t w, std::uint32_t h,
               const std::function<zedevgrp::Rgba(std::uint32_t)>& pixel) {
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t i = 0; i < w * h; ++i) {
    const zedevgrp::Rgba c = pixel(i);
    rgba.insert(rgba.end(), {c.r, c.g, c.b, c.a});
  }
  std::string error;
  ASSERT_TRUE(zedevgrp::WriteRgbaPng(dir.File(name), w, h, rgba, error)) << error;
}

Bytes PalBytes() { return Bytes(256, 0x42); }

struct Refusal {
  const char* name;
  std::function<void(const TempDir&)> setup;
  const char* args;
  std::vector<std::string> messages;  // each must appear on stderr (or stdout for info)
  int code = 1;
};

const std::vector<Refusal>& Refusals() {
  static const std::vector<Refusal> cases = {
      {"129 colours after reduction",
       [](const TempDir& d) {
         WriteRgba(d, "many.png", 129, 1, [](std::uint32_t i) {
           return zedevgrp::Rgba{static_cast<std::uint8_t>((i % 32) << 3),
                                static_cast<std::uint8_t>((i / 32) << 3), 0, 255};
         });
       },
       "from-png many.png -o MANY.GRP",
       {"many.png: 129 distinct colours after reduction to 5 bits per channel",
        "0 converted, 1 failed"}},
      {"transparent RGBA pixel",
       [](const TempDir& d) {
         WriteRgba(d, "alpha.png", 4, 2, [](std::uint32_t i) {
           return zedevgrp::Rgba{10, 20, 30, static_cast<std::uint8_t>(i == 7 ? 128 : 255)};
         });
       },
       "from-png alpha.png -o ALPHA.GRP",
       {"alpha.png: pixel (3, 1) is transparent (alpha 128), and a GRP has no transparency"}},
      {"transparent palette entry in use",
       [](const TempDir& d) {
         auto palette = TestPalette();
         palette[2].a = 0;
         WriteIndexed(d, "trns.png", 3, 1, {1, 2, 3}, palette);
       },
       "from-png trns.png -o T.GRP",
       {"index 2 (first at pixel (1, 0)) is transparent (alpha 0)"}},
      {"index 255",
       [](const TempDir& d) { WriteIndexed(d, "ff.png", 2, 2, {1, 2, 3, 255}); },
       "from-png ff.png -o FF.GRP",
       {"index 255 (first at pixel (1, 1)): a GRP pixel cannot be 255, that byte ends a row"}},
      {"coloured index above 127",
       [](const TempDir& d) {
         auto palette = TestPalette();
         palette[200] = zedevgrp::Rgba{0xFF, 0x80, 0x00, 255};
         WriteIndexed(d, "hi.png", 2, 1, {200, 1}, palette);
       },
       "from-png hi.png -o HI.GRP",
       {"index 200 (first at pixel (0, 0)) has colour #FF8000, but indices 128 to 254 always "
        "show black"}},
      {"not a PNG",
       [](const TempDir& d) { d.Write("text.png", Bytes{'h', 'e', 'l', 'l', 'o'}); },
       "from-png text.png -o TEXT.GRP",
       {"text.png: not a PNG file"}},
      {"truncated PNG",
       [](const TempDir& d) {
         WriteIndexed(d, "full.png", 40, 40, Bytes(1600, 3));
         Bytes b = ReadBytes(d.File("full.png"));
         b.resize(b.size() / 2);
         d.Write("cut.png", b);
         std::filesystem::remove(d.File("full.png"));
       },
       "from-png cut.png -o CUT.GRP",
       {"cut.png: damaged PNG"}},
      {"rows wider than a GRP row",
       [](const TempDir& d) { d.Write("wide.png", PngHeaderOnly(0x7FFFFFFD, 1)); },
       "from-png wide.png -o WIDE.GRP",
       {"rows of 2147483645 pixels are wider than a GRP row can be (2147483644)"}},
      {"larger than the plug-in's pixel block",
       [](const TempDir& d) { d.Write("huge.png", PngHeaderOnly(50000, 50000)); },
       "from-png huge.png -o HUGE.GRP",
       {"a picture of 50000 x 50000 pixels is larger than the plug-in's pixel block can be"}},
      {"picture name ending in pal",
       [](const TempDir& d) { WriteIndexed(d, "ok.png", 1, 1, {1}); },
       "from-png ok.png -o picture.pal",
       {"ends in \"pal\", which the plug-in never opens as a picture"}},
      {"picture name without an extension",
       [](const TempDir& d) { WriteIndexed(d, "ok.png", 1, 1, {1}); },
       "from-png ok.png -o noext",
       {"ok.png: the picture name noext has no three-letter extension (such as .GRP) for its "
        "palette's .PAL to replace"}},
      {"no palette, both names tried",
       [](const TempDir& d) { d.Write("scene01.grp", Cat({Literal(1), EndRow(), EndRow()})); },
       "to-png scene01.grp",
       {"scene01.grp: no palette found (tried scene01.PAL, scene01A.PAL)"}},
      {"lower-case palette is not found",
       [](const TempDir& d) {
         d.Write("low.grp", Cat({Literal(1), EndRow(), EndRow()}));
         d.Write("low.pal", PalBytes());
       },
       "to-png low.grp",
       {"no palette found (tried low.PAL, lowA.PAL)"}},
      {"short palette",
       [](const TempDir& d) {
         d.Write("S.GRP", Cat({Literal(1), EndRow(), EndRow()}));
         d.Write("S.PAL", Bytes(255, 1));
       },
       "to-png S.GRP",
       {"palette S.PAL holds 255 bytes, fewer than its 128 colour words (256 bytes)"}},
      {"missing --palette file",
       [](const TempDir& d) { d.Write("M.GRP", Cat({Literal(1), EndRow(), EndRow()})); },
       "to-png M.GRP --palette nothere.PAL",
       {"cannot open palette nothere.PAL: No such file or directory"}},
      {"row of the wrong width",
       [](const TempDir& d) {
         d.Write("R.GRP", Cat({RunOf(5, 3), EndRow(), Literal(1), Literal(2), EndRow(), EndRow()}));
         d.Write("R.PAL", PalBytes());
       },
       "to-png R.GRP",
       {"R.GRP: not a GRP picture: row 1 (counted from 0) holds 2 pixels; every row must hold "
        "the width, 3 pixels as the first row has, or none"}},
      {"empty first row",
       [](const TempDir& d) {
         d.Write("E.GRP", Cat({EndRow(), Literal(1), EndRow(), EndRow()}));
         d.Write("E.PAL", PalBytes());
       },
       "to-png E.GRP",
       {"not a GRP picture: the first row is empty"}},
      {"one terminator",
       [](const TempDir& d) {
         d.Write("O.GRP", Cat({Literal(1), Literal(2), EndRow()}));
         d.Write("O.PAL", PalBytes());
       },
       "to-png O.GRP",
       {"it holds 1 row terminator (0xFF); a picture needs at least two"}},
      {"missing input", [](const TempDir&) {}, "to-png gone.GRP",
       {"gone.GRP: cannot open: No such file or directory"}},
      {"pattern matching nothing", [](const TempDir&) {}, "to-png '*.GRP'",
       {"*.GRP: no file matches this pattern"}},
      {"info on a file without end mark",
       [](const TempDir& d) {
         d.Write("N.GRP", Cat({Literal(1), Literal(2), EndRow(), Literal(3), Literal(4), EndRow()}));
         d.Write("N.PAL", PalBytes());
       },
       "info N.GRP",
       {"picture:  2 x 1 pixels", "plug-in:  would not list it: it does not end in the end mark",
        "to-png:   converts it (2 x 1 pixels)", "1 accepted, 0 refused"},
       0},
      {"to-png on a picture named like a palette",
       [](const TempDir& d) {
         d.Write("n.pal", Cat({Literal(1), Literal(2), EndRow(), EndRow()}));
         d.Write("n.PAL", PalBytes());
       },
       "to-png n.pal -o n.png", {"n.pal: its name ends in \"pal\""}},
      {"info names the palettes tried",
       [](const TempDir& d) { d.Write("Q.GRP", Cat({Literal(1), EndRow(), EndRow()})); },
       "info Q.GRP",
       {"palette:  no palette found (tried Q.PAL, QA.PAL)", "no companion palette opens"}},
      {"unknown option", [](const TempDir&) {}, "to-png --sideways x.GRP",
       {"unknown option --sideways", "try 'zedevgrp --help'"}, 2},
      {"no command", [](const TempDir&) {}, "", {"no command given"}, 2},
      {"several inputs into one file name",
       [](const TempDir& d) {
         WriteIndexed(d, "a.png", 1, 1, {1});
         WriteIndexed(d, "b.png", 1, 1, {2});
       },
       "from-png a.png b.png -o X.GRP", {"-o X.GRP names a file, but there are several inputs"}, 2},
      {"to-png with --like", [](const TempDir&) {}, "to-png a.GRP --like B.GRP",
       {"--like belongs to from-png"}, 2},
      {"from-png onto a palette that is not there",
       [](const TempDir& d) { WriteIndexed(d, "a.png", 1, 1, {1}); },
       "from-png a.png --palette gone.PAL",
       {"zedevgrp: gone.PAL: cannot open: No such file or directory"}},
      {"from-png onto a palette that is a folder",
       [](const TempDir& d) {
         WriteIndexed(d, "a.png", 1, 1, {1});
         ASSERT_EQ(mkdir(d.File("D.PAL").c_str(), 0700), 0);
       },
       "from-png a.png --palette D.PAL",
       {"zedevgrp: D.PAL: cannot open: it is a directory, and only regular files are read"}},
  };
  return cases;
}

TEST(Refusals, SayWhyAndLeaveNothingBehind) {
  for (const Refusal& c : Refusals()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setup(dir);
    const std::set<std::string> before = ListTree(dir.path());
    const RunResult r = RunZedevgrp(dir, c.args);
    EXPECT_EQ(r.code, c.code);
    for (const std::string& m : c.messages)
      EXPECT_NE((r.err + r.out).find(m), std::string::npos) << "missing: " << m << "\nstderr:\n"
                                                            << r.err << "stdout:\n" << r.out;
    EXPECT_EQ(ListTree(dir.path()), before);
  }
}

TEST(Info, DescribesAnAcceptedPicture) {
  TempDir dir;
  // The format's own worked example: width 5, height 3.
  dir.Write("W.GRP", Bytes{0x01, 0x84, 0x02, 0xFF, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFF, 0x7F, 0x85,
                           0xFF, 0xFF});
  dir.Write("WA.PAL", PalBytes());
  const RunResult r = RunZedevgrp(dir, "info W.GRP");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "W.GRP\n"
            "  picture:  5 x 3 pixels\n"
            "  file:     14 bytes, 4 row terminators, tail of 0 bytes\n"
            "  tokens:   2 runs (9 pixels, 0 of length 0), 6 literals (0 of value 0x80 or more), "
            "0 empty rows\n"
            "  palette:  WA.PAL (tried W.PAL, WA.PAL; 128 of 128 entries not black)\n"
            "  plug-in:  lists it and opens it: 5 x 3 pixels, a pixel block of 24 bytes\n"
            "  to-png:   converts it (5 x 3 pixels)\n");
  EXPECT_EQ(r.err, "1 accepted, 0 refused\n");
}

// A first palette name that is a directory or a FIFO is no palette: the
// second form is used, as the plug-in uses it. A FIFO must not be opened at
// all, since opening one waits for a writer that never comes; `timeout`
// turns such a hang into a failure.
TEST(PaletteNames, ThatAreNotRegularFilesAreSkipped) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
  } kinds[] = {
      {"directory", [](const std::string& path) { std::filesystem::create_directory(path); }},
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
  };
  const struct {
    const char* args;
    std::vector<std::string> expected;
  } commands[] = {
      {"info X.GRP", {"palette:  XA.PAL (tried X.PAL, XA.PAL;", "plug-in:  lists it and opens it"}},
      {"to-png X.GRP -o X.png", {}},
  };
  for (const auto& kind : kinds) {
    for (const auto& command : commands) {
      SCOPED_TRACE(std::string(kind.name) + ": " + command.args);
      TempDir dir;
      dir.Write("X.GRP", Cat({Literal(1), Literal(2), EndRow(), EndRow()}));
      dir.Write("XA.PAL", PalBytes());
      kind.make(dir.File("X.PAL"));
      const RunResult r = RunZedevgrp(dir, command.args, "timeout 20");
      EXPECT_EQ(r.code, 0) << r.err << r.out;
      for (const std::string& m : command.expected)
        EXPECT_NE(r.out.find(m), std::string::npos) << "missing: " << m << "\n" << r.out;
      if (std::string(command.args).starts_with("to-png")) {
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("X.png")));
      }
    }
  }
}

// The codec names no front end: an index beyond the palette lies beyond "the
// image's" unless the caller names its image; zedevgrp names the PNG.
TEST(EncodeImage, NamesTheImageAsItsCallerSays) {
  const std::uint8_t pixels[] = {2};
  const grp::Rgba palette[] = {{0, 0, 0, 255}, {9, 9, 9, 255}};
  struct Case {
    const char* name;  // nullptr: the codec's own
    const char* says;
  };
  const Case cases[] = {
      {nullptr, "index 2 (first at pixel (0, 0)) lies beyond the image's 2-entry palette"},
      {"the PNG", "index 2 (first at pixel (0, 0)) lies beyond the PNG's 2-entry palette"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    grp::ImageView image{1, 1, true, palette, pixels};
    if (c.name) image.name = c.name;
    grp::EncodedGrp out;
    EXPECT_EQ(grp::EncodeRefusalWords(grp::EncodeImage(image, out)), c.says);
  }
}

}  // namespace
