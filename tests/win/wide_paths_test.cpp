// The 64-bit module's own promises: the naturally aligned PictureInfo, the
// wide information texts, and pictures whose paths no ANSI code page can
// spell, decoded through the wide entry points with their palettes found
// beside them by the naming rule on wide characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "grp_codec.h"
#include "plugin_host.h"

namespace {

using acceptance::Bytes;

static_assert(sizeof(PictureInfo) == 32);
static_assert(offsetof(PictureInfo, hInfo) == 24);

host::Plugin& LoadedPlugin() {
  static host::Plugin plugin;
  return plugin;
}

class WidePaths : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin().loaded());
    ASSERT_NE(plugin().GetPluginInfoW, nullptr);
    ASSERT_NE(plugin().IsSupportedW, nullptr);
    ASSERT_NE(plugin().GetPictureInfoW, nullptr);
    ASSERT_NE(plugin().GetPictureW, nullptr);
    ASSERT_NE(plugin().GetPreviewW, nullptr);
  }

  static host::Plugin& plugin() { return LoadedPlugin(); }

  std::wstring Full(const std::wstring& relative) const {
    return dir_.path().wstring() + L"\\" + relative;
  }

  // Writes `bytes` to the file at `relative` below the scratch directory,
  // creating the directories on the way; returns the full path.
  std::wstring Write(const std::wstring& relative, const Bytes& bytes) const {
    const std::wstring full = Full(relative);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::FILE* f = _wfopen(full.c_str(), L"wb");
    EXPECT_NE(f, nullptr) << "cannot create the test file";
    if (f) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return full;
  }

  acceptance::ScratchDir dir_;
};

// The colour table the plug-in must build from acceptance::PaletteFile().
Bytes ExpectedColourTable() {
  const Bytes palette = acceptance::PaletteFile();
  const auto table = grp::PaletteFromBytes(palette);
  Bytes out(sizeof(grp::PaletteTable));
  if (table) std::memcpy(out.data(), table->data(), out.size());
  return out;
}

// Asks every wide entry point about the picture at `picture` and checks that
// it decodes to the example's pixels with the palette's colours.
void ExpectDecodes(host::Plugin& plugin, const std::wstring& picture) {
  host::Monitor monitor(plugin);
  EXPECT_EQ(plugin.IsSupportedW(picture.c_str(), 0), 1);

  alignas(8) unsigned char record[sizeof(PictureInfo)];
  std::memset(record, 0xA5, sizeof record);
  auto* info_record = reinterpret_cast<PictureInfo*>(record);
  ASSERT_EQ(plugin.GetPictureInfoW(picture.c_str(), 0, 0, info_record), StatusOk);
  EXPECT_EQ(info_record->width, 5);
  EXPECT_EQ(info_record->height, 4);

  HLOCAL info = nullptr, bits = nullptr;
  ASSERT_EQ(plugin.GetPictureW(picture.c_str(), 0, 0, &info, &bits, nullptr, 0), StatusOk);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(bits, nullptr);
  const Bytes info_bytes = acceptance::BlockBytes(info);
  ASSERT_EQ(info_bytes.size(), 1068u);
  EXPECT_EQ(Bytes(info_bytes.begin() + 40, info_bytes.begin() + 1064), ExpectedColourTable());
  EXPECT_EQ(acceptance::BlockBytes(bits), acceptance::kDecodeExampleBlock);
  EXPECT_EQ(monitor.locked_blocks(), 0);
  monitor.HostFree(info);
  monitor.HostFree(bits);
  EXPECT_EQ(monitor.live_blocks(), 0);
  EXPECT_EQ(monitor.open_streams(), 0);
}

struct PathCase {
  const char* name;
  const wchar_t* picture;  // below the scratch directory
  const wchar_t* palette;  // the one palette name written beside it
};

