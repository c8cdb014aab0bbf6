// zedevgrp.exe as a Windows program starts it: a temporary file another
// run holds open is no leftover, one nobody holds is; outputs that exist are
// replaced whole. (Ctrl-C is tested from a terminal, in
// scripts/test_windows.sh: headless Wine sends no console events.)
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "grp_encoder.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const fs::path& path) {
  Bytes out;
  std::FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return out;
  std::uint8_t buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}

void WriteAll(const fs::path& path, const Bytes& bytes) {
  std::FILE* f = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// `count` noise pictures of `side` x `side` with palettes in `dir`.
void WritePictures(const fs::path& dir, int count, int side) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side);
  std::uint32_t state = 7;
  grp::PaletteTable table{};
  for (int i = 0; i < 128; ++i) table[i] = grp::RgbQuad{static_cast<std::uint8_t>(i * 2), 0, 0, 0};
  const Bytes palette = grp::EncodePalette(table);
  for (int n = 0; n < count; ++n) {
    for (auto& v : pixels) v = static_cast<std::uint8_t>(((state = state * 1664525u + 1013904223u) >> 24) % 127);
    char name[32];
    std::snprintf(name, sizeof name, "P%03d", n);
    WriteAll(dir / (std::string(name) + ".GRP"), grp::EncodeGrp(pixels, side, side));
    WriteAll(dir / (std::string(name) + ".PAL"), palette);
  }
}

std::vector<fs::path> Temporaries(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().wstring().find(L".zedevgrp-") != std::wstring::npos)
      found.push_back(e.path());
  return found;
}

// A PNG that ends in its IEND chunk: written whole.
bool WholePng(const fs::path& path) {
  const Bytes b = ReadAll(path);
  static const std::uint8_t kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  return b.size() > 20 && std::equal(std::begin(kEnd), std::end(kEnd), b.end() - 12);
}

struct Started {
  PROCESS_INFORMATION process{};
  bool started = false;
};

Started Start(const std::wstring& arguments, DWORD flags = 0) {
  Started run;
  std::wstring line = L"\"" + fs::absolute(ZEDEVGRP_EXE).wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  run.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                               nullptr, &startup, &run.process);
  return run;
}

DWORD Finish(Started& run, DWORD timeout_ms = 120000) {
  DWORD code = 0xFFFFFFFF;
  if (WaitForSingleObject(run.process.hProcess, timeout_ms) == WAIT_OBJECT_0)
    GetExitCodeProcess(run.process.hProcess, &code);
  else
    TerminateProcess(run.process.hProcess, 99);
  CloseHandle(run.process.hProcess);
  CloseHandle(run.process.hThread);
  return code;
}

std::wstring Quoted(const fs::path& p) { return L"\"" + p.wstring() + L"\""; }

TEST(Converter, AHeldTemporaryIsNoLeftoverAndAnUnheldOneIs) {
  testing_support::TempDir dir;
  WritePictures(dir.path(), 1, 16);
  const fs::path held = dir.path() / L".P000.png.zedevgrp-held01";
  const fs::path left = dir.path() / L".P000.png.zedevgrp-left01";
  // Held as a running zedevgrp holds its temporary files.
  HANDLE handle = CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  WriteAll(left, {1, 2, 3});
  Started run = Start(L"to-png -q " + Quoted(dir.path()));
  ASSERT_TRUE(run.started);
  EXPECT_EQ(Finish(run), 0u);
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(left));
  CloseHandle(handle);
  // Not even marked for deletion: it outlives the handle.
  EXPECT_TRUE(fs::exists(held));
  Started again = Start(L"to-png -q " + Quoted(dir.path()));
  ASSERT_TRUE(again.started);
  EXPECT_EQ(Finish(again), 0u);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_TRUE(WholePng(dir.path() / L"P000.png"));
}

TEST(Converter, OutputsThatExistAreReplacedWhole) {
  testing_support::TempDir dir;
  WritePictures(dir.path(), 3, 40);
  Started first = Start(L"to-png -q " + Quoted(dir.path()));
  ASSERT_EQ(Finish(first), 0u);
  const Bytes expected = ReadAll(dir.path() / L"P001.png");
  WriteAll(dir.path() / L"P001.png", Bytes(100000, 0x55));
  // A picture and palette pair over an existing pair, and a PNG over a PNG.
  Started second = Start(L"to-png -q " + Quoted(dir.path()));
  EXPECT_EQ(Finish(second), 0u);
  EXPECT_EQ(ReadAll(dir.path() / L"P001.png"), expected);
  const Bytes grp = ReadAll(dir.path() / L"P002.GRP");
  const Bytes pal = ReadAll(dir.path() / L"P002.PAL");
  WriteAll(dir.path() / L"P002.PAL", Bytes(256, 0));
  Started back = Start(L"from-png -q " + Quoted(dir.path() / L"P002.png"));
  EXPECT_EQ(Finish(back), 0u);
  EXPECT_EQ(ReadAll(dir.path() / L"P002.GRP"), grp);
  EXPECT_EQ(ReadAll(dir.path() / L"P002.PAL"), pal);
  EXPECT_TRUE(Temporaries(dir.path()).empty());
}

}  // namespace
