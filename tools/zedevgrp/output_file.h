// Small file helpers of zedevgrp's conversions. Writing outputs whole (and
// pairs together) is the codec's pair writer, grp_pair_writer.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace zedevgrp {

// Writes `size` bytes to `file` and flushes it.
bool WriteBytes(std::FILE* file, const void* data, std::size_t size, std::string& error);

// True when `a` and `b` name the same file: the same file on disk when both
// exist (hard links and case-folding file systems included), else the same
// path once made absolute and normal.
bool SameFile(const std::string& a, const std::string& b);

// Which file a path names and how it stood: taken before a file is read and
// again after, so that a file rewritten in place during the read (truncated
// and written again, or replaced) is refused rather than converted half old
// and half new.
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
std::optional<FileStamp> StampOf(const std::string& path);

// The words for a file whose stamp changed while it was read.
inline constexpr char kChangedWhileRead[] = "changed while it was read";

}  // namespace zedevgrp
