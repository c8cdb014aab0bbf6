// The platform layer on Windows. Paths arrive as UTF-8 and reach the system
// as UTF-16. A file is held by opening it shared for
// deletion only: nobody else opens it, for reading or writing, while the
// handle lives, yet it can be renamed or removed meanwhile. A named mutex
// per directory stands where POSIX takes flock(2) on the directory, and
// the console's control handler where POSIX waits for signals.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cwchar>

#include "platform_layer.h"

namespace grp::platform {
namespace {

std::wstring Wide(const std::string& utf8) { return SystemPath(utf8); }

// The errno value nearest a Windows error code, so that the pair writer's
// words are the same on every system.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY: return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return ENOSYS;
    default: return EIO;
  }
}

int Fail() { return ErrnoOf(GetLastError()); }

// A name that begins with a dot is hidden, as POSIX file managers hide it:
// the temporaries this layer makes, not the outputs they become.
bool HiddenName(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::size_t start = slash == std::wstring::npos ? 0 : slash + 1;
  return start < path.size() && path[start] == L'.';
}

// Gives the file at `path` the hidden attribute exactly when its name says
// so; a file whose attributes cannot be read or set keeps them.
void ShowAsNamed(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  const DWORD wanted = HiddenName(path) ? attributes | FILE_ATTRIBUTE_HIDDEN
                                        : attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN};
  if (wanted != attributes)
    SetFileAttributesW(path.c_str(), wanted ? wanted : FILE_ATTRIBUTE_NORMAL);
}

// A handle as a stdio stream in `mode`, or null (the handle then closed).
FilePtr StreamOf(HANDLE file, int flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  FilePtr stream(_fdopen(fd, mode));
  if (!stream) _close(fd);
  return stream;
}

bool IsPlainFile(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                         FILE_ATTRIBUTE_DEVICE));
}

unsigned long long NextSeed() {
  static std::atomic<unsigned long long> counter{0};
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<unsigned long long>(now.QuadPart) * 2654435761u ^
         (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^ counter++ * 7919u;
}

void (*g_interrupt_handler)(int) = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT: signal = SIGINT; break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: signal = SIGTERM; break;
    default: return FALSE;
  }
  // The system runs this on a thread of its own; the handler ends the process.
  g_interrupt_handler(signal);
  return TRUE;
}

}  // namespace

std::filesystem::path PathOf(const std::string& path) {
  std::wstring wide;
  if (!path.empty()) {
    const int size = static_cast<int>(path.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), size, nullptr, 0);
    if (n > 0) {
      wide.resize(n);
      MultiByteToWideChar(CP_UTF8, 0, path.data(), size, wide.data(), n);
    }
  }
  return std::filesystem::path(std::move(wide));
}

std::wstring SystemPath(const std::string& path) {
  std::wstring wide = PathOf(path).native();
  if (!grp::WantsExtendedForm(wide.c_str(), wide.size())) return wide;
  std::wstring extended(32768, L'\0');
  const std::size_t n = grp::ExtendedFormWith(
      wide.c_str(), wide.size(), extended.data(), extended.size(),
      [](const wchar_t* given, wchar_t* into, std::size_t room) {
        return GetFullPathNameW(given, static_cast<DWORD>(room), into, nullptr);
      });
  if (n == 0) return wide;
  extended.resize(n);
  return extended;
}

int WriteFailure() {
  const DWORD code = GetLastError();
  if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return ENOSPC;
  return errno != 0 ? errno : EIO;
}

int WriteAll(std::FILE* stream, const void* data, std::size_t size) {
  errno = 0;
  if (std::fflush(stream) != 0) return WriteFailure();
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  const auto* at = static_cast<const std::uint8_t*>(data);
  while (size != 0) {
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
    DWORD done = 0;
    if (!WriteFile(handle, at, part, &done, nullptr)) return Fail();
    if (done == 0) return EIO;
    at += done;
    size -= done;
  }
  return 0;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + "\\" + name;
}

std::string StringOf(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  std::string utf8;
  if (!wide.empty()) {
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      utf8.resize(n);
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
    }
  }
  return utf8;
}

NewFile CreateHeldFile(const std::string& dir, const char* prefix) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  NewFile made;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = Join(dir, prefix);
    unsigned long long seed = NextSeed();
    for (int i = 0; i < 6; ++i, seed /= 36) path += kLetters[seed % 36];
    // Held: shared for deletion only, so that it can be renamed while open.
    const std::wstring wide = Wide(path);
    const HANDLE file =
        CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    HiddenName(wide) ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      made.error = ErrnoOf(code);
      return made;
    }
    made.stream = StreamOf(file, _O_BINARY | _O_WRONLY, "wb");
    if (!made.stream) {
      made.error = errno != 0 ? errno : EIO;
      DeleteFileW(Wide(path).c_str());
      return made;
    }
    made.path = std::move(path);
    return made;
  }
  made.error = EEXIST;
  return made;
}

FilePtr TakeUnheld(const std::string& path) {
  // Shared for deletion only, as a live run holds its files: this open fails
  // while one does, and once it succeeds no other run takes the file.
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info) || !IsPlainFile(info.dwFileAttributes) ||
      GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return nullptr;
  }
  return StreamOf(file, _O_BINARY | _O_RDONLY, "rb");
}

