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

// WritePair's temporaries have short names: a picture name of 255 bytes, the
// longest a directory entry may have, is written.
TEST(PairWriter, WritesPairsUnderTheLongestNames) {
  TempDir dir;
  const std::string stem(251, 'x');
  const grp::PairWrite w = grp::WritePair(dir.File(stem + ".GRP"), dir.File(stem + ".PAL"),
                                          kNewGrp, kNewPal);
  EXPECT_EQ(w.error, "");
  EXPECT_EQ(ReadBytes(dir.File(stem + ".GRP")), kNewGrp);
  EXPECT_EQ(ReadBytes(dir.File(stem + ".PAL")), kNewPal);
  EXPECT_EQ(ListTree(dir.path()), (std::set<std::string>{stem + ".GRP", stem + ".PAL"}));
}

}  // namespace
