// zedevgrp diff: whether two GRP pictures, each with its palette, are the
// same picture (grp_diff.h), and a picture of where they differ.
#pragma once

#include <string>

namespace zedevgrp {

// Compares the pictures at `a` and `b`, each with its companion palette,
// prints the answer on stdout, and writes `diff_png` (when not empty): B's
// differing pixels in their colour over a faded copy of B (not written for
// pictures of two sizes, which stderr says). Returns cmp's
// exit status: 0 the same picture (identical bytes or indices), 1 different
// (on other indices, of other colours, or another size), 2 trouble (a file
// that does not read, a PNG that cannot be written), said on stderr.
inline constexpr int kDiffSame = 0, kDiffDifferent = 1, kDiffTrouble = 2;
int DiffPictures(const std::string& a, const std::string& b, const std::string& diff_png);

}  // namespace zedevgrp
