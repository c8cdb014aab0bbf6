#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fs.h"

namespace zedevgrp {

std::filesystem::path PathOf(const std::string& path) { return std::filesystem::path(path); }

std::optional<FileId> IdentityOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::vector<std::string> MatchPattern(const std::string& pattern) {
  std::vector<std::string> found;
  glob_t matches{};
  if (glob(pattern.c_str(), 0, nullptr, &matches) == 0)
    for (std::size_t i = 0; i < matches.gl_pathc; ++i) found.emplace_back(matches.gl_pathv[i]);
  globfree(&matches);
  return found;
}

int MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

bool StderrIsTerminal() { return isatty(STDERR_FILENO); }

void PrepareStandardStreams() {}

}  // namespace zedevgrp
