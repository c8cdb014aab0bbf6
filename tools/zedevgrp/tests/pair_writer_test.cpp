// The pair writer after a kill: from what a stopped run left in a folder (the
// record of a pair, its temporary files, the backup of the old palette),
// TidyDirectory finishes the pair, and never leaves a picture beside another
// version's palette. Each case is the folder as a SIGKILL at one moment of
// CommitPair leaves it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "grp_pair_writer.h"
#include "pair_cut_states.h"
#include "zedevgrp_test_support.h"

namespace {

using namespace zedevgrp_test;

using testing_support::kNewGrp;
using testing_support::kNewPal;
using testing_support::kOldGrp;
using testing_support::kOldPal;
using testing_support::PairCut;
using testing_support::PairRecord;

void SetTime(const std::string& path, long seconds) {
  const timespec t[2] = {{seconds, 0}, {seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), t, 0);
}

TEST(PairWriter, TidyingFinishesWhatAKillCut) {
  for (const PairCut& s : testing_support::PairCuts()) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    dir.Write("P.GRP", kOldGrp);
    dir.Write("P.PAL", kOldPal);
    // The backup is a second name of the old palette.
    ASSERT_EQ(link(dir.File("P.PAL").c_str(), dir.File(".zedevgrp-backup").c_str()), 0);
    s.pal_renamed ? (void)dir.Write("P.PAL", kNewPal) : (void)dir.Write(".zedevgrp-palnew", kNewPal);
    s.grp_renamed ? (void)dir.Write("P.GRP", kNewGrp) : (void)dir.Write(".zedevgrp-grpnew", kNewGrp);
    for (const char* temp : {".zedevgrp-palnew", ".zedevgrp-grpnew"}) SetTime(dir.File(temp), 1000);
    const std::string record = dir.File(".zedevgrp-pair-Ab12Cd");
    const std::string text =
        PairRecord({"P.PAL", ".zedevgrp-palnew", "P.GRP", ".zedevgrp-grpnew", ".zedevgrp-backup"},
                   s.record_whole);
    dir.Write(".zedevgrp-pair-Ab12Cd", Bytes(text.begin(), text.end()));
    SetTime(record, 2000);
    if (s.temp_after_record) SetTime(dir.File(".zedevgrp-grpnew"), 3000);

    const grp::Tidied tidied = grp::TidyDirectory(dir.path().string());
    EXPECT_EQ(ReadBytes(dir.File("P.GRP")), s.grp);
    EXPECT_EQ(ReadBytes(dir.File("P.PAL")), s.pal);
    EXPECT_EQ(ListTree(dir.path()), (std::set<std::string>{"P.GRP", "P.PAL"}));
    const bool finished = s.grp == kNewGrp && !s.grp_renamed;
    EXPECT_EQ(tidied.finished,
              finished ? std::vector<std::string>{dir.File("P.GRP")} : std::vector<std::string>{});
  }
}

// A record that a live run holds is its pair being put in place: left alone,
// with the temporaries it names.
TEST(PairWriter, TidyingLeavesALiveRunsPairAlone) {
  TempDir dir;
  dir.Write("P.GRP", kOldGrp);
  dir.Write("P.PAL", kNewPal);
  dir.Write(".zedevgrp-grpnew", kNewGrp);
  const std::string text =
      PairRecord({"P.PAL", ".zedevgrp-palnew", "P.GRP", ".zedevgrp-grpnew", ""});
  dir.Write(".zedevgrp-pair-Ab12Cd", Bytes(text.begin(), text.end()));
  const int record = open(dir.File(".zedevgrp-pair-Ab12Cd").c_str(), O_RDONLY);
  const int temp = open(dir.File(".zedevgrp-grpnew").c_str(), O_RDONLY);
  ASSERT_EQ(flock(record, LOCK_EX), 0);
  ASSERT_EQ(flock(temp, LOCK_EX), 0);
  const grp::Tidied tidied = grp::TidyDirectory(dir.path().string());
  close(record);
  close(temp);
  EXPECT_TRUE(tidied.finished.empty());
  EXPECT_TRUE(tidied.removed.empty());
  EXPECT_EQ(ListTree(dir.path()),
            (std::set<std::string>{".zedevgrp-grpnew", ".zedevgrp-pair-Ab12Cd", "P.GRP", "P.PAL"}));
}

