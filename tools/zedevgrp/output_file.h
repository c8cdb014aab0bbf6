// Small file helpers of zedevgrp's conversions. Writing outputs whole (and
// pairs together) is the codec's pair writer, grp_pair_writer.h.
#pragma once

#include <cstdio>
#include <string>

#include "fs.h"  // StampOf
#include "steady_read.h"

namespace zedevgrp {

// Writes `size` bytes to `file` and flushes it.
bool WriteBytes(std::FILE* file, const void* data, std::size_t size, std::string& error);

// True when `a` and `b` name the same file: the same file on disk when both
// exist (hard links and case-folding file systems included), else the same
// path once made absolute and normal.
bool SameFile(const std::string& a, const std::string& b);

// The words for a file whose stamp (StampOf) changed while it was read, or
// that grp::SteadyRead does not hold.
using grp::kChangedWhileRead;

}  // namespace zedevgrp
