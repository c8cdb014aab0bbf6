// Small helpers shared by the tests, the fuzzers and the benchmarks: GRP
// byte builders, scratch directories of real files, the count of open
// descriptors, and the codec's file shells for byte paths.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "grp_codec.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// Token builders: RunOf(v, n) is a run token (not Run: GoogleTest fixtures have a
// Run of their own), Literal(v) one literal byte,
// EndRow() a row terminator. Cat joins pieces.
inline Bytes RunOf(std::uint8_t v, int n) { return {v, static_cast<std::uint8_t>(0x80 + n)}; }
inline Bytes Literal(std::uint8_t v) { return {v}; }
inline Bytes EndRow() { return {0xFF}; }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Creates and returns a new directory `prefix`-... under the system's
// temporary directory. Tests run as parallel processes: the process id keeps
// their names apart, and a name that exists already is never reused.
inline std::filesystem::path FreshTempDirectory(const std::string& prefix) {
#if defined(_WIN32)
  const auto pid = static_cast<unsigned long>(_getpid());
#else
  const auto pid = static_cast<unsigned long>(getpid());
#endif
  static std::atomic<unsigned> counter{0};
  for (;;) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
#if defined(_WIN32)
    // A name that is already a legal 8.3 name: the system makes no short
    // name for it. Wine's short names are a 15-bit hash of the long name,
    // and a short path names the first folder with that hash, so among
    // the many parallel tests' folders one test's short path could lead
    // into another's. Eight characters: the prefix's first and seven hex
    // digits mixed from the process, the clock and the counter.
    const auto mixed = static_cast<std::uint64_t>(stamp) * 0x9E3779B97F4A7C15ull ^
                       (static_cast<std::uint64_t>(pid) << 20) ^ counter++;
    char name[9];
    std::snprintf(name, sizeof name, "%c%07x", prefix.empty() ? 'z' : prefix[0],
                  static_cast<unsigned>((mixed ^ (mixed >> 29)) & 0xFFFFFFF));
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
#else
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        (prefix + "-" + std::to_string(pid) + "-" + std::to_string(stamp) + "-" +
         std::to_string(counter++));
#endif
    std::error_code error;
    // No temporary directory at all: give the path back, writes then fail visibly.
    if (std::filesystem::create_directory(path, error) || error) return path;
  }
}

#if defined(_WIN32)
namespace detail {
// Removes `dir` (a \\?\ path) and everything below it.
inline void RemoveTreeW(const std::wstring& dir) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      const DWORD attributes = entry.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTreeW(path);
      } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
}
}  // namespace detail

// Removes `dir` and everything below it, paths past MAX_PATH included,
// which std::filesystem cannot reach there. A link is removed, not followed.
inline void RemoveTree(const std::filesystem::path& dir) {
  detail::RemoveTreeW(L"\\\\?\\" + std::filesystem::path(dir).make_preferred().wstring());
}
#endif

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir() : path_(FreshTempDirectory("zedev")) {}
  ~TempDir() {
#if defined(_WIN32)
    RemoveTree(path_);
#else
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
#endif
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

  // Writes `bytes` to `name` in this directory and returns its full path.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string full = File(name);
    std::FILE* f = std::fopen(full.c_str(), "wb");
    if (f) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return full;
  }

 private:
  std::filesystem::path path_;
};

// Number of file descriptors this process has open: a stream left open by
// the code under test shows up as one more. Outside Linux (the
// Windows build of these tests), always 0: the check then proves nothing.
inline long OpenDescriptors() {
  long n = 0;
#if defined(__linux__)
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
#endif
  return n;
}

// The codec's path shells for a byte path, opened as the plug-in opens it.
inline std::optional<grp::GrpDimensions> ScanGrpFile(const char* path) {
  return grp::ScanGrpFileWith(path, grp::ReadOnlyOpener{});
}
inline grp::FilePtr OpenCompanionPalette(const char* path) {
  return grp::OpenCompanionPaletteWith(path, std::strlen(path), grp::ReadOnlyOpener{});
}
inline bool LoadPaletteTable(const char* path, grp::PaletteTable& table) {
  return grp::LoadPaletteTableWith(path, std::strlen(path), grp::ReadOnlyOpener{}, table);
}

}  // namespace testing_support
