// The pair writer through its Windows file-system layer, in a folder whose
// name no ANSI code page holds: tidying finishes what a killed run cut and
// leaves what a live run holds, a pair replaces an older one whole, and a
// pair whose second rename fails puts the first file back. The file names a
// converter makes take either separator.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "grp_pair_writer.h"
#include "pair_cut_states.h"
#include "grp_report.h"
#include "platform_layer.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using grp::platform::StringOf;

using testing_support::kNewGrp;
using testing_support::kNewPal;
using testing_support::kOldGrp;
using testing_support::kOldPal;
using testing_support::PairCut;
using testing_support::PairRecord;

// A folder of the test's own, under a name of Japanese letters and a space.
class Folder {
 public:
  Folder() : path_(temp_.path() / L"\u65e5\u672c \u8a9e") { fs::create_directory(path_); }
  const fs::path& path() const { return path_; }
  fs::path operator/(const wchar_t* name) const { return path_ / name; }
  std::string File(const wchar_t* name) const { return StringOf(path_ / name); }
  std::string Utf8() const { return StringOf(path_); }

 private:
  testing_support::TempDir temp_;
  fs::path path_;
};

void WriteAll(const fs::path& path, const Bytes& bytes) {
  std::FILE* f = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

Bytes ReadAll(const fs::path& path) {
  Bytes out;
  std::FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return out;
  std::uint8_t buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}

std::set<std::wstring> Names(const fs::path& dir) {
  std::set<std::wstring> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().wstring());
  return names;
}

// The last-write time of `path` as `seconds` after the file-time epoch.
void SetTime(const fs::path& path, long long seconds) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const unsigned long long ticks = 116444736000000000ull + seconds * 10000000ull;
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}

