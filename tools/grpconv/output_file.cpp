#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace grpconv {
namespace {

mode_t g_file_mode = 0644;

}  // namespace

void InitFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  g_file_mode = 0666 & ~mask;
}

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {
  const std::filesystem::path target_path(target_);
  const std::filesystem::path dir = target_path.parent_path();
  std::string pattern =
      (dir / ("." + target_path.filename().string() + ".grpconv-XXXXXX")).string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    error_ = std::string("cannot create a file in ") + (dir.empty() ? "." : dir.string()) +
             ": " + std::strerror(errno);
    return;
  }
  // mkstemp makes the file private; the result should get the usual mode.
  fchmod(fd, g_file_mode);
  close(fd);
  temp_ = pattern;
}

PendingFile::~PendingFile() {
  if (!temp_.empty() && !committed_) unlink(temp_.c_str());
}

bool PendingFile::Commit() {
  if (temp_.empty()) return false;
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error_ = "cannot rename " + temp_ + " to " + target_ + ": " + std::strerror(errno);
    return false;
  }
  committed_ = true;
  return true;
}

bool WriteBytes(const std::string& path, const void* data, std::size_t size, std::string& error) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  if ((size != 0 && std::fwrite(data, 1, size, file.get()) != size) ||
      std::fflush(file.get()) != 0 || std::fclose(file.release()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace grpconv
