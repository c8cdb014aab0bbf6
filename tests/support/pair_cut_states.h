// What a kill leaves of a GRP+PAL pair being replaced, for the pair
// writer's tests on every system: the record of a pair as CommitPair writes
// it, and the moments of a cut with what tidying must make of each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

inline const std::vector<std::uint8_t> kOldGrp{'o', 'g'}, kOldPal{'o', 'p'}, kNewGrp{'n', 'g'},
    kNewPal{'n', 'p'};

// A record as CommitPair writes it: every field as its length, a colon, its
// bytes and a newline, after a head line and before "end" (left off when
// the kill came while it was being written).
inline std::string PairRecord(const std::vector<std::string>& fields, bool whole = true) {
  std::string text = "zedevgrp pair 1\n";
  for (const std::string& f : fields) text += std::to_string(f.size()) + ":" + f + "\n";
  return whole ? text + "end\n" : text;
}

// One moment of a kill while an old pair was being replaced by a new one.
struct PairCut {
  const char* name;
  bool pal_renamed, grp_renamed;  // how far the renames had come
  bool record_whole;
  bool temp_after_record;                 // the GRP's temporary is newer than the record
  std::vector<std::uint8_t> grp, pal;     // what the folder must hold after tidying
};

inline const std::vector<PairCut>& PairCuts() {
  static const std::vector<PairCut> cuts = {
      {"killed before the first rename", false, false, true, false, kNewGrp, kNewPal},
      {"killed between the two renames", true, false, true, false, kNewGrp, kNewPal},
      {"killed after both renames", true, true, true, false, kNewGrp, kNewPal},
      {"killed while writing the record", false, false, false, false, kOldGrp, kOldPal},
      {"a temporary newer than the record is not the pair's", false, false, true, true, kOldGrp,
       kOldPal},
  };
  return cuts;
}

}  // namespace testing_support