// Open as a running zedevgrp holds its files: shared for deletion only.
HANDLE Hold(const fs::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

TEST(PairWriter, TidyingFinishesWhatAKillCut) {
  for (const PairCut& s : testing_support::PairCuts()) {
    SCOPED_TRACE(s.name);
    Folder dir;
    // Names of the pair outside any ANSI code page too.
    const wchar_t* grp_name = L"\u30b7\u30fc\u30f3.GRP";
    const wchar_t* pal_name = L"\u30b7\u30fc\u30f3.PAL";
    WriteAll(dir / grp_name, kOldGrp);
    WriteAll(dir / pal_name, kOldPal);
    ASSERT_TRUE(CreateHardLinkW((dir / L".zedevgrp-backup").c_str(), (dir / pal_name).c_str(),
                                nullptr));
    WriteAll(s.pal_renamed ? dir / pal_name : dir / L".zedevgrp-palnew", kNewPal);
    WriteAll(s.grp_renamed ? dir / grp_name : dir / L".zedevgrp-grpnew", kNewGrp);
    for (const wchar_t* temp : {L".zedevgrp-palnew", L".zedevgrp-grpnew"})
      if (fs::exists(dir / temp)) SetTime(dir / temp, 1000);
    const std::string text =
        PairRecord({StringOf(pal_name), ".zedevgrp-palnew", StringOf(grp_name), ".zedevgrp-grpnew",
                    ".zedevgrp-backup"},
                   s.record_whole);
    WriteAll(dir / L".zedevgrp-pair-Ab12Cd", Bytes(text.begin(), text.end()));
    SetTime(dir / L".zedevgrp-pair-Ab12Cd", 2000);
    if (s.temp_after_record) SetTime(dir / L".zedevgrp-grpnew", 3000);

    const grp::Tidied tidied = grp::TidyDirectory(dir.Utf8());
    EXPECT_EQ(ReadAll(dir / grp_name), s.grp);
    EXPECT_EQ(ReadAll(dir / pal_name), s.pal);
    EXPECT_EQ(Names(dir.path()), (std::set<std::wstring>{grp_name, pal_name}));
    const bool finished = s.grp == kNewGrp && !s.grp_renamed;
    ASSERT_EQ(tidied.finished.size(), finished ? 1u : 0u);
    if (finished) EXPECT_EQ(tidied.finished[0], dir.Utf8() + "\\" + StringOf(grp_name));
  }
}

TEST(PairWriter, TidyingLeavesALiveRunsPairAlone) {
  Folder dir;
  WriteAll(dir / L"P.GRP", kOldGrp);
  WriteAll(dir / L"P.PAL", kNewPal);
  WriteAll(dir / L".zedevgrp-grpnew", kNewGrp);
  const std::string text =
      PairRecord({"P.PAL", ".zedevgrp-palnew", "P.GRP", ".zedevgrp-grpnew", ""});
  WriteAll(dir / L".zedevgrp-pair-Ab12Cd", Bytes(text.begin(), text.end()));
  const HANDLE record = Hold(dir / L".zedevgrp-pair-Ab12Cd");
  const HANDLE temp = Hold(dir / L".zedevgrp-grpnew");
  ASSERT_NE(record, INVALID_HANDLE_VALUE);
  ASSERT_NE(temp, INVALID_HANDLE_VALUE);
  const grp::Tidied tidied = grp::TidyDirectory(dir.Utf8());
  CloseHandle(record);
  CloseHandle(temp);
  EXPECT_TRUE(tidied.finished.empty());
  EXPECT_TRUE(tidied.removed.empty());
  EXPECT_EQ(Names(dir.path()), (std::set<std::wstring>{L".zedevgrp-grpnew",
                                                        L".zedevgrp-pair-Ab12Cd", L"P.GRP",
                                                        L"P.PAL"}));
  // Nobody holds them now: the next tidying takes the run for stopped and
  // finishes its pair.
  const grp::Tidied later = grp::TidyDirectory(dir.Utf8());
  EXPECT_EQ(later.finished.size(), 1u);
  EXPECT_EQ(ReadAll(dir / L"P.GRP"), kNewGrp);
  EXPECT_EQ(Names(dir.path()), (std::set<std::wstring>{L"P.GRP", L"P.PAL"}));
}

TEST(PairWriter, APairReplacesAnOlderOneWhole) {
  Folder dir;
  WriteAll(dir / L"\u30b7.GRP", kOldGrp);
  WriteAll(dir / L"\u30b7.PAL", kOldPal);
  const grp::WriteAnswer w =
      grp::WritePair(dir.File(L"\u30b7.GRP"), dir.File(L"\u30b7.PAL"), kNewGrp, kNewPal);
  EXPECT_EQ(grp::WriteRefusalWords(w), "");
  EXPECT_EQ(ReadAll(dir / L"\u30b7.GRP"), kNewGrp);
  EXPECT_EQ(ReadAll(dir / L"\u30b7.PAL"), kNewPal);
  EXPECT_EQ(Names(dir.path()), (std::set<std::wstring>{L"\u30b7.GRP", L"\u30b7.PAL"}));
}

// The picture's name is taken by a folder: its rename fails after the
// palette's, and the old palette comes back from its second name.
TEST(PairWriter, AFailedSecondRenamePutsTheFirstFileBack) {
  Folder dir;
  fs::create_directory(dir / L"P.GRP");
  WriteAll(dir / L"P.PAL", kOldPal);
  const grp::WriteAnswer w = grp::WritePair(dir.File(L"P.GRP"), dir.File(L"P.PAL"), kNewGrp, kNewPal);
  EXPECT_NE(grp::WriteRefusalWords(w), "");
  EXPECT_NE(w.system_error, 0);
  EXPECT_EQ(ReadAll(dir / L"P.PAL"), kOldPal);
  EXPECT_TRUE(fs::is_directory(dir / L"P.GRP"));
  EXPECT_EQ(Names(dir.path()), (std::set<std::wstring>{L"P.GRP", L"P.PAL"}));
}

DWORD Attributes(const std::string& utf8) {
  return GetFileAttributesW(grp::platform::SystemPath(utf8).c_str());
}

// In a folder as given, in its \\?\ form and in one past MAX_PATH: the
// temporaries are hidden while they are being written and the outputs they
// become are not, and every path is spelled with one separator. (Wine
// itself reports names beginning with a dot as hidden unless its
// ShowDotFiles setting is on; with it on, the attribute seen is ours alone.)
TEST(PairWriter, TemporariesAreHiddenAndOutputsShownInFoldersOfEveryForm) {
  Folder dir;
  std::wstring deep = dir.path().wstring();
  while (deep.size() < 300) {
    deep += L"\\" + std::wstring(120, L'd');
    ASSERT_TRUE(CreateDirectoryW(grp::platform::SystemPath(StringOf(deep)).c_str(), nullptr));
  }
  const std::string folders[] = {dir.Utf8(), "\\\\?\\" + dir.Utf8(), StringOf(deep)};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    grp::platform::NewFile temp = grp::platform::CreateHeldFile(folder, ".zedevgrp-");
    ASSERT_TRUE(temp.stream) << temp.error;
    EXPECT_EQ(temp.path.find('/'), std::string::npos);
    EXPECT_TRUE(Attributes(temp.path) & FILE_ATTRIBUTE_HIDDEN);
    temp.stream.reset();
    const std::string shown = grp::platform::Join(folder, "P.png");
    ASSERT_EQ(grp::platform::Rename(temp.path, shown), 0);
    EXPECT_FALSE(Attributes(shown) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(grp::platform::Remove(shown), 0);

    const grp::WriteAnswer w = grp::WritePair(grp::platform::Join(folder, "Q.GRP"),
                                              grp::platform::Join(folder, "Q.PAL"), kNewGrp,
                                              kNewPal);
    EXPECT_EQ(grp::WriteRefusalWords(w), "");
    for (const char* name : {"Q.GRP", "Q.PAL"}) {
      const DWORD a = Attributes(grp::platform::Join(folder, name));
      ASSERT_NE(a, INVALID_FILE_ATTRIBUTES) << name;
      EXPECT_FALSE(a & FILE_ATTRIBUTE_HIDDEN) << name;
    }
    EXPECT_EQ(grp::platform::Remove(grp::platform::Join(folder, "Q.GRP")), 0);
    EXPECT_EQ(grp::platform::Remove(grp::platform::Join(folder, "Q.PAL")), 0);
  }
}

TEST(OutputName, TakesEitherSeparator) {
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"in\\sub\\pic.grp", "in\\sub\\pic.png"},
      {"dir.d\\NOEXT", "dir.d\\NOEXT.png"},
      {"dir.d/NOEXT", "dir.d/NOEXT.png"},
      {"C:\\pics.d\\.grp", "C:\\pics.d\\.grp.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(grp::OutputName(c.input, ".png"), c.output) << c.input;
}

}  // namespace
