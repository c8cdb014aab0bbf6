// zedevgrp's answers about itself: --version, and usage errors that say what
// is wrong in one line and point at --help instead of printing it.
#include <gtest/gtest.h>

#include "zedevgrp_test_support.h"
#include "zedev_version.h"

namespace {

using namespace zedevgrp_test;

// Both streams are compared whole, so the version has to be a single line on stdout with nothing
// around it, and stderr has to stay empty.
TEST(CommandLine, VersionIsTheProjectVersion) {
  TempDir dir;
  const RunResult r = RunZedevgrp(dir, "--version");
  EXPECT_EQ(r.code, 0);
  // ZEDEV_VERSION_TEXT has to be a macro for a string literal, since it is joined to its
  // neighbours at compile time.
  EXPECT_EQ(r.out, "zedevgrp " ZEDEV_VERSION_TEXT "\n");
  EXPECT_EQ(r.err, "");
}

// None of the pictures named here exists, as each case runs in a fresh scratch folder. The command
// line therefore has to be refused before an input is opened, or the message would be about a
// missing file. The last case checks that a word after -- is no longer read as an option.
TEST(CommandLine, UsageErrorsAreOneLineAndAPointerToHelp) {
  const struct {
    const char* args;
    const char* line;
  } cases[] = {
      {"", "zedevgrp: no command given"},
      {"to-png --sideways x.GRP", "zedevgrp: unknown option --sideways"},
      {"convert x.GRP", "zedevgrp: unknown command convert"},
      {"info", "zedevgrp: info needs at least one file"},
      {"thumbnail a.GRP", "zedevgrp: thumbnail needs PICTURE OUTPUT.png SIZE"},
      {"to-png -j 0 x.GRP", "zedevgrp: -j needs a number from 1 to 1024"},
      {"to-png --level 10 x.GRP", "zedevgrp: --level needs a number from 0 to 9"},
      {"from-png --bmp", "zedevgrp: from-png needs at least one file"},
      {"from-png --bmp x.png", "zedevgrp: --bmp belongs to to-png"},
      {"info --fast x.GRP", "zedevgrp: --level and --fast belong to to-png"},
      {"info --like x.GRP y.GRP", "zedevgrp: --like belongs to from-png"},
      {"from-png --like x.GRP a.png b.png",
       "zedevgrp: --like takes one image, the edit of that picture, or a folder of originals"},
      {"from-png a.png --like", "zedevgrp: --like needs the original GRP picture"},
      {"thumbnail a.GRP t.png 64 --like x.GRP", "zedevgrp: --like belongs to from-png"},
      {"info -o out x.GRP", "zedevgrp: info writes no files; -o does not apply"},
      {"to-png a.GRP b.GRP -o x.png",
       "zedevgrp: -o x.png names a file, but there are several inputs; give a directory"},
      {"thumbnail a.GRP t.png 64 -o t.png", "zedevgrp: thumbnail takes no -o and no --bmp"},
      {"thumbnail a.GRP t.png 0", "zedevgrp: thumbnail SIZE must be a number from 1 to 65536"},
      {"-- --help", "zedevgrp: unknown command --help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    const RunResult r = RunZedevgrp(dir, c.args);
    // Status 2 sets a usage error apart from the 1 that a failed conversion gives.
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    // An exact match, so a second complaint or the help text itself would fail the case.
    EXPECT_EQ(r.err, std::string(c.line) + "\ntry 'zedevgrp --help'\n");
  }
}

}  // namespace
