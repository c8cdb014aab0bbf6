#include "output_file.h"

#include <fcntl.h>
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

namespace grpconv {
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

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {
  const std::filesystem::path target_path(target_);
  const std::filesystem::path dir = target_path.parent_path();
  std::string pattern =
      (dir / ("." + target_path.filename().string() + ".grpconv-XXXXXX")).string();
  std::lock_guard<std::mutex> hold(g_pending_lock);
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
  Pending().insert(temp_);
}

PendingFile::~PendingFile() {
  if (temp_.empty() || committed_) return;
  std::lock_guard<std::mutex> hold(g_pending_lock);
  unlink(temp_.c_str());
  Pending().erase(temp_);
}

bool PendingFile::Commit() {
  if (temp_.empty()) return false;
  std::lock_guard<std::mutex> hold(g_pending_lock);
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error_ = "cannot rename " + temp_ + " to " + target_ + ": " + std::strerror(errno);
    return false;
  }
  Pending().erase(temp_);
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
