// The tools' one platform layer: every call whose form differs between
// POSIX and Windows, for the pair writer (grp_pair_writer.h), zedevgrp and
// the Python package; platform_layer_posix.cpp and platform_layer_windows.cpp
// each hold one form. Paths are the caller's bytes (UTF-8 on Windows); every call
// answers 0 or the system's error number, never throws, and never follows a
// symbolic link unless it says so. Never linked into the DLLs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <string_view>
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

// Writes `size` bytes to `stream`: 0, or the errno value for why they were
// not all written. A write the system takes in part goes on with the rest,
// so that the reason given is the system's own for the rest (Wine takes
// what fits on a full disk and reports success; its C library then says
// EINVAL). On Windows the stream is flushed and the bytes go straight to
// its file; elsewhere they go through the stream, whose buffer a later
// flush may still fail to write.
int WriteAll(std::FILE* stream, const void* data, std::size_t size);

int Rename(const std::string& from, const std::string& to);
int Remove(const std::string& path);
int HardLink(const std::string& existing, const std::string& link);

enum class Kind { Missing, Regular, Directory, Other };
Kind KindOf(const std::string& path);

// What stands at `path` (following symbolic links), asked of a name that
// did not open for reading: Regular also when nothing is there, so that
// errno alone tells why. The examination's grp::FileKindReader.
FileKind FileKindAt(const std::string& path);

// What names one file, whatever path leads to it: device and inode, or on
// Windows volume serial number and file index.
struct FileId {
  std::uint64_t device = 0, index = 0;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// Which file a path names and how it stood (following symbolic links):
// taken before a file is read and again after, so that a file rewritten in
// place during the read (truncated and written again, or replaced) is
// refused rather than converted half old and half new. Empty when `path`
// names nothing.
struct FileStamp {
  FileId id;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // the modification time in nanoseconds
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
std::optional<FileStamp> StampOf(const std::string& path);

// The FileId of what `path` names, from its stamp.
inline std::optional<FileId> IdentityOf(const std::string& path) {
  const std::optional<FileStamp> stamp = StampOf(path);
  if (!stamp) return std::nullopt;
  return stamp->id;
}

// Makes one directory; 0 or the errno value of the failure.
int MakeDirectory(const std::string& path);

// Removes `path` when it is an empty directory; 0 or the errno value.
int RemoveEmptyDirectory(const std::string& path);

// Whether `path` names a directory (a link to one too), and whether it names
// anything at all; paths of any length.
bool IsDirectory(const std::string& path);
bool Exists(const std::string& path);

// One entry of a directory: its name, and whether it is a directory to
// walk into (not a symbolic link to one) or a regular file.
struct DirectoryEntry {
  std::string name;
  bool directory = false, regular = false;
};

// The entries of `dir`, "." and ".." left out, as far as it lists; `error`
// says why it stopped short (clear when it did not). Paths of any length.
std::vector<DirectoryEntry> ListDirectory(const std::string& dir, std::error_code& error);

// `path` spelled with this system's separator alone: on Windows every '/'
// becomes '\\', the separator the paths built here take and the only one an
// extended-length \\?\ path knows; elsewhere `path` itself.
std::string NativeSpelling(std::string path);

// Makes `dir` and those of its parents that are missing, each new one open
// to this user alone (0700; on Windows as any new directory, which its
// parent's permissions govern). 0 when `dir` is a directory afterwards,
// else the errno value of the failure.
int MakePrivateDirectories(const std::string& dir);

// Puts `bytes` at `target` whole: written into a new file beside it, open
// to this user alone (0600; on Windows as any new file), and renamed over
// `target` once complete, so a reader sees the old file or the new one.
// 0, or the errno value of the failure, which leaves `target` as it was
// and no new file behind.
int WritePrivateFile(const std::string& target, std::string_view bytes);

// The paths `pattern` (with * ? or [ on POSIX, * and ? on Windows) matches,
// sorted; empty when none.
std::vector<std::string> MatchPattern(const std::string& pattern);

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

}  // namespace grp::platform
