#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace zedevgrp {
namespace {

mode_t g_file_mode = 0644;

// Temporary files not yet renamed or removed. Creating, renaming and
// removing one holds the lock, so the interrupt thread sees each file either
// whole in the set or gone from it.
std::mutex g_pending_lock;
std::set<std::string>& Pending() {
  static std::set<std::string> pending;
  return pending;
}

}  // namespace

void RemoveTemporariesOnInterrupt() {
  static sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([] {
    int received = 0;
    if (sigwait(&signals, &received) != 0) return;
    {
      std::lock_guard<std::mutex> hold(g_pending_lock);
      for (const std::string& temp : Pending()) unlink(temp.c_str());
      Pending().clear();
      // End the process by the signal itself, with the lock held so that no
      // new temporary file appears meanwhile.
      std::signal(received, SIG_DFL);
      pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
      std::raise(received);
    }
    std::_Exit(128 + received);
  }).detach();
}

void InitFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  g_file_mode = 0666 & ~mask;
}

namespace {

constexpr char kTempMark[] = ".zedevgrp-";  // followed by mkstemp's six characters
constexpr std::size_t kTempTail = sizeof kTempMark - 1 + 6;

std::string DirOf(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

// The mkstemp pattern of a temporary file for `target`: ".NAME.zedevgrp-XXXXXX"
// beside it, NAME cut (at a character boundary) so that the whole name stays
// within the directory's limit on name length.
std::string TempPattern(const std::string& target) {
  const std::filesystem::path path(target);
  std::string name = path.filename().string();
  long name_max = pathconf(DirOf(target).c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = 255;
  const std::size_t room = static_cast<std::size_t>(name_max) - 1 - kTempTail;
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return (path.parent_path() / ("." + name + kTempMark + "XXXXXX")).string();
}

bool IsTempName(const std::string& name) {
  return name.size() > kTempTail && name[0] == '.' &&
         name.compare(name.size() - kTempTail, sizeof kTempMark - 1, kTempMark) == 0;
}

// A flock(2) on a directory, between zedevgrp runs: creating a temporary file
// holds it shared, renaming a pair and removing leftovers hold it exclusive.
// A directory that does not open for reading goes unlocked.
class DirLock {
 public:
  DirLock(const std::string& dir, int kind)
      : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0)
      while (flock(fd_, kind) != 0 && errno == EINTR) {
      }
  }
  ~DirLock() {
    if (fd_ >= 0) close(fd_);
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_;
};

}  // namespace

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {
  const std::string dir = DirOf(target_);
  std::string pattern = TempPattern(target_);
  DirLock shared(dir, LOCK_SH);
  std::lock_guard<std::mutex> hold(g_pending_lock);
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error_ = "cannot create a file in " + dir + ": " + std::strerror(errno);
    return;
  }
  // Held until the file is renamed or removed: a later run leaves it alone.
  flock(fd, LOCK_EX | LOCK_NB);
  // mkstemp makes the file private; the result should get the usual mode.
  fchmod(fd, g_file_mode);
  stream_ = fdopen(fd, "wb");
  if (!stream_) {
    error_ = "cannot write " + pattern + ": " + std::strerror(errno);
    unlink(pattern.c_str());
    close(fd);
    return;
  }
  temp_ = pattern;
  Pending().insert(temp_);
}

PendingFile::~PendingFile() {
  if (!stream_ || committed_) return;
  {
    std::lock_guard<std::mutex> hold(g_pending_lock);
    unlink(temp_.c_str());
    Pending().erase(temp_);
  }
  std::fclose(stream_);
}

bool PendingFile::Finish() {
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
    error_ = "cannot write " + target_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void PendingFile::Committed() {
  Pending().erase(temp_);
  std::fclose(stream_);
  stream_ = nullptr;
  committed_ = true;
}

bool PendingFile::Commit() {
  if (!stream_ || !Finish()) return false;
  std::lock_guard<std::mutex> hold(g_pending_lock);
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error_ = "cannot rename " + temp_ + " to " + target_ + ": " + std::strerror(errno);
    return false;
  }
  Committed();
  return true;
}

bool CommitPair(PendingFile& first, PendingFile& second, std::string& error) {
  for (PendingFile* f : {&first, &second}) {
    if (!f->stream_ || !f->Finish()) {
      error = f->error_;
      return false;
    }
  }
  DirLock exclusive(DirOf(second.target_), LOCK_EX);
  std::lock_guard<std::mutex> hold(g_pending_lock);
  // A second name for the file `first` replaces, until `second` is in place.
  // Other runs wait for this lock to create or remove temporary files, so
  // the name stays free between unlink and link.
  struct stat info;
  const bool had_first = lstat(first.target_.c_str(), &info) == 0;
  std::string backup;
  if (had_first) {
    std::string name = TempPattern(first.target_);
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      unlink(name.c_str());
      if (link(first.target_.c_str(), name.c_str()) == 0) backup = name;
    }
    // Without a second name (a directory, or no hard links here), only the
    // failure seen in advance can be avoided: a target that is a directory.
    if (backup.empty()) {
      for (PendingFile* f : {&first, &second}) {
        if (stat(f->target_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
          error = "cannot write " + f->target_ + ": it is a directory";
          return false;
        }
      }
    }
  }
  auto fail = [&](PendingFile& f) {
    error = "cannot rename " + f.temp_ + " to " + f.target_ + ": " + std::strerror(errno);
    return false;
  };
  if (std::rename(first.temp_.c_str(), first.target_.c_str()) != 0) {
    if (!backup.empty()) unlink(backup.c_str());
    return fail(first);
  }
  first.Committed();
  if (std::rename(second.temp_.c_str(), second.target_.c_str()) != 0) {
    fail(second);
    if (!backup.empty())
      std::rename(backup.c_str(), first.target_.c_str());
    else if (!had_first)
      unlink(first.target_.c_str());
    else
      error += " (and " + first.target_ + " was already replaced)";
    return false;
  }
  if (!backup.empty()) unlink(backup.c_str());
  second.Committed();
  return true;
}

std::vector<std::string> RemoveLeftovers(const std::string& dir) {
  std::vector<std::string> removed;
  DirLock exclusive(dir, LOCK_EX);
  DIR* listing = opendir(dir.c_str());
  if (!listing) return removed;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (!IsTempName(name)) continue;
    const std::string path = (std::filesystem::path(dir) / name).string();
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        unlink(path.c_str()) == 0)
      removed.push_back(path);
    close(fd);
  }
  closedir(listing);
  return removed;
}

bool WriteBytes(std::FILE* file, const void* data, std::size_t size, std::string& error) {
  if ((size != 0 && std::fwrite(data, 1, size, file) != size) || std::fflush(file) != 0) {
    error = std::string("write failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  const std::filesystem::path ca = std::filesystem::weakly_canonical(a, ec);
  if (ec) return false;
  const std::filesystem::path cb = std::filesystem::weakly_canonical(b, ec);
  return !ec && ca == cb;
}

}  // namespace zedevgrp
