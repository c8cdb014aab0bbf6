// Small helpers shared by the tests, the fuzzers and the benchmarks: GRP
// byte builders, scratch directories of real files, the count of open
// descriptors, and the codec's file shells for byte paths.
#pragma once

#if defined(_WIN32)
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
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        (prefix + "-" + std::to_string(pid) + "-" + std::to_string(stamp) + "-" +
         std::to_string(counter++));
    std::error_code error;
    // No temporary directory at all: give the path back, writes then fail visibly.
    if (std::filesystem::create_directory(path, error) || error) return path;
  }
}

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir() : path_(FreshTempDirectory("zedev")) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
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
