// The few operations of zedevgrp's own whose forms differ between POSIX and
// Windows: fs_posix.cpp and fs_win32.cpp each hold one form. Writing outputs
// is the codec's pair writer, with its own file-system layer (platform.h).
// Paths are std::string throughout the converter, UTF-8 on Windows (the
// program runs with UTF-8 as its code page).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform.h"

namespace zedevgrp {

// A path held as std::string as a std::filesystem::path: on Windows the
// string is read as UTF-8, not in the code page the C library assumes.
inline std::filesystem::path PathOf(const std::string& path) {
  return grp::platform::PathOf(path);
}

// `path` spelled with this system's separator alone: on Windows every '/'
// becomes '\\', the separator the paths the converter builds take and the
// only one an extended-length \\?\ path knows; elsewhere `path` itself.
std::string NativeSpelling(std::string path);

// What names one file, whatever path leads to it: device and inode, or on
// Windows volume serial number and file index.
struct FileId {
  std::uint64_t device = 0, index = 0;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// Which file a path names and how it stood: taken before a file is read and
// again after, so that a file rewritten in place during the read (truncated
// and written again, or replaced) is refused rather than converted half old
// and half new.
struct FileStamp {
  FileId id;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
std::optional<FileStamp> StampOf(const std::string& path);

// The FileId of what `path` names, from its stamp.
inline std::optional<FileId> IdentityOf(const std::string& path) {
  const std::optional<FileStamp> stamp = StampOf(path);
  if (!stamp) return std::nullopt;
  return stamp->id;
}

// The paths `pattern` (with * ? or [ on POSIX, * and ? on Windows) matches,
// sorted; empty when none.
std::vector<std::string> MatchPattern(const std::string& pattern);

// One entry of a directory: its name, and whether it is a directory to
// walk into (not a symbolic link to one) or a regular file.
struct DirectoryEntry {
  std::string name;
  bool directory = false, regular = false;
};

// The entries of `dir`, "." and ".." left out, as far as it lists; `error`
// says why it stopped short (clear when it did not). Paths of any length.
std::vector<DirectoryEntry> ListDirectory(const std::string& dir, std::error_code& error);

// Whether `path` names a directory (a link to one too), and whether it names
// anything at all; paths of any length.
bool IsDirectory(const std::string& path);
bool Exists(const std::string& path);

// Makes one directory; 0 or the errno value of the failure.
int MakeDirectory(const std::string& path);

// Removes `path` when it is an empty directory; 0 or the errno value.
int RemoveEmptyDirectory(const std::string& path);

// Whether standard error is a terminal (or console) a progress bar can redraw.
bool StderrIsTerminal();

// Prepares standard output and error to carry bytes exactly as written (on
// Windows: no CR added before each LF). Call first thing in main.
void PrepareStandardStreams();

// The memory this process may use: the machine's physical memory, and its
// address space where that is limited (ulimit -v; a 32-bit process's user
// address space on Windows). UINT64_MAX for each that is not known or not
// limited.
struct MemoryLimits {
  std::uint64_t physical = UINT64_MAX, address_space = UINT64_MAX;
};
MemoryLimits SystemMemoryLimits();

}  // namespace zedevgrp
