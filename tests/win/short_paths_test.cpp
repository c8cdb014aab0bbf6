// Pictures with long names reached through the 8.3 short paths some hosts
// pass: the palette is the one beside the picture's long name, even where a
// file answers to the picture's short name with its extension swapped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "fixtures.h"
#include "grp_codec.h"
#include "plugin_host.h"

namespace {

using acceptance::Bytes;

host::Plugin& LoadedPlugin() {
  static host::Plugin plugin;
  return plugin;
}

bool WriteWide(const std::wstring& path, const Bytes& bytes) {
  std::FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  return std::fclose(f) == 0;
}

std::string Narrow(const std::wstring& wide) {
  char out[MAX_PATH];
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, out, MAX_PATH, nullptr, nullptr);
  return n > 0 ? out : "";
}

Bytes ColourTableOf(const Bytes& palette) {
  const auto table = grp::PaletteFromBytes(palette);
  Bytes out(sizeof(grp::PaletteTable));
  std::memcpy(out.data(), table->data(), out.size());
  return out;
}

// The colour table GetPicture (or GetPictureW) hands over for `path`, or
// empty when it fails.
template <typename Char, typename Fn>
Bytes TableFrom(Fn get_picture, const Char* path) {
  HLOCAL info = nullptr, bits = nullptr;
  if (get_picture(path, 0, 0, &info, &bits, nullptr, 0) != StatusOk) return {};
  const Bytes info_bytes = acceptance::BlockBytes(info);
  LocalFree(info);
  LocalFree(bits);
  return Bytes(info_bytes.begin() + 40, info_bytes.begin() + 1064);
}

TEST(ShortPaths, FindThePaletteBesideTheLongName) {
  host::Plugin& plugin = LoadedPlugin();
  ASSERT_TRUE(plugin.loaded());
  const acceptance::ScratchDir dir;
  const std::wstring base = std::filesystem::path(dir.path()).wstring() + L"\\";
  struct Case {
    const char* name;
    const wchar_t* stem;
    const wchar_t* palette_suffix;  // "" or "A": the palette form written
  };
  const Case cases[] = {
      {"long name", L"A long picture name", L""},
      {"spaces and dots", L"scene 01 of the.final cut", L""},
      {"second form", L"Another long picture", L"A"},
      {"accents", L"Mixed \u00c9v\u00e9nement title", L""},
      {"no ANSI code page", L"\u65e5\u672c\u8a9e\u306e\u540d\u524d\u306e\u753b\u50cf\u03c9", L""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes palette = acceptance::PaletteFile(256 + index++);
    const std::wstring picture = base + c.stem + L".GRP";
    ASSERT_TRUE(WriteWide(picture, acceptance::kDecodeExample));
    ASSERT_TRUE(WriteWide(base + c.stem + c.palette_suffix + L".PAL", palette));
    wchar_t short_path[MAX_PATH];
    const DWORD n = GetShortPathNameW(picture.c_str(), short_path, MAX_PATH);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
    const std::wstring short_picture = short_path;
    ASSERT_NE(short_picture, picture) << "no short name was made";

    // A decoy with the picture's short name and the extension swapped, in
    // the other colours: what the short name alone would lead to.
    const std::wstring decoy = short_picture.substr(0, short_picture.size() - 3) + L"PAL";
    ASSERT_TRUE(WriteWide(decoy, Bytes(256, 0x42)));

    const std::string ansi = Narrow(short_picture);
    ASSERT_EQ(ansi.find('?'), std::string::npos) << "short names are ASCII";
    EXPECT_EQ(plugin.IsSupported(ansi.c_str(), 0), 1);
    EXPECT_EQ(TableFrom(plugin.GetPicture, ansi.c_str()), ColourTableOf(palette));
    if (plugin.IsSupportedW) {
      EXPECT_EQ(plugin.IsSupportedW(short_picture.c_str(), 0), 1);
      EXPECT_EQ(TableFrom(plugin.GetPictureW, short_picture.c_str()), ColourTableOf(palette));
    }
    DeleteFileW(decoy.c_str());
    // Without the decoy and without the long name's palette, nothing is shown.
    DeleteFileW((base + c.stem + c.palette_suffix + L".PAL").c_str());
    EXPECT_EQ(plugin.IsSupported(ansi.c_str(), 0), 0);
  }
}

// A folder below `base` whose path is `length` characters long, made of
// folders of at most 200 characters.
std::wstring FolderOfLength(std::wstring folder, std::size_t length) {
  for (std::size_t left; (left = length - folder.size()) > 0;) {
    std::size_t name = std::min<std::size_t>(left - 1, 200);
    if (left - 1 - name == 1) --name;  // a last folder of one character at least
    folder += L"\\" + std::wstring(name, L'f');
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return L"";
  }
  return folder;
}

// Long forms of every length a palette name is built for are taken, up to
// 259 characters; a longer one has no palette, and the short name's
// decoy is never shown in its place.
TEST(ShortPaths, LongFormsUpToTheLongestPaletteName) {
  host::Plugin& plugin = LoadedPlugin();
  const acceptance::ScratchDir dir;
  const std::wstring base = std::filesystem::path(dir.path()).wstring();
  const std::wstring stem = L"A long picture name";
  const std::size_t lengths[] = {256, 257, 258, 259, 260, 261, 300};
  int index = 0;
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(testing::Message() << "long form of " << length << " characters");
    const std::wstring folder = FolderOfLength(base, length - stem.size() - 5);
    ASSERT_FALSE(folder.empty());
    const std::wstring picture = folder + L"\\" + stem + L".GRP";
    ASSERT_EQ(picture.size(), length);
    const Bytes palette = acceptance::PaletteFile(300 + index++);
    ASSERT_TRUE(WriteWide(picture, acceptance::kDecodeExample));
    ASSERT_TRUE(WriteWide(folder + L"\\" + stem + L".PAL", palette));
    std::wstring short_picture(32768, L'\0');
    const DWORD n = GetShortPathNameW(picture.c_str(), short_picture.data(), 32768);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, static_cast<DWORD>(MAX_PATH) - 1) << "the short path is for the plug-in";
    short_picture.resize(n);
    const std::wstring decoy = short_picture.substr(0, n - 3) + L"PAL";
    ASSERT_TRUE(WriteWide(decoy, Bytes(256, 0x42)));

    // Where the system itself does not give this long form back (Wine 10
    // hands a short path with a 300-character long form back unchanged),
    // the plug-in cannot find it either: the case says so and is passed.
    std::wstring probe(32768, L'\0');
    const DWORD m = GetLongPathNameW(short_picture.c_str(), probe.data(), 32768);
    probe.resize(m < 32768 ? m : 0);
    if (probe != picture) {
      std::printf("long form of %zu characters: not given back by this system; case passed\n",
                  length);
      DeleteFileW(decoy.c_str());
      continue;
    }
    const std::string ansi = Narrow(short_picture);
    const bool fits = length < grp::kMaxPath;
    EXPECT_EQ(plugin.IsSupported(ansi.c_str(), 0), fits ? 1 : 0);
    EXPECT_EQ(TableFrom(plugin.GetPicture, ansi.c_str()), fits ? ColourTableOf(palette) : Bytes{});
    if (plugin.IsSupportedW) {
      EXPECT_EQ(plugin.IsSupportedW(short_picture.c_str(), 0), fits ? 1 : 0);
      EXPECT_EQ(TableFrom(plugin.GetPictureW, short_picture.c_str()),
                fits ? ColourTableOf(palette) : Bytes{});
    }
  }
}

