/*
 * Puts two files in place through temporary names in their target directories, since rename cannot
 * cross file systems. TempFile owns each name until the rename succeeds, so an early return cleans
 * up by itself. WritePicturePair fills both files before it touches either target, and holds on to
 * the old palette until the picture is in place.
 */
#include "pair_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zedevgrp_lib {
namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// A temporary file beside `target`, removed on destruction unless released.
class TempFile {
 public:
  explicit TempFile(const std::string& target) {
    std::string pattern = DirectoryOf(target) + "/.zedevgrp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ >= 0) path_ = name.data();
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Writes `bytes`, gives the file the mode a newly created file gets, and
  // closes it. Empty on success.
  std::string Fill(const std::vector<std::uint8_t>& bytes, const std::string& target) {
    if (fd_ < 0) return Errno(target);
    // The mask can only be read by setting it, so it is put straight back. mkstemp creates files
    // as 0600; with a mask of 022 the result here is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_, 0666 & ~mask) != 0) return Errno(target);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Errno(target);
      done += static_cast<std::size_t>(n);
    }
    if (fsync(fd_) != 0) return Errno(target);
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the descriptor again, even
    // when close reports an error.
    fd_ = -1;
    if (close(fd) != 0) return Errno(target);
    return "";
  }
  const std::string& path() const { return path_; }
  void Renamed() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

std::string WritePicturePair(const std::string& grp_path, const std::string& pal_path,
                             const grp::EncodedGrp& encoded) {
  TempFile grp_file(grp_path), pal_file(pal_path);
  if (std::string e = grp_file.Fill(encoded.grp, grp_path); !e.empty()) return e;
  if (std::string e = pal_file.Fill(encoded.pal, pal_path); !e.empty()) return e;

  // A hard link keeps the palette being replaced, so that it can come back.
  std::string kept;
  struct stat st;
  if (lstat(pal_path.c_str(), &st) == 0) {
    TempFile slot(pal_path);
    if (slot.path().empty()) return Errno(pal_path);
    kept = slot.path();
    // link refuses an existing name, so the slot's empty file has to go first.
    if (unlink(kept.c_str()) != 0 || link(pal_path.c_str(), kept.c_str()) != 0)
      return Errno(pal_path);
    slot.Renamed();
  }
  auto forget_kept = [&] {
    if (!kept.empty()) unlink(kept.c_str());
  };
  if (rename(pal_file.path().c_str(), pal_path.c_str()) != 0) {
    const std::string e = Errno(pal_path);
    // Here both names still lead to the same file, so removing the spare one restores the old
    // state. The error text is taken beforehand because unlink may change errno.
    forget_kept();
    return e;
  }
  pal_file.Renamed();
  if (rename(grp_file.path().c_str(), grp_path.c_str()) != 0) {
    const std::string e = Errno(grp_path);
    if (kept.empty())
      unlink(pal_path.c_str());
    else
      rename(kept.c_str(), pal_path.c_str());
    return e;
  }
  grp_file.Renamed();
  forget_kept();
  return "";
}

}  // namespace zedevgrp_lib
