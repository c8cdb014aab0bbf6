// The platform layer on POSIX systems: flock(2) for holding files and
// directories, mkostemp(3) for new names, sigwait(3) for interrupts.
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform_layer.h"

namespace grp::platform {
namespace {

// 0666 less the umask. Linux says the umask in /proc; elsewhere it is read
// by setting it, once, before any file is made.
mode_t NewFileMode() {
  static const mode_t mode = [] {
    mode_t mask = 022;
    bool found = false;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
      char line[256];
      unsigned value = 0;
      while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
          // The value is octal, so a mask of 022 gives new files 0666 & ~022 = 0644.
          mask = static_cast<mode_t>(value);
          found = true;
          break;
        }
      std::fclose(status);
    }
    if (!found) {
      // umask(2) returns the old mask only by installing a new one, so the old value goes straight
      // back.
      mask = umask(0);
      umask(mask);
    }
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Call this before anything else can overwrite errno. The EIO fallback keeps a failure from being
// returned as 0, which means success.
int Fail() { return errno != 0 ? errno : EIO; }

sigset_t& Interrupts() {
  static sigset_t signals = [] {
    sigset_t s;
    sigemptyset(&s);
    for (int n : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&s, n);
    return s;
  }();
  return signals;
}

}  // namespace

std::filesystem::path PathOf(const std::string& path) { return std::filesystem::path(path); }

std::string StringOf(const std::filesystem::path& path) { return path.string(); }

int WriteFailure() { return errno != 0 ? errno : EIO; }

int WriteAll(std::FILE* stream, const void* data, std::size_t size) {
  // fwrite need not set errno, so a stale value is cleared before WriteFailure looks at it.
  // Success means stdio took the bytes; some may still be in its buffer.
  errno = 0;
  if (size != 0 && std::fwrite(data, 1, size, stream) != size) return WriteFailure();
  return 0;
}

std::string Join(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

NewFile CreateHeldFile(const std::string& dir, const char* prefix) {
  NewFile made;
  std::string pattern = Join(dir, prefix) + "XXXXXX";
  const mode_t mode = NewFileMode();
  // mkostemp replaces the six X's in place, so `pattern` then holds the real name. O_CLOEXEC keeps
  // the descriptor, and the lock that goes with it, out of programs started by exec.
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    made.error = Fail();
    return made;
  }
  // Held until closed: a run tidying the directory leaves it alone.
  flock(fd, LOCK_EX | LOCK_NB);
  // mkostemp makes the file private; the result should get the usual mode.
  fchmod(fd, mode);
  made.stream.reset(fdopen(fd, "wb"));
  if (!made.stream) {
    // The error is read before unlink and close can change errno. A failed fdopen leaves the
    // descriptor to be closed here.
    made.error = Fail();
    unlink(pattern.c_str());
    close(fd);
    return made;
  }
  made.path = std::move(pattern);
  return made;
}

FilePtr TakeUnheld(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open from
  // waiting on a FIFO that has no writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  // Type and lock are both checked on the open descriptor, so they concern the same file even if
  // the path is renamed meanwhile. A lock held elsewhere fails at once instead of waiting.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return nullptr;
  }
  FilePtr stream(fdopen(fd, "rb"));
  if (!stream) close(fd);
  return stream;
}

int Rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : Fail();
}

int Remove(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : Fail(); }

int HardLink(const std::string& existing, const std::string& link) {
  // The parameter hides link(2), hence the `::`. Unlike Rename, this fails with EEXIST when the
  // new name is taken.
  return ::link(existing.c_str(), link.c_str()) == 0 ? 0 : Fail();
}

Kind KindOf(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a symbolic link is Other, whatever it points to.
  if (lstat(path.c_str(), &info) != 0) return Kind::Missing;
  if (S_ISREG(info.st_mode)) return Kind::Regular;
  if (S_ISDIR(info.st_mode)) return Kind::Directory;
  return Kind::Other;
}

