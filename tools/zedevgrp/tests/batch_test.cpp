// Many files at once: one bad file among good ones converts the good ones,
// fails the run, and leaves no partial or temporary file, nor replaces an
// output that was there before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "grp_encoder.h"
#include "zedevgrp_test_support.h"

namespace {

using namespace zedevgrp_test;
using testing_support::Cat;
using testing_support::EndRow;
using testing_support::Literal;
using testing_support::RunOf;

// 5 is odd, so the products taken modulo 256 give each byte value once: entry 51 is 255 and entry
// 52 wraps to 4.
Bytes Pal() {
  Bytes pal(256);
  for (std::size_t i = 0; i < pal.size(); ++i) pal[i] = static_cast<std::uint8_t>(i * 5);
  return pal;
}

// Outputs mirror the input tree, and the run goes on past the bad file: exit code 1 reports the
// failure while the three good pictures are still written.
TEST(Batch, OneBadGrpAmongGoodOnes) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "in" / "sub");
  const std::vector<std::pair<std::string, Bytes>> good = {
      {"in/A.GRP", Cat({Literal(1), Literal(2), EndRow(), RunOf(3, 2), EndRow(), EndRow()})},
      {"in/B.GRP", Cat({RunOf(0x90, 5), EndRow(), EndRow()})},
      {"in/sub/C.grp", Cat({Literal(7), EndRow(), EndRow(), EndRow()})},
  };
  for (const auto& [name, bytes] : good) {
    dir.Write(name, bytes);
    dir.Write(name.substr(0, name.size() - 3) + "PAL", Pal());
  }
  // Row 0 holds two pixels and row 1 only one, so the rows disagree on the width and the file must
  // be refused.
  dir.Write("in/BAD.GRP", Cat({Literal(1), Literal(2), EndRow(), Literal(3), EndRow(), EndRow()}));
  dir.Write("in/BAD.PAL", Pal());
  dir.Write("in/notes.txt", Bytes{'x'});  // not a picture: not picked up
  // An output from an earlier run stays as it was when its new conversion fails.
  std::filesystem::create_directories(dir.path() / "out");
  dir.Write("out/BAD.png", Bytes{'o', 'l', 'd'});

  const RunResult r = RunZedevgrp(dir, "to-png in -o out");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("in/BAD.GRP: not a GRP picture: row 1 (counted from 0) holds 1 pixels"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("3 converted, 1 failed\n"), std::string::npos) << r.err;
  // Comparing the whole tree also catches a temporary file left behind or an output made from
  // notes.txt.
  EXPECT_EQ(ListTree(dir.path() / "out"),
            (std::set<std::string>{"A.png", "B.png", "BAD.png", "sub", "sub/C.png"}));
  EXPECT_EQ(ReadText(dir.File("out/BAD.png")), "old");

  for (const auto& [name, bytes] : good) {
    SCOPED_TRACE(name);
    // Cuts "in/" from the front and the four characters of the extension from the end:
    // "in/sub/C.grp" has 12, so 5 remain, "sub/C".
    const std::string stem = name.substr(3, name.size() - 7);
    zedevgrp::PngImage png;
    std::string error;
    ASSERT_TRUE(zedevgrp::ReadPng(dir.File("out/" + stem + ".png"), png, error)) << error;
    // DecodeWithPlugin gives the expected pixels from the source file, and TopDown puts its rows
    // in the PNG's order. The PNG must be indexed to match, as RGBA would hold four times as many
    // bytes.
    const PluginPicture pic = DecodeWithPlugin(dir.File(name));
    ASSERT_EQ(pic.status, StatusOk);
    EXPECT_EQ(png.pixels, TopDown(pic.pixels, pic.width, pic.height));
  }
}

TEST(Batch, OneBadPngAmongGoodOnes) {
  TempDir dir;
  for (int i = 0; i < 6; ++i)
    WriteIndexed(dir, "p" + std::to_string(i) + ".png", 3, 2,
                 {static_cast<std::uint8_t>(i), 1, 2, 3, 4, 0x90});
  // Overwrites one of the six valid files, so the failure falls in the middle of the batch.
  dir.Write("p3.png", Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g'});
  const RunResult r = RunZedevgrp(dir, "from-png 'p*.png' -o grp -j 3");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("p3.png: not a PNG file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("5 converted, 1 failed\n"), std::string::npos) << r.err;
  std::set<std::string> expected = {};
  for (int i : {0, 1, 2, 4, 5}) {
    expected.insert("p" + std::to_string(i) + ".GRP");
    expected.insert("p" + std::to_string(i) + ".PAL");
  }
  EXPECT_EQ(ListTree(dir.path() / "grp"), expected);
  const PluginPicture pic = DecodeWithPlugin(dir.File("grp/p5.GRP"));
  ASSERT_EQ(pic.status, StatusOk);
  // The first pixel is the file's own number, so 5 shows that parallel jobs did not mix up their
  // pictures.
  EXPECT_EQ(TopDown(pic.pixels, 3, 2), (Bytes{5, 1, 2, 3, 4, 0x90}));
}

TEST(Batch, TwoInputsForOneOutputFailTheSecond) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "a");
  std::filesystem::create_directories(dir.path() / "b");
  for (const char* name : {"a/X.GRP", "b/X.GRP"}) {
    dir.Write(name, Cat({Literal(1), EndRow(), EndRow()}));
    dir.Write(std::string(name, 4) + "PAL", Pal());
  }
  const RunResult r = RunZedevgrp(dir, "to-png a/X.GRP b/X.GRP -o out -q");
  EXPECT_EQ(r.code, 1);
  // The exact comparison also shows that -q drops the closing summary but not the error.
  EXPECT_EQ(r.err, "zedevgrp: b/X.GRP: its output out/X.png is already the output of a/X.GRP\n");
  EXPECT_EQ(ListTree(dir.path() / "out"), (std::set<std::string>{"X.png"}));
}