int Rename(const std::string& from, const std::string& to) {
  const std::wstring target = Wide(to);
  if (!MoveFileExW(Wide(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return Fail();
  // The attribute travels with the file; its new name decides.
  ShowAsNamed(target);
  return 0;
}

int Remove(const std::string& path) { return DeleteFileW(Wide(path).c_str()) ? 0 : Fail(); }

int HardLink(const std::string& existing, const std::string& link) {
  return CreateHardLinkW(Wide(link).c_str(), Wide(existing).c_str(), nullptr) ? 0 : Fail();
}

Kind KindOf(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::Missing;
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return Kind::Other;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::Directory;
  return Kind::Regular;
}

FileKind FileKindAt(const std::string& path) {
  // fopen refuses a directory with EACCES, as it refuses a file it may not
  // read: the kind tells them apart.
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::Regular;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::Device;
  return FileKind::Regular;
}

std::optional<FileStamp> StampOf(const std::string& path) {
  const HANDLE file = CreateFileW(Wide(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  if (!known) return std::nullopt;
  const std::uint64_t ticks =
      std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime;
  return FileStamp{{info.dwVolumeSerialNumber,
                    std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow},
                   std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
                   static_cast<std::int64_t>(ticks) * 100};  // 100-nanosecond ticks
}

int MakeDirectory(const std::string& path) {
  return CreateDirectoryW(Wide(path).c_str(), nullptr) ? 0 : Fail();
}

int RemoveEmptyDirectory(const std::string& path) {
  return RemoveDirectoryW(Wide(path).c_str()) ? 0 : Fail();
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<DirectoryEntry> ListDirectory(const std::string& dir, std::error_code& error) {
  error.clear();
  std::vector<DirectoryEntry> entries;
  WIN32_FIND_DATAW data;
  const HANDLE search = FindFirstFileExW((Wide(dir) + L"\\*").c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    error.assign(Fail(), std::generic_category());
    return entries;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const DWORD a = data.dwFileAttributes;
    entries.push_back({StringOf(std::filesystem::path(name)),
                       (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT),
                       !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))});
  } while (FindNextFileW(search, &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) error.assign(Fail(), std::generic_category());
  FindClose(search);
  return entries;
}

std::string NativeSpelling(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

int MakePrivateDirectories(const std::string& dir) {
  const DWORD attributes = GetFileAttributesW(Wide(dir).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
  const std::size_t end = dir.find_last_not_of("/\\");
  const std::size_t slash = end == std::string::npos ? end : dir.find_last_of("/\\", end);
  // A drive's root ("C:") or a share's is there or is not; it is never made.
  if (slash != std::string::npos && slash != 0 && dir[slash - 1] != ':')
    if (const int error = MakePrivateDirectories(dir.substr(0, slash)); error != 0) return error;
  if (CreateDirectoryW(Wide(dir).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
    return 0;
  return Fail();
}

int WritePrivateFile(const std::string& target, std::string_view bytes) {
  const std::size_t slash = target.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  NewFile made = CreateHeldFile(dir, ".zedevgrp-");
  if (!made.stream) return made.error;
  int error = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), made.stream.get()) != bytes.size()) error = EIO;
  if (std::fclose(made.stream.release()) != 0 && error == 0) error = EIO;
  if (error == 0) error = Rename(made.path, target);
  if (error != 0) Remove(made.path);
  return error;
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
    if (name == L"." || name == L"..") continue;
    found.push_back(StringOf(whole.parent_path() / name));
  } while (FindNextFileW(search, &data));
  FindClose(search);
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  const HANDLE search = FindFirstFileExW((PathOf(dir) / L"*").c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(StringOf(name));
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return names;
}

// The mutex is named for the directory's full path, in upper case, so that
// every spelling of one directory takes the same lock.
DirLock::DirLock(const std::string& dir, bool /*exclusive*/) {
  std::wstring key = Wide(dir);
  std::wstring full(32768, L'\0');
  const DWORD n = GetFullPathNameW(key.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                   nullptr);
  if (n > 0 && n < full.size()) key.assign(full.data(), n);
  while (key.size() > 3 && (key.back() == L'\\' || key.back() == L'/')) key.pop_back();
  if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  std::uint64_t hash = 1469598103934665603ull;
  for (const wchar_t c : key) hash = (hash ^ (c == L'/' ? L'\\' : c)) * 1099511628211ull;
  wchar_t name[64];
  std::swprintf(name, 64, L"Local\\zedevgrp-dir-%016llx", static_cast<unsigned long long>(hash));
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (!mutex) return;
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(mutex);
}

DirLock::~DirLock() {
  if (handle_ == -1) return;
  const HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

void WatchInterrupts(void (*handler)(int signal)) {
  g_interrupt_handler = handler;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void EndBySignal(int /*signal*/) {
  // As Ctrl-C ends a console program that does not handle it.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void PrepareStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

MemoryLimits SystemMemoryLimits() {
  MemoryLimits limits;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return limits;
  limits.physical = status.ullTotalPhys;
  // A 64-bit process's address space is larger than any machine's memory.
  if (sizeof(void*) == 4) limits.address_space = status.ullTotalVirtual;
  return limits;
}

}  // namespace grp::platform