TEST_F(WidePaths, DecodesPicturesOutsideEveryAnsiCodePage) {
  const PathCase cases[] = {
      {"Greek, first form", L"ζωγραφιές\\εικόνα.GRP", L"ζωγραφιές\\εικόνα.PAL"},
      {"emoji, lower-case extension", L"😀🎨\\σκηνή😀.grp", L"😀🎨\\σκηνή😀.PAL"},
      {"Greek, second form", L"Ελληνικά\\σκηνή01.GRP", L"Ελληνικά\\σκηνή01A.PAL"},
      // Characters are UTF-16 code units, as bytes are on the byte side: the
      // last three of "R" and an emoji's two halves are replaced together.
      {"emoji among the last three", L"ω\\εικόνα.GR😀", L"ω\\εικόνα.GPAL"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring picture = Write(c.picture, acceptance::kDecodeExample);
    const std::wstring palette = Write(c.palette, acceptance::PaletteFile());
    ExpectDecodes(plugin(), picture);

    // The palette arrived at _wfopen as written, not through a code page.
    host::Monitor monitor(plugin());
    HLOCAL info = nullptr, bits = nullptr;
    ASSERT_EQ(plugin().GetPictureW(picture.c_str(), 0, 0, &info, &bits, nullptr, 0), StatusOk);
    monitor.HostFree(info);
    monitor.HostFree(bits);
    const auto opened = monitor.opened_wide_paths();
    EXPECT_NE(std::find(opened.begin(), opened.end(), palette), opened.end());
    EXPECT_TRUE(monitor.opened_paths().size() == opened.size()) << "a byte-path fopen was used";
  }
}

TEST_F(WidePaths, RefusesPalNamesWithoutOpeningAnything) {
  for (const wchar_t* name : {L"εικόνα.pal", L"Ω.PAL", L"😀.Pal", L"σκηνήpAl"}) {
    SCOPED_TRACE(testing::Message() << "name " << std::wstring(name).size() << " units");
    // Well-formed, and file names ignore case, so the picture itself answers
    // to its first-form palette name: only the name test refuses.
    const std::wstring picture = Write(name, acceptance::kDecodeExample);
    host::Monitor monitor(plugin());
    EXPECT_EQ(plugin().IsSupportedW(picture.c_str(), 0), 0);
    EXPECT_TRUE(monitor.opened_wide_paths().empty());
  }
}

// A file name of Greek letters padded so that the whole path is exactly
// `length` wide characters and ends in `ending`; each directory level stays
// short enough for any file system, in bytes too.
std::wstring PathOfLength(const std::wstring& base, std::size_t length, const std::wstring& ending) {
  std::wstring path = base;
  while (length - path.size() > 120) path += L"\\" + std::wstring(80, L'λ');
  path += L"\\";
  path += std::wstring(length - path.size() - ending.size(), L'μ') + ending;
  return path;
}

TEST_F(WidePaths, PaletteNamesHoldMaxPathWideCharacters) {
  // Each of these paths, in UTF-8 or in any double-byte code page, is far
  // longer than MAX_PATH bytes; only counting wide characters fits them.
  const std::wstring base = dir_.path().wstring();
  ASSERT_LT(base.size(), 120u);
  struct LengthCase {
    const char* name;
    std::size_t length;      // of the picture's path
    const wchar_t* ending;   // of the picture's path
    int form;                // of the one palette written
    int expected;
  };
  const LengthCase cases[] = {
      {"first form, 259 + terminator", 259, L".GRP", 0, StatusOk},
      {"second form, 258 + 1 + terminator", 258, L"1.GRP", 1, StatusOk},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring picture = PathOfLength(base, c.length, c.ending);
    ASSERT_EQ(picture.size(), c.length);
    const std::wstring relative = picture.substr(base.size() + 1);
    Write(relative, acceptance::kDecodeExample);
    wchar_t palette[grp::kMaxPath];
    ASSERT_TRUE(grp::BuildPaletteName(picture.c_str(), picture.size(), c.form, palette));
    Write(std::wstring(palette).substr(base.size() + 1), acceptance::PaletteFile());
    ExpectDecodes(plugin(), picture);
  }

  // One character more and the second form, 261 with its terminator, is not
  // even tried.
  const std::wstring picture = PathOfLength(base, 259, L"1.GRP");
  Write(picture.substr(base.size() + 1), acceptance::kDecodeExample);
  host::Monitor monitor(plugin());
  HLOCAL info = reinterpret_cast<HLOCAL>(0x1234), bits = reinterpret_cast<HLOCAL>(0x5678);
  EXPECT_EQ(plugin().GetPictureW(picture.c_str(), 0, 0, &info, &bits, nullptr, 0),
            StatusFileReadError);
  EXPECT_EQ(info, reinterpret_cast<HLOCAL>(0x1234));
  EXPECT_EQ(bits, reinterpret_cast<HLOCAL>(0x5678));
  for (const std::wstring& opened : monitor.opened_wide_paths())
    EXPECT_LT(opened.size(), grp::kMaxPath) << "a name longer than MAX_PATH was opened";
}

TEST_F(WidePaths, PictureInfoRecordIsNaturallyAligned) {
  // Both entry points fill the 32-byte record at its natural offsets and
  // write nothing past it.
  const std::wstring wide = Write(L"info.GRP", acceptance::kInfoExample);
  const std::string narrow = std::filesystem::path(wide).string();
  struct Call {
    const char* name;
    int (*run)(host::Plugin&, const std::wstring&, const std::string&, PictureInfo*);
  };
  const Call calls[] = {
      {"GetPictureInfo",
       [](host::Plugin& p, const std::wstring&, const std::string& path, PictureInfo* r) {
         return p.GetPictureInfo(path.c_str(), 0, 0, r);
       }},
      {"GetPictureInfoW",
       [](host::Plugin& p, const std::wstring& path, const std::string&, PictureInfo* r) {
         return p.GetPictureInfoW(path.c_str(), 0, 0, r);
       }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    alignas(8) unsigned char record[40];
    std::memset(record, 0xA5, sizeof record);
    ASSERT_EQ(call.run(plugin(), wide, narrow, reinterpret_cast<PictureInfo*>(record)), StatusOk);
    const auto field = [&](std::size_t offset, std::size_t size) {
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < size; ++i) v |= std::uint64_t{record[offset + i]} << (8 * i);
      return v;
    };
    EXPECT_EQ(field(0, 4), 0u);   // left
    EXPECT_EQ(field(4, 4), 0u);   // top
    EXPECT_EQ(field(8, 4), 5u);   // width
    EXPECT_EQ(field(12, 4), 3u);  // height
    EXPECT_EQ(field(16, 2), 0u);  // x_density
    EXPECT_EQ(field(20, 2), 8u);  // colorDepth
    EXPECT_EQ(field(24, 8), 0u);  // hInfo, all eight bytes
    for (std::size_t i = 32; i < sizeof record; ++i) EXPECT_EQ(record[i], 0xA5) << "byte " << i;
  }
}

TEST_F(WidePaths, PluginInfoCountsWideCharacters) {
  constexpr wchar_t kSentinel = 0x5A5A;
  const std::wstring description = L"ZEDEV GRP + PAL picture import filter v2.0";
  struct InfoCase {
    int infono;
    int buflen;  // in wide characters
    int expected_result;
    std::wstring expected_prefix;
    int zero_fill_to;  // characters [prefix, zero_fill_to) are 0; the rest keep the sentinel
  };
  const InfoCase cases[] = {
      {0, 5, 4, L"00IN", 5},
      {0, 4, 4, L"00IN", 4},
      {1, 256, 42, description, 256},
      {1, 42, 42, description, 42},
      {1, 21, 21, description.substr(0, 21), 21},
      {2, 64, 5, L"*.GRP", 64},
      {3, 3, 3, L"ZED", 3},
      {3, 10, 9, L"ZEDEV GRP", 10},
      {4, 256, 0, L"", 1},
      {-1, 256, 0, L"", 1},
      {2, 0, 0, L"", 0},
      {2, -5, 0, L"", 0},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "infono " << c.infono << " buflen " << c.buflen);
    wchar_t buf[300];
    std::fill(std::begin(buf), std::end(buf), kSentinel);
    EXPECT_EQ(plugin().GetPluginInfoW(c.infono, buf, c.buflen), c.expected_result);
    const int prefix = static_cast<int>(c.expected_prefix.size());
    EXPECT_EQ(std::wstring(buf, c.expected_prefix.size()), c.expected_prefix);
    for (int i = prefix; i < c.zero_fill_to; ++i) ASSERT_EQ(buf[i], L'\0') << "character " << i;
    for (int i = std::max(prefix, c.zero_fill_to); i < 300; ++i)
      ASSERT_EQ(buf[i], kSentinel) << "character " << i;
  }
  for (const int infono : {0, 1, 4})
    EXPECT_EQ(plugin().GetPluginInfoW(infono, nullptr, 256), 0) << infono;
}

TEST_F(WidePaths, PreviewIsNotImplemented) {
  host::Monitor monitor(plugin());
  HLOCAL info = reinterpret_cast<HLOCAL>(0x1234), bits = reinterpret_cast<HLOCAL>(0x5678);
  EXPECT_EQ(plugin().GetPreviewW(nullptr, 0, 0, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(plugin().GetPreviewW(L"εικόνα.GRP", 5, 1, &info, &bits, nullptr, 7), -1);
  EXPECT_EQ(info, reinterpret_cast<HLOCAL>(0x1234));
  EXPECT_EQ(bits, reinterpret_cast<HLOCAL>(0x5678));
  EXPECT_TRUE(monitor.message_boxes().empty());
}

}  // namespace