// Where -o puts the outputs: a pattern stands for several inputs however
// many it matches, so -o after it names a folder; only a file named as
// itself goes to an -o file. A run whose outputs all fail leaves none of
// the folders it made for them, and keeps those that were there.
TEST(Batch, WhereTheOutputsGo) {
  struct Case {
    const char* name;
    const char* args;
    int code;
    std::set<std::string> tree;  // everything below the scratch folder but in/
  };
  const Case cases[] = {
      {"a pattern matching one picture", "to-png 'in/A*.GRP' -o NAME -q", 0, {"NAME", "NAME/A.png"}},
      {"a pattern matching two", "to-png 'in/?.GRP' -o NAME -q", 0,
       {"NAME", "NAME/A.png", "NAME/B.png"}},
      {"a pattern before an output file's name", "to-png 'in/A*.GRP' -o NAME.png -q", 2, {}},
      {"a file named as itself", "to-png in/A.GRP -o NAME -q", 0, {"NAME"}},
      {"a folder ending in '/'", "to-png in/A.GRP -o NAME/ -q", 0, {"NAME", "NAME/A.png"}},
      {"all outputs failed", "to-png in/BAD.GRP -o out/new/deeper/ -q", 1, {}},
      {"all failed in a folder that was there", "to-png in/BAD.GRP -o kept/new/ -q", 1, {"kept"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "in");
    for (const char* name : {"in/A.GRP", "in/B.GRP"}) {
      dir.Write(name, Cat({Literal(1), EndRow(), EndRow()}));
      dir.Write(std::string(name, 5) + "PAL", Pal());
    }
    dir.Write("in/BAD.GRP", Cat({Literal(1), Literal(2), EndRow(), Literal(3), EndRow(), EndRow()}));
    dir.Write("in/BAD.PAL", Pal());
    if (std::string(c.args).find("kept/") != std::string::npos)
      std::filesystem::create_directories(dir.path() / "kept");
    const RunResult r = RunZedevgrp(dir, c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    std::set<std::string> tree = ListTree(dir.path());
    std::erase_if(tree, [](const std::string& name) { return name.starts_with("in"); });
    EXPECT_EQ(tree, c.tree) << r.err;
  }
}

// An interrupted batch leaves finished outputs and nothing else: no
// temporary file, no output cut short.
TEST(Batch, InterruptLeavesOnlyCompleteOutputs) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "in");
  const std::int32_t w = 1000, h = 1000;
  Bytes noise(static_cast<std::size_t>(w) * h);
  // Noise hardly compresses, so each PNG of a million pixels takes a while to write and can be
  // caught half done. The fixed start value gives every run the same pixels.
  std::uint32_t state = 12345;
  for (std::uint8_t& v : noise) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>((state >> 24) % 255);
  }
  const Bytes grp = grp::EncodeGrp(noise, w, h);
  for (int i = 0; i < 24; ++i) {
    dir.Write("in/P" + std::to_string(i) + ".GRP", grp);
    dir.Write("in/P" + std::to_string(i) + ".PAL", Pal());
  }
  const std::string in = dir.File("in"), out = dir.File("out");
  // argv points into in and out, so both strings must live until the process has been started.
  const char* argv[] = {ZEDEVGRP_PATH, "to-png", in.c_str(), "-o", out.c_str(), "-j", "2", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, ZEDEVGRP_PATH, &actions, nullptr, const_cast<char**>(argv), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);

  // Interrupt once a temporary file exists, that is, in the middle of a write
  // (or not at all, if the whole batch is done first).
  auto temporary_exists = [&] {
    // The output directory may not exist yet; the error code then makes the loop empty instead of
    // throwing.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(out, ec))
      if (e.path().filename().string().find(".zedevgrp-") != std::string::npos) return true;
    return false;
  };
  int status = 0;
  pid_t ended = 0;
  // waitpid gives 0 while the child runs. A child already collected here must not be sent a
  // signal, since its process number may be in use again.
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && !temporary_exists())
    usleep(1000);
  if (ended == 0) {
    kill(child, SIGINT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Ended by the signal, or done just before it arrived.
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 0));
  }

  // How many outputs were finished depends on timing, so the ones found are checked, each against
  // the same noise that all inputs hold.
  for (const std::string& name : ListTree(out)) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.find(".zedevgrp-"), std::string::npos);
    zedevgrp::PngImage png;
    std::string error;
    EXPECT_TRUE(zedevgrp::ReadPng(out + "/" + name, png, error)) << error;
    EXPECT_EQ(png.pixels, noise);
  }
}

}  // namespace