// A byte path is read in the ANSI code page: an accented long folder before
// a short file name leads to the long name's palette, not the decoy.
TEST(ShortPaths, BytePathsAreReadInTheAnsiCodePage) {
  host::Plugin& plugin = LoadedPlugin();
  const acceptance::ScratchDir dir;
  // A name the code page holds in bytes other than UTF-8's: Japanese under
  // 932 (LANG=ja_JP.UTF-8 under Wine), accented letters under 1252.
  const std::wstring name =
      GetACP() == 932 ? L"\u65e5\u672c\u8a9e\u306e\u9577\u3044\u30d5\u30a9\u30eb\u30c0"
                      : L"Caf\u00e9 cr\u00e8me \u00e0 la carte";
  const std::wstring folder = std::filesystem::path(dir.path()).wstring() + L"\\" + name;
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring picture = folder + L"\\A long picture name.GRP";
  ASSERT_TRUE(WriteWide(picture, acceptance::kDecodeExample));
  ASSERT_TRUE(WriteWide(folder + L"\\A long picture name.PAL", acceptance::PaletteFile(300)));
  wchar_t short_path[MAX_PATH];
  const DWORD n = GetShortPathNameW(picture.c_str(), short_path, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  const std::wstring whole_short = short_path;
  const std::wstring short_file = whole_short.substr(whole_short.rfind(L'\\') + 1);
  ASSERT_NE(short_file.find(L'~'), std::wstring::npos) << "Wine made no short name";
  const std::wstring given = folder + L"\\" + short_file;
  ASSERT_TRUE(WriteWide(given.substr(0, given.size() - 3) + L"PAL", Bytes(256, 0x42)));
  const std::string ansi = Narrow(given);
  ASSERT_FALSE(ansi.empty());
  ASSERT_EQ(ansi.find('?'), std::string::npos) << "the folder's name is in the ANSI code page";
  char utf8[MAX_PATH * 3];
  ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, given.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr), 0);
  ASSERT_NE(ansi, utf8) << "the code page is not UTF-8";
  EXPECT_EQ(plugin.IsSupported(ansi.c_str(), 0), 1);
  EXPECT_EQ(TableFrom(plugin.GetPicture, ansi.c_str()), ColourTableOf(acceptance::PaletteFile(300)));
}

// Where there is no long form, the path is used as given: a name that does
// not exist yet, and paths of plain 8.3 names.
TEST(ShortPaths, PathsWithoutALongFormBehaveAsBefore) {
  host::Plugin& plugin = LoadedPlugin();
  const acceptance::ScratchDir dir;
  const std::string picture = dir.Write("PLAIN.GRP", acceptance::kDecodeExample);
  dir.Write("PLAIN.PAL", acceptance::PaletteFile());
  EXPECT_EQ(plugin.IsSupported(picture.c_str(), 0), 1);
  EXPECT_EQ(TableFrom(plugin.GetPicture, picture.c_str()), ColourTableOf(acceptance::PaletteFile()));
  const std::string missing = dir.File("MISSING.GRP");
  EXPECT_EQ(plugin.IsSupported(missing.c_str(), 0), 0);
  HLOCAL info = nullptr, bits = nullptr;
  EXPECT_EQ(plugin.GetPicture(missing.c_str(), 0, 0, &info, &bits, nullptr, 0), StatusFileReadError);
}

}  // namespace
