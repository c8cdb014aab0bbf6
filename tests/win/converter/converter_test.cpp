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

struct Ran {
  DWORD code = 0xFFFFFFFF;
  std::string err;
};

// Runs zedevgrp.exe with `arguments` in `dir`, its standard error kept.
Ran RunIn(const fs::path& dir, const std::wstring& arguments) {
  Ran ran;
  const fs::path err = dir / L"stderr.txt";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE file = CreateFileW(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ran;
  std::wstring line = L"\"" + fs::absolute(ZEDEVGRP_EXE).wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = file;
  startup.hStdError = file;
  Started run;
  run.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               dir.c_str(), &startup, &run.process);
  CloseHandle(file);
  if (!run.started) return ran;
  ran.code = Finish(run);
  const Bytes bytes = ReadAll(err);
  ran.err.assign(bytes.begin(), bytes.end());
  fs::remove(err);
  return ran;
}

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

// Paths as Windows users type them: an -o ending in '\\' is a folder, \\?\
// paths work as plain ones, a pattern stands for several inputs, folders
// past MAX_PATH list and their pictures find their palettes,
// a directory given as a picture is named as one, each message spells a
// path with one separator, and a failed run leaves no folder it made.
TEST(Converter, PathsAsWindowsUsersTypeThem) {
  testing_support::TempDir scratch;
  const fs::path root = scratch.path();
  const std::wstring full = fs::absolute(root).wstring();
  fs::create_directory(root / L"in");
  WritePictures(root / L"in", 2, 8);  // P000, P001
  WriteAll(root / L"in" / L"LONE.GRP", grp::EncodeGrp(Bytes(4, 1), 2, 2));  // no palette
  fs::create_directory(root / L"dir.GRP");
  fs::create_directory(root / L"one");
  WritePictures(root / L"one", 1, 8);
  std::wstring deep = full + L"\\deep";
  CreateDirectoryW(deep.c_str(), nullptr);
  for (int i = 0; i < 2; ++i) {
    deep += L"\\" + std::wstring(140, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  }
  WritePictures(deep, 1, 8);

  struct Case {
    const char* name;
    std::wstring arguments;
    DWORD code;
    std::vector<fs::path> made;     // exist afterwards
    std::vector<fs::path> absent;   // do not
    std::vector<std::string> said;  // in the messages
  };
  const Case cases[] = {
      {"-o ending in a backslash", L"to-png one\\P000.GRP -o out1\\", 0, {L"out1\\P000.png"}, {}, {}},
      {"a \\\\?\\ folder in and out",
       L"to-png \"\\\\?\\" + full + L"\\one\" -o \"\\\\?\\" + full + L"\\out2\"", 0,
       {L"out2\\P000.png"}, {L"out2\\.png"}, {}},
      {"a \\\\?\\ picture beside itself", L"to-png \"\\\\?\\" + full + L"\\one\\P000.GRP\"", 0,
       {L"one\\P000.png"}, {}, {}},
      {"a pattern matching one picture", L"to-png one\\P*.GRP -o out3", 0, {L"out3\\P000.png"}, {}, {}},
      {"a folder past MAX_PATH, palettes given", L"to-png deep --palette one\\P000.PAL -o out4", 0,
       {fs::path(L"out4") / fs::path(deep).parent_path().filename() / fs::path(deep).filename() /
        L"P000.png"},
       {}, {}},
      {"a folder past MAX_PATH", L"to-png deep", 0,
       {fs::path(L"deep") / fs::path(deep).parent_path().filename() / fs::path(deep).filename() /
        L"P000.png"},
       {}, {}},
      {"a directory as the picture", L"thumbnail dir.GRP th.png 32", 1, {}, {L"th.png"},
       {"dir.GRP: cannot open: it is a directory"}},
      {"one separator in messages", L"to-png in -o out5", 1, {L"out5\\P001.png"}, {},
       {"zedevgrp: in\\LONE.GRP: no palette found (tried in\\LONE.PAL, in\\LONEA.PAL)"}},
      {"a failed run leaves no folder it made", L"to-png in\\LONE.GRP -o made\\deeper\\", 1, {},
       {L"made"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran ran = RunIn(root, c.arguments);
    EXPECT_EQ(ran.code, c.code) << ran.err;
    for (const fs::path& p : c.made) EXPECT_TRUE(WholePng(root / p)) << p.string();
    std::error_code ec;
    for (const fs::path& p : c.absent) EXPECT_FALSE(fs::exists(root / p, ec)) << p.string();
    for (const std::string& words : c.said)
      EXPECT_NE(ran.err.find(words), std::string::npos) << words << "\n" << ran.err;
    EXPECT_EQ(ran.err.find('/'), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("cannot list"), std::string::npos) << ran.err;
  }
}

// A disk that fills in the middle of a write: Wine's file system takes what
// fits and says nothing, its C library then says EINVAL, and each command
// must give the system's own reason for the rest. The disk is a small
// tmpfs that full_disk.sh mounts (ZEDEV_FULL_DISK names its folder); without
// one the test is skipped.
TEST(Converter, AFullDiskSaysSoInTheSystemsWords) {
  wchar_t disk[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"ZEDEV_FULL_DISK", disk, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) GTEST_SKIP() << "no small disk to fill (ZEDEV_FULL_DISK)";
  const fs::path full = disk;
  testing_support::TempDir scratch;
  const fs::path root = scratch.path();
  WritePictures(root, 1, 700);  // P000: 490,000 noise pixels, no disk's worth
  ASSERT_EQ(RunIn(root, L"to-png -q P000.GRP").code, 0u);
  struct Case {
    const char* name;
    std::wstring arguments;
  };
  const Case cases[] = {
      {"thumbnail", L"thumbnail P000.GRP " + Quoted(full / L"t.png") + L" 700"},
      {"to-png", L"to-png P000.GRP -o " + Quoted(full / L"o.png")},
      {"to-png --bmp", L"to-png --bmp P000.GRP -o " + Quoted(full / L"o.bmp")},
      {"from-png", L"from-png P000.png -o " + Quoted(full / L"O.GRP")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran ran = RunIn(root, c.arguments);
    EXPECT_EQ(ran.code, 1u) << ran.err;
    EXPECT_NE(ran.err.find("write failed: No space left on device"), std::string::npos) << ran.err;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(full, ec)) fs::remove(e.path(), ec);
  }
}

}  // namespace
