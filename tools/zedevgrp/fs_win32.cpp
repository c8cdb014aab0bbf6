// The Windows forms of the converter's file-system layer (fs.h) and of its
// output files (output_file.h; output_file.cpp holds the POSIX forms).
//
// Paths are UTF-8 strings; every call into the system takes them as UTF-16.
// A temporary file is created with CREATE_NEW and kept open, shared for
// deletion only: a later run's open for reading fails while this run holds
// it, which is how RemoveLeftovers tells a live temporary file from one a
// killed run left. Between runs, a named mutex per directory stands where
// the POSIX form takes flock(2) on the directory. Ctrl-C, Ctrl-Break and a
// closing console remove every temporary file not yet renamed, from the
// console control handler, before the process ends.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <set>

#include "fs.h"
#include "output_file.h"

namespace zedevgrp {
namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// The system's words for a Windows error code, without the trailing line break.
std::string Message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(code);
  if (text) LocalFree(text);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L'.'))
    words.pop_back();
  return Utf8(words);
}

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

// ---------------------------------------------------------------- fs.h

std::filesystem::path PathOf(const std::string& path) { return std::filesystem::path(Wide(path)); }

std::optional<FileId> IdentityOf(const std::string& path) {
  const Handle file(CreateFileW(Wide(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

std::vector<std::string> MatchPattern(const std::string& pattern) {
  std::vector<std::string> found;
  const std::filesystem::path whole = PathOf(pattern);
  // Only the last component may hold wildcards, as the system matches them.
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileExW(whole.wstring().c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    found.push_back(Utf8((whole.parent_path() / name).wstring()));
  } while (FindNextFileW(search, &data));
  FindClose(search);
  std::sort(found.begin(), found.end());
  return found;
}

int MakeDirectory(const std::string& path) {
  if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return 0;
  switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    default: return EIO;
  }
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void PrepareStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// ---------------------------------------------------------------- output_file.h

namespace {

// Temporary files not yet renamed or removed, as UTF-16 paths. Creating,
// renaming and removing one holds the lock, so the control handler sees each
// file either whole in the set or gone from it.
std::mutex g_pending_lock;
std::set<std::wstring>& Pending() {
  static std::set<std::wstring> pending;
  return pending;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
  }
  // Held until the process ends, so that no new temporary file appears.
  g_pending_lock.lock();
  for (const std::wstring& temp : Pending()) DeleteFileW(temp.c_str());
  Pending().clear();
  ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

constexpr char kTempMark[] = ".zedevgrp-";  // followed by six characters
constexpr std::size_t kTempTail = sizeof kTempMark - 1 + 6;

std::string DirOf(const std::string& path) {
  const std::string dir = Utf8(PathOf(path).parent_path().wstring());
  return dir.empty() ? "." : dir;
}

// ".NAME.zedevgrp-XXXXXX" beside `target`, the X's from `seed`; NAME cut
// so that the whole name stays within 255 UTF-16 units.
std::wstring TempName(const std::string& target, unsigned long long seed) {
  const std::filesystem::path path = PathOf(target);
  std::wstring name = path.filename().wstring();
  const std::size_t room = 255 - 1 - kTempTail;
  if (name.size() > room) {
    std::size_t cut = room;
    if (cut > 0 && name[cut - 1] >= 0xD800 && name[cut - 1] <= 0xDBFF) --cut;
    name.resize(cut);
  }
  static const wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring tail = Wide(kTempMark);
  for (int i = 0; i < 6; ++i, seed /= 36) tail += kLetters[seed % 36];
  return (path.parent_path() / (L"." + name + tail)).wstring();
}

unsigned long long NextSeed() {
  static std::atomic<unsigned long long> counter{0};
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<unsigned long long>(now.QuadPart) * 2654435761u ^
         (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^ counter++ * 7919u;
}

bool IsTempName(const std::wstring& name) {
  const std::wstring mark = Wide(kTempMark);
  return name.size() > kTempTail && name[0] == L'.' &&
         name.compare(name.size() - kTempTail, mark.size(), mark) == 0;
}

// Between zedevgrp runs: a named mutex for `dir`, held while a temporary
// file is created, a file or pair renamed, or leftovers removed there.
class DirLock {
 public:
  explicit DirLock(const std::string& dir) {
    wchar_t full[32768];
    const DWORD n = GetFullPathNameW(Wide(dir).c_str(), 32768, full, nullptr);
    std::wstring key = n > 0 && n < 32768 ? std::wstring(full, n) : Wide(dir);
    while (key.size() > 3 && (key.back() == L'\\' || key.back() == L'/')) key.pop_back();
    CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    std::uint64_t hash = 1469598103934665603ull;
    for (const wchar_t c : key) hash = (hash ^ (c == L'/' ? L'\\' : c)) * 1099511628211ull;
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\zedevgrp-dir-%016llx", static_cast<unsigned long long>(hash));
    mutex_ = CreateMutexW(nullptr, FALSE, name);
    if (mutex_) {
      const DWORD waited = WaitForSingleObject(mutex_, INFINITE);
      held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
  }
  ~DirLock() {
    if (held_) ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
};

bool Move(const std::wstring& from, const std::wstring& to, std::string& why) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  why = Message(GetLastError());
  return false;
}

}  // namespace

void InitFileMode() {}

void RemoveTemporariesOnInterrupt() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {
  const std::string dir = DirOf(target_);
  DirLock lock(dir);
  std::lock_guard<std::mutex> hold(g_pending_lock);
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring name;
  DWORD error = 0;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    name = TempName(target_, NextSeed());
    file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    error_ = "cannot create a file in " + dir + ": " + Message(error);
    return;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY | _O_WRONLY);
  stream_ = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
  if (!stream_) {
    error_ = "cannot write " + Utf8(name) + ": " + std::strerror(errno);
    if (fd >= 0)
      _close(fd);
    else
      CloseHandle(file);
    DeleteFileW(name.c_str());
    return;
  }
  temp_ = Utf8(name);
  Pending().insert(name);
}

PendingFile::~PendingFile() {
  if (!stream_ || committed_) return;
  std::lock_guard<std::mutex> hold(g_pending_lock);
  // Shared for deletion: removed now, gone once the stream closes.
  DeleteFileW(Wide(temp_).c_str());
  Pending().erase(Wide(temp_));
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
  Pending().erase(Wide(temp_));
  committed_ = true;
}

bool PendingFile::Commit() {
  if (!stream_ || !Finish()) return false;
  DirLock lock(DirOf(target_));
  std::lock_guard<std::mutex> hold(g_pending_lock);
  // Closed first, so that the rename meets no open handle; the directory
  // lock keeps another run from taking it for a leftover meanwhile.
  std::fclose(stream_);
  stream_ = nullptr;
  std::string why;
  if (!Move(Wide(temp_), Wide(target_), why)) {
    error_ = "cannot rename " + temp_ + " to " + target_ + ": " + why;
    DeleteFileW(Wide(temp_).c_str());
    Pending().erase(Wide(temp_));
    committed_ = true;  // nothing left for the destructor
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
  DirLock lock(DirOf(second.target_));
  std::lock_guard<std::mutex> hold(g_pending_lock);
  for (PendingFile* f : {&first, &second}) {
    std::fclose(f->stream_);
    f->stream_ = nullptr;
  }
  const auto drop = [](PendingFile& f) {
    DeleteFileW(Wide(f.temp_).c_str());
    Pending().erase(Wide(f.temp_));
    f.committed_ = true;
  };
  const std::wstring first_target = Wide(first.target_);
  const DWORD attributes = GetFileAttributesW(first_target.c_str());
  const bool had_first = attributes != INVALID_FILE_ATTRIBUTES;
  // A second name for the file `first` replaces, until `second` is in place.
  std::wstring backup;
  if (had_first && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const std::wstring name = TempName(first.target_, NextSeed());
    if (CreateHardLinkW(name.c_str(), first_target.c_str(), nullptr)) backup = name;
  }
  if (backup.empty()) {
    for (PendingFile* f : {&first, &second}) {
      const DWORD a = GetFileAttributesW(Wide(f->target_).c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "cannot write " + f->target_ + ": it is a directory";
        drop(first);
        drop(second);
        return false;
      }
    }
  }
  std::string why;
  if (!Move(Wide(first.temp_), first_target, why)) {
    error = "cannot rename " + first.temp_ + " to " + first.target_ + ": " + why;
    if (!backup.empty()) DeleteFileW(backup.c_str());
    drop(first);
    drop(second);
    return false;
  }
  first.Committed();
  if (!Move(Wide(second.temp_), Wide(second.target_), why)) {
    error = "cannot rename " + second.temp_ + " to " + second.target_ + ": " + why;
    if (!backup.empty())
      MoveFileExW(backup.c_str(), first_target.c_str(), MOVEFILE_REPLACE_EXISTING);
    else if (!had_first)
      DeleteFileW(first_target.c_str());
    else
      error += " (and " + first.target_ + " was already replaced)";
    drop(second);
    return false;
  }
  if (!backup.empty()) DeleteFileW(backup.c_str());
  second.Committed();
  return true;
}

std::vector<std::string> RemoveLeftovers(const std::string& dir) {
  std::vector<std::string> removed;
  DirLock lock(dir);
  const std::filesystem::path base = PathOf(dir);
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileExW((base / L"*").wstring().c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return removed;
  do {
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (!IsTempName(data.cFileName)) continue;
    const std::wstring path = (base / data.cFileName).wstring();
    // A temporary file a live run holds refuses to open for reading.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    CloseHandle(file);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
      removed.push_back(Utf8(path));
  } while (FindNextFileW(search, &data));
  FindClose(search);
  std::sort(removed.begin(), removed.end());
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
  const std::optional<FileId> ia = IdentityOf(a), ib = IdentityOf(b);
  if (ia && ib) return *ia == *ib;
  std::error_code ec;
  const std::filesystem::path ca = std::filesystem::weakly_canonical(PathOf(a), ec);
  if (ec) return false;
  const std::filesystem::path cb = std::filesystem::weakly_canonical(PathOf(b), ec);
  if (ec) return false;
  std::wstring wa = ca.wstring(), wb = cb.wstring();
  CharUpperBuffW(wa.data(), static_cast<DWORD>(wa.size()));
  CharUpperBuffW(wb.data(), static_cast<DWORD>(wb.size()));
  return wa == wb;
}

}  // namespace zedevgrp
