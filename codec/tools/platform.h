// The few file-system calls the pair writer (grp_pair_writer.h) makes, as a
// layer of their own so that a second form of this file can serve another
// system. Paths are the caller's bytes; every call answers 0 or the
// system's error number, never throws, and never follows a symbolic link
// unless it says so. Not part of the plug-in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "grp_codec.h"

namespace grp::platform {

// A caller's path as a std::filesystem::path and back, without loss: bytes
// as they are on POSIX, UTF-8 on Windows (where the C library would read
// them in the ANSI code page instead).
std::filesystem::path PathOf(const std::string& path);
std::string StringOf(const std::filesystem::path& path);

#if defined(_WIN32)
// A caller's path as the system takes it: UTF-16, and past MAX_PATH in the
// extended form (\\?\ before the full path), which every call here uses.
std::wstring SystemPath(const std::string& path);
#endif

// `dir` and a file name in it joined by this system's separator ('/'; on
// Windows '\\', the only one an extended-length \\?\ path knows), so that
// a path keeps one separator throughout.
std::string Join(const std::string& dir, const std::string& name);

// A file this process created: open for writing, and held, so that a run
// tidying the same directory leaves it alone, until the stream is closed.
struct NewFile {
  FilePtr stream;
  std::string path;
  int error = 0;  // why it could not be created (stream empty)
};

// Creates `dir`/`prefix` followed by six random characters, exclusively,
// with the mode the process's umask gives new files (on Windows hidden, as
// the dot in front of its name hides it on POSIX; Rename shows it again).
NewFile CreateHeldFile(const std::string& dir, const char* prefix);

// A file someone else left: opened for reading and held, only when it is a
// regular file (not a link) that nobody holds. Empty otherwise.
FilePtr TakeUnheld(const std::string& path);

// The errno value for a write, flush or close of a stream that just failed:
// errno, except where the C library's words are wrong (on Windows a full
// disk comes back as EINVAL from some of its calls, and says ENOSPC here);
// EIO when there is none.
int WriteFailure();

int Rename(const std::string& from, const std::string& to);
int Remove(const std::string& path);
int HardLink(const std::string& existing, const std::string& link);

enum class Kind { Missing, Regular, Directory, Other };
Kind KindOf(const std::string& path);

// The modification time in nanoseconds, empty when `path` is missing.
std::optional<std::int64_t> ModifiedAt(const std::string& path);

// The names in `dir`, "." and ".." left out; empty when it does not list.
std::vector<std::string> ListNames(const std::string& dir);

// A lock on a directory between processes, held for the object's life:
// shared by those that add files to it, exclusive for putting a pair in
// place and for tidying (on Windows always exclusive). A directory that does
// not open goes unlocked.
class DirLock {
 public:
  DirLock(const std::string& dir, bool exclusive);
  ~DirLock();
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  std::intptr_t handle_ = -1;  // a descriptor, or on Windows a mutex's handle
};

// From now on the interrupts that end a process (SIGINT, SIGTERM, SIGHUP;
// on Windows the console's Ctrl-C, Ctrl-Break and closing, as SIGINT and
// SIGTERM) call `handler` on a thread of their own instead, with the
// signal's number; call before starting threads. EndBySignal then ends the
// process as that signal would have.
void WatchInterrupts(void (*handler)(int signal));
[[noreturn]] void EndBySignal(int signal);

}  // namespace grp::platform
