// The few file-system operations whose forms differ between POSIX and
// Windows, apart from the output files of output_file.h: fs_posix.cpp and
// fs_win32.cpp each hold one form. Paths are std::string throughout the
// converter, UTF-8 on Windows (the program runs with UTF-8 as its code page).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zedevgrp {

// A path held as std::string as a std::filesystem::path: on Windows the
// string is read as UTF-8, not in the code page the C library assumes.
std::filesystem::path PathOf(const std::string& path);

// What names one file, whatever path leads to it: device and inode, or on
// Windows volume serial number and file index.
struct FileId {
  std::uint64_t device = 0, index = 0;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};
std::optional<FileId> IdentityOf(const std::string& path);

// The paths `pattern` (with * ? or [ on POSIX, * and ? on Windows) matches,
// sorted; empty when none.
std::vector<std::string> MatchPattern(const std::string& pattern);

// Makes one directory; 0 or the errno value of the failure.
int MakeDirectory(const std::string& path);

// Whether standard error is a terminal (or console) a progress bar can redraw.
bool StderrIsTerminal();

// Prepares standard output and error to carry bytes exactly as written (on
// Windows: no CR added before each LF). Call first thing in main.
void PrepareStandardStreams();

}  // namespace zedevgrp