FileKind FileKindAt(const std::string& path) {
  struct stat info;
  // Links are followed here, and a path that stat cannot examine counts as Regular.
  if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return FileKind::Regular;
  if (S_ISDIR(info.st_mode)) return FileKind::Directory;
  if (S_ISFIFO(info.st_mode)) return FileKind::Fifo;
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return FileKind::Device;
  if (S_ISSOCK(info.st_mode)) return FileKind::Socket;
  return FileKind::Other;
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  // Device and inode identify the file; the time is in nanoseconds, so 5 s and 20 ns give
  // 5000000020. Widening before the multiplication avoids overflow where time_t is narrower.
  return FileStamp{{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
                   static_cast<std::uint64_t>(info.st_size),
                   std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
}

int MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

int RemoveEmptyDirectory(const std::string& path) { return rmdir(path.c_str()) == 0 ? 0 : errno; }

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::vector<DirectoryEntry> ListDirectory(const std::string& dir, std::error_code& error) {
  std::vector<DirectoryEntry> entries;
  std::filesystem::directory_iterator it(dir, error), end;
  for (; !error && it != end; it.increment(error)) {
    // A separate error code, so that one entry whose type cannot be read does not end the listing.
    std::error_code kind;
    entries.push_back({it->path().filename().string(),
                       it->is_directory(kind) && !it->is_symlink(kind), it->is_regular_file(kind)});
  }
  return entries;
}

std::string NativeSpelling(std::string path) { return path; }

int MakePrivateDirectories(const std::string& dir) {
  struct stat info;
  if (stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  // Finds the slash before the last component, ignoring trailing ones: in "/a/b/" it is at index
  // 2, so the parent is "/a".
  const std::size_t slash = dir.find_last_not_of('/') == std::string::npos
                                ? std::string::npos
                                : dir.find_last_of('/', dir.find_last_not_of('/'));
  if (slash != std::string::npos && slash != 0)
    if (const int error = MakePrivateDirectories(dir.substr(0, slash)); error != 0) return error;
  // EEXIST counts as success because another process may make the directory after the stat above.
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST ? 0 : Fail();
}

int WritePrivateFile(const std::string& target, std::string_view bytes) {
  // The temporary sits beside the target so that the rename stays within one file system and
  // replaces the target in one step.
  std::string name = target + ".XXXXXX";
  // mkostemp makes the file 0600.
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Fail();
  int error = 0;
  for (std::size_t done = 0; done < bytes.size();) {
    // write may take only part of the bytes, so the loop goes on from `done`; an interrupted call
    // is repeated.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? Fail() : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a write error that came late, so it is checked before the rename; an earlier
  // error is kept.
  if (close(fd) != 0 && error == 0) error = Fail();
  if (error == 0 && rename(name.c_str(), target.c_str()) != 0) error = Fail();
  if (error != 0) unlink(name.c_str());
  return error;
}

std::vector<std::string> MatchPattern(const std::string& pattern) {
  std::vector<std::string> found;
  glob_t matches{};
  if (glob(pattern.c_str(), 0, nullptr, &matches) == 0)
    for (std::size_t i = 0; i < matches.gl_pathc; ++i) found.emplace_back(matches.gl_pathv[i]);
  globfree(&matches);
  return found;
}

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = opendir(dir.c_str());
  // A directory that cannot be opened gives the same empty list as one without entries.
  if (!listing) return names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return names;
}

DirLock::DirLock(const std::string& dir, bool exclusive)
    : handle_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  // Waits until the lock is granted, starting again when a signal interrupts. If the open failed,
  // no lock is taken and the destructor has nothing to close.
  if (handle_ >= 0)
    while (flock(static_cast<int>(handle_), exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
}

DirLock::~DirLock() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

void WatchInterrupts(void (*handler)(int signal)) {
  // Threads inherit the mask of the thread that creates them, so call this before starting others;
  // one with these signals unblocked could receive them in place of sigwait.
  pthread_sigmask(SIG_BLOCK, &Interrupts(), nullptr);
  std::thread([handler] {
    int received = 0;
    // The handler runs on an ordinary thread, not in signal context, and only for the first signal
    // received.
    if (sigwait(&Interrupts(), &received) == 0) handler(received);
  }).detach();
}

void EndBySignal(int signal) {
  // The default action must be back and the signal unblocked before raise, or it would stay
  // pending. If the process survives, it exits with 128 plus the signal number: 130 for SIGINT,
  // which is 2.
  std::signal(signal, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &Interrupts(), nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO); }

void PrepareStandardStreams() {}

MemoryLimits SystemMemoryLimits() {
  MemoryLimits limits;
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for an unknown value, and `physical` then keeps its default. The cast makes
  // the product 64-bit where long is 32.
  if (pages > 0 && page > 0) limits.physical = static_cast<std::uint64_t>(pages) * page;
  rlimit address_space{};
  if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY)
    limits.address_space = address_space.rlim_cur;
  return limits;
}

}  // namespace grp::platform