// Each refusal WritePair can meet on a folder it is given, as a value: the
// refusal, the errno, the files it names; and in the words it always had.
TEST(PairWriter, AnswersEachRefusalAsAValue) {
  using grp::WriteRefusal;
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;  // the folder before the write
    const char* grp;
    const char* pal;
    WriteRefusal refusal;
    int system_error;
    const char* path;    // relative to the folder; "*" a temporary file
    const char* target;  // relative to the folder
    const char* words;   // after the paths, or all of them when no path
  };
  const auto folder = [](const char* name) {
    return [name](const TempDir& d) { mkdir(d.File(name).c_str(), 0755); };
  };
  const Case cases[] = {
      {"a new pair", [](const TempDir&) {}, "P.GRP", "P.PAL", WriteRefusal::None, 0, "", "", ""},
      {"a missing folder", [](const TempDir&) {}, "no/P.GRP", "no/P.PAL",
       WriteRefusal::CannotCreate, ENOENT, "no", "", ": No such file or directory"},
      {"two folders",
       [](const TempDir& d) {
         mkdir(d.File("a").c_str(), 0755);
         mkdir(d.File("b").c_str(), 0755);
       },
       "a/P.GRP", "b/P.PAL", WriteRefusal::DifferentDirectories, EXDEV, "b/P.PAL", "a/P.GRP",
       " as a pair: they lie in different directories"},
      {"the palette's name a folder", folder("P.PAL"), "P.GRP", "P.PAL",
       WriteRefusal::IsDirectory, EISDIR, "P.PAL", "", ": it is a directory"},
      {"the picture's name a folder", folder("P.GRP"), "P.GRP", "P.PAL",
       WriteRefusal::CannotRename, EISDIR, "*", "P.GRP", ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    const grp::WriteAnswer w =
        grp::WritePair(dir.File(c.grp), dir.File(c.pal), kNewGrp, kNewPal);
    EXPECT_EQ(w.refusal, c.refusal);
    EXPECT_EQ(w.ok(), c.refusal == WriteRefusal::None);
    EXPECT_EQ(w.system_error, c.system_error) << std::strerror(w.system_error);
    if (std::string(c.path) == "*") {
      EXPECT_EQ(w.path.rfind(dir.File(".zedevgrp-"), 0), 0u) << w.path;
    } else {
      EXPECT_EQ(w.path, *c.path ? dir.File(c.path) : "");
    }
    EXPECT_EQ(w.target, *c.target ? dir.File(c.target) : "");
    EXPECT_EQ(w.replaced, "");
    const std::string words = grp::WriteRefusalWords(w);
    switch (c.refusal) {
      case WriteRefusal::None: EXPECT_EQ(words, ""); break;
      case WriteRefusal::CannotCreate:
        EXPECT_EQ(words, "cannot create a file in " + w.path + c.words);
        break;
      case WriteRefusal::DifferentDirectories:
        EXPECT_EQ(words, "cannot write " + w.path + " and " + w.target + c.words);
        break;
      case WriteRefusal::IsDirectory: EXPECT_EQ(words, "cannot write " + w.path + c.words); break;
      case WriteRefusal::CannotRename:
        EXPECT_EQ(words, "cannot rename " + w.path + " to " + w.target + c.words);
        break;
      default: ADD_FAILURE() << "no case for this refusal";
    }
    // Whatever refused, no temporary file is left and no palette stands alone.
    for (const std::string& name : ListTree(dir.path()))
      EXPECT_EQ(name.find(".zedevgrp-"), std::string::npos) << name;
    if (!w.ok()) {
      EXPECT_FALSE(std::filesystem::is_regular_file(dir.File(c.pal)));
    }
  }
}

// Every refusal of the writers has words of its own naming what it concerns.
TEST(WriteRefusalWords, EachRefusalHasItsOwnWords) {
  using grp::WriteRefusal;
  struct Case {
    WriteRefusal refusal;
    int system_error;
    const char* replaced;
    const char* words;
  };
  const Case cases[] = {
      {WriteRefusal::None, 0, "", ""},
      {WriteRefusal::CannotCreate, ENOENT, "", "cannot create a file in A: No such file or directory"},
      {WriteRefusal::WriteFailed, ENOSPC, "", "write failed: No space left on device"},
      {WriteRefusal::CannotWrite, EIO, "", "cannot write A: Input/output error"},
      {WriteRefusal::CannotRename, EACCES, "", "cannot rename A to B: Permission denied"},
      {WriteRefusal::CannotRename, EACCES, "C",
       "cannot rename A to B: Permission denied (and C was already replaced)"},
      {WriteRefusal::DifferentDirectories, EXDEV, "",
       "cannot write A and B as a pair: they lie in different directories"},
      {WriteRefusal::IsDirectory, EISDIR, "", "cannot write A: it is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    grp::WriteAnswer a;
    a.refusal = c.refusal;
    a.path = "A";
    a.target = "B";
    a.system_error = c.system_error;
    a.replaced = c.replaced;
    EXPECT_EQ(grp::WriteRefusalWords(a), c.words);
  }
}

// WritePair's temporaries have short names: a picture name of 255 bytes, the
// longest a directory entry may have, is written.
TEST(PairWriter, WritesPairsUnderTheLongestNames) {
  TempDir dir;
  const std::string stem(251, 'x');
  const grp::WriteAnswer w = grp::WritePair(dir.File(stem + ".GRP"), dir.File(stem + ".PAL"),
                                          kNewGrp, kNewPal);
  EXPECT_EQ(grp::WriteRefusalWords(w), "");
  EXPECT_EQ(ReadBytes(dir.File(stem + ".GRP")), kNewGrp);
  EXPECT_EQ(ReadBytes(dir.File(stem + ".PAL")), kNewPal);
  EXPECT_EQ(ListTree(dir.path()), (std::set<std::string>{stem + ".GRP", stem + ".PAL"}));
}

}  // namespace
