/*
 * Answers the converter's questions about files, patterns, streams and memory with POSIX calls.
 * System failures come back as values: an empty optional or list, false, an errno number, an error
 * code, or a limit left at its default.
 */
#include <glob.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fs.h"

namespace zedevgrp {

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  // The seconds are widened to 64 bits before the multiplication; 2 s and 5 ns give 2000000005.
  return FileStamp{{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
                   static_cast<std::uint64_t>(info.st_size),
                   std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
}

std::vector<std::string> MatchPattern(const std::string& pattern) {
  std::vector<std::string> found;
  glob_t matches{};
  // No match is a nonzero result too, so it gives an empty list just as an error does. With flags
  // 0, glob sorts what it finds.
  if (glob(pattern.c_str(), 0, nullptr, &matches) == 0)
    for (std::size_t i = 0; i < matches.gl_pathc; ++i) found.emplace_back(matches.gl_pathv[i]);
  globfree(&matches);
  return found;
}

std::vector<DirectoryEntry> ListDirectory(const std::string& dir, std::error_code& error) {
  std::vector<DirectoryEntry> entries;
  std::filesystem::directory_iterator it(dir, error), end;
  for (; !error && it != end; it.increment(error)) {
    // is_directory follows links, so the is_symlink test keeps a link to a directory from counting
    // as one, while a link to a regular file counts as a file. A failed query lands in `kind` and
    // does not end the listing.
    std::error_code kind;
    entries.push_back({it->path().filename().string(),
                       it->is_directory(kind) && !it->is_symlink(kind), it->is_regular_file(kind)});
  }
  return entries;
}

std::string NativeSpelling(std::string path) { return path; }

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

int MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

// rmdir refuses a directory that still holds something, so no check for emptiness is needed first.
int RemoveEmptyDirectory(const std::string& path) { return rmdir(path.c_str()) == 0 ? 0 : errno; }

bool StderrIsTerminal() { return isatty(STDERR_FILENO); }

void PrepareStandardStreams() {}

MemoryLimits SystemMemoryLimits() {
  MemoryLimits limits;
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot tell, which leaves the default; 4194304 pages of 4096
  // bytes make 17179869184.
  if (pages > 0 && page > 0) limits.physical = static_cast<std::uint64_t>(pages) * page;
  rlimit address_space{};
  if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY)
    limits.address_space = address_space.rlim_cur;
  return limits;
}

}  // namespace zedevgrp
