// Names printed to a terminal: control bytes and broken UTF-8 escaped, plain
// text of any script as it is; and every command's messages about files
// with hostile names free of anything a terminal would act on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "printable.h"
#include "zedevgrp_test_support.h"

namespace {

using namespace zedevgrp_test;
namespace fs = std::filesystem;

TEST(Printable, EscapesWhatATerminalActsOn) {
  const struct {
    const char* name;
    std::string text, printed;
  } cases[] = {
      {"plain", "SCENE01.GRP", "SCENE01.GRP"},
      {"spaces and punctuation", "a b/c#d\\e'f\".GRP", "a b/c#d\\e'f\".GRP"},
      {"Japanese", "\xE7\x94\xBB\xE5\x83\x8F.GRP", "\xE7\x94\xBB\xE5\x83\x8F.GRP"},
      {"four-byte character", "\xF0\x9F\x96\xBC.GRP", "\xF0\x9F\x96\xBC.GRP"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"retitle", "a\x1b]0;pwned\x07.GRP", "a\\x1B]0;pwned\\x07.GRP"},
      {"clear screen", "\x1b[2J", "\\x1B[2J"},
      {"line end, tab, carriage return", "a\nb\tc\rd", "a\\x0Ab\\x09c\\x0Dd"},
      {"first and last C0", std::string("\x01\x1f", 2), "\\x01\\x1F"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7f", "a\\x7F"},
      {"C1 CSI in UTF-8", "\xC2\x9B" "2J", "\\xC2\\x9B2J"},
      {"first C1 and first after", "\xC2\x80\xC2\xA0", "\\xC2\\x80\xC2\xA0"},
      {"C1 CSI as a lone byte", "\x9b" "2J", "\\x9B2J"},
      {"Latin-1 name", "caf\xE9.GRP", "caf\\xE9.GRP"},
      {"cut sequence at the end", "a\xE7\x94", "a\\xE7\\x94"},
      {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"overlong three bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"lead byte F5", "\xF5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(zedevgrp::Printable(c.text), c.printed) << c.name;
}

// Whether `text` holds a byte a terminal would act on: a control other than
// the line end, DEL, or a byte outside valid UTF-8.
bool Hostile(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return zedevgrp::Printable(text) != text;
}

// Each command tells of files whose names would retitle the terminal, clear
// it, or carry a C1 control, and prints none of those bytes.
TEST(Printable, EveryCommandEscapesHostileNames) {
  TempDir dir;
  const std::string names[] = {"a\x1b]0;pwned\x07", "b\x1b[2J", "c\xC2\x9B" "31m", "d\nfake line"};
  const Bytes picture = {1, 2, 3, 0xFF, 0xFF};
  fs::create_directory(dir.path() / "in");
  dir.Write("p.PAL", Bytes(256, 0x42));
  for (const std::string& name : names) {
    dir.Write("in/" + name + ".GRP", picture);  // no palette beside it
    dir.Write("in/" + name + ".png", {1, 2, 3});  // not a PNG
  }
  const struct {
    const char* args;
    const char* wrapper;
    int code;
  } cases[] = {
      {"to-png in", "", 1},
      {"to-png -v --palette p.PAL in -o out", "", 0},
      {"from-png in", "", 1},
      {"info in", "", 1},
      {"thumbnail in/a*.GRP out.png 64", "", 1},
      {"from-png --like in/a*.GRP in/b*.png", "", 1},
      {"diff in/a*.GRP in/b*.GRP", "", 2},
      {"show --protocol blocks in/*.GRP", "", 1},
      {"thumbnail-cache -v in", "env XDG_CACHE_HOME=$PWD/cache", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = RunZedevgrp(dir, c.args, c.wrapper);
    EXPECT_EQ(r.code, c.code);
    EXPECT_FALSE(Hostile(r.out)) << r.out;
    EXPECT_FALSE(Hostile(r.err)) << r.err;
    EXPECT_NE((r.out + r.err).find("\\x1B"), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
