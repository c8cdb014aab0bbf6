// The Windows forms of zedevgrp's own system layer (fs.h). Paths are UTF-8
// strings; every call into the system takes them as UTF-16, converted by
// the pair writer's layer (platform.h), which also writes the outputs.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "fs.h"

namespace zedevgrp {
namespace {

using grp::platform::StringOf;

std::wstring Wide(const std::string& utf8) { return grp::platform::SystemPath(utf8); }

// Gives callers the same errno numbers the POSIX forms return. A code without a case here, such as
// ERROR_DIR_NOT_EMPTY, comes out as EIO.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
  }
}

// Owns one system handle and closes it at the end of its scope. Copying is deleted because two
// owners would close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Both values are tested because Windows calls differ in how they report failure: CreateFileW
  // gives INVALID_HANDLE_VALUE, others give null.
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

std::optional<FileStamp> StampOf(const std::string& path) {
  // Access 0 is enough to query a file's information, and sharing everything keeps this from
  // getting in the way of other users of the file. Without FILE_FLAG_BACKUP_SEMANTICS a directory
  // could not be opened.
  const Handle file(CreateFileW(Wide(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  const std::uint64_t ticks =
      std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime;
  return FileStamp{{info.dwVolumeSerialNumber,
                    std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow},
                   std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
                   static_cast<std::int64_t>(ticks) * 100};
}

std::vector<std::string> MatchPattern(const std::string& pattern) {
  std::vector<std::string> found;
  const std::filesystem::path whole = PathOf(pattern);
  // Only the last component may hold wildcards, as the system matches them.
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileExW(whole.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    const std::wstring name = data.cFileName;
    // In a do-while, `continue` jumps to the condition, so the search still moves on to the next
    // name.
    if (name == L"." || name == L"..") continue;
    // The search returns bare names, so the pattern's folder is put back in front: pics\*.grp
    // finds a.grp and yields pics\a.grp.
    found.push_back(StringOf(whole.parent_path() / name));
  } while (FindNextFileW(search, &data));
  FindClose(search);
  // The order of a search depends on the file system; sorting makes the result the same
  // everywhere.
  std::sort(found.begin(), found.end());
  return found;
}

std::string NativeSpelling(std::string path) {
  // Going byte by byte is sound for UTF-8, where no byte of a multi-byte character equals '/'.
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int MakeDirectory(const std::string& path) {
  if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return 0;
  return ErrnoOf(GetLastError());
}

std::vector<DirectoryEntry> ListDirectory(const std::string& dir, std::error_code& error) {
  error.clear();
  std::vector<DirectoryEntry> entries;
  WIN32_FIND_DATAW data;
  const HANDLE search = FindFirstFileExW((Wide(dir) + L"\\*").c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    error.assign(ErrnoOf(GetLastError()), std::generic_category());
    return entries;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const DWORD a = data.dwFileAttributes;
    // A directory that is a reparse point, such as a junction or a link, is reported as neither
    // directory nor file, so a walk through the entries does not follow it into a loop.
    entries.push_back({StringOf(std::filesystem::path(name)),
                       (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT),
                       !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))});
  } while (FindNextFileW(search, &data));
  // FindNextFileW returns false both at the end and on failure, and only the last error tells them
  // apart. It has to be read before FindClose, which may change it. Entries found before a failure
  // are still returned.
  if (GetLastError() != ERROR_NO_MORE_FILES)
    error.assign(ErrnoOf(GetLastError()), std::generic_category());
  FindClose(search);
  return entries;
}

int RemoveEmptyDirectory(const std::string& path) {
  return RemoveDirectoryW(Wide(path).c_str()) ? 0 : ErrnoOf(GetLastError());
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void PrepareStandardStreams() {
  // In text mode the C runtime would turn each "\n" into "\r\n"; binary mode writes the bytes as
  // given.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

MemoryLimits SystemMemoryLimits() {
  MemoryLimits limits;
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the structure's size is set beforehand.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return limits;
  limits.physical = status.ullTotalPhys;
  // A 64-bit process's address space is larger than any machine's memory.
  if (sizeof(void*) == 4) limits.address_space = status.ullTotalVirtual;
  return limits;
}

}  // namespace zedevgrp
