// The companion palette: colour expansion, the naming rule, loading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "grp_codec.h"
#include "test_support.h"

namespace {

using testing_support::Bytes;
using testing_support::TempDir;

// Each word holds three 5-bit channels: green in bits 15 to 11, red in bits 10 to 6 and blue in
// bits 5 to 1. Worked through, 0x1234 gives green 2, red 8 and blue 26, which widen to 16, 66 and
// 214.
TEST(ExpandPaletteWord, WorkedWords) {
  struct Case {
    std::uint8_t hi, lo;
    grp::RgbQuad expected;  // blue, green, red, reserved
  };
  // 0x0001 sets only the unused bit and stays black. 0x003E, 0x07C0 and 0xF800 each fill one
  // channel, so a swapped pair of channels shows at once. 0x8420 puts 16 in all three, which
  // widens to 132.
  const Case cases[] = {
      {0x00, 0x00, {0, 0, 0, 0}},       {0x00, 0x01, {0, 0, 0, 0}},
      {0x00, 0x02, {8, 0, 0, 0}},       {0x00, 0x3E, {255, 0, 0, 0}},
      {0x07, 0xC0, {0, 0, 255, 0}},     {0xF8, 0x00, {0, 255, 0, 0}},
      {0x08, 0x42, {8, 8, 8, 0}},       {0x84, 0x20, {132, 132, 132, 0}},
      {0x12, 0x34, {214, 16, 66, 0}},   {0xFF, 0xFE, {255, 255, 255, 0}},
      {0xFF, 0xFF, {255, 255, 255, 0}},
  };
  for (const Case& c : cases) {
    // The casts to int make the bytes print as hex numbers; a std::uint8_t would be streamed as a
    // character.
    SCOPED_TRACE(testing::Message() << std::hex << int(c.hi) << " " << int(c.lo));
    EXPECT_EQ(grp::ExpandPaletteWord(static_cast<std::uint16_t>(c.hi << 8 | c.lo)), c.expected);
  }
}

// Widening is v << 3 | v >> 2: the top bits are repeated in the low ones, so 4 gives 32 + 1 = 33
// and 31 gives 248 + 7 = 255.
TEST(ExpandPaletteWord, ReplicatesBitsOnEveryChannel) {
  // Each 5-bit value and the byte it widens to, by bit replication. It
  // differs from v * 8 (31 -> 248) and from rounding v * 255 / 31
  // (3 -> 25); every channel must use it.
  constexpr std::uint8_t kWidened[32] = {0,   8,   16,  24,  33,  41,  49,  57,
                                         66,  74,  82,  90,  99,  107, 115, 123,
                                         132, 140, 148, 156, 165, 173, 181, 189,
                                         198, 206, 214, 222, 231, 239, 247, 255};
  for (unsigned v = 0; v < 32; ++v) {
    const std::uint8_t want = kWidened[v];
    // The shifts 1, 6 and 11 put v in one channel and leave the others zero. The comparison covers
    // the whole quad, so a bit that leaks into a neighbouring channel fails too.
    const auto blue = grp::ExpandPaletteWord(static_cast<std::uint16_t>(v << 1));
    const auto red = grp::ExpandPaletteWord(static_cast<std::uint16_t>(v << 6));
    const auto green = grp::ExpandPaletteWord(static_cast<std::uint16_t>(v << 11));
    EXPECT_EQ(blue, (grp::RgbQuad{want, 0, 0, 0})) << v;
    EXPECT_EQ(red, (grp::RgbQuad{0, 0, want, 0})) << v;
    EXPECT_EQ(green, (grp::RgbQuad{0, want, 0, 0})) << v;
  }
  // Bit 0 is unused: it changes nothing.
  EXPECT_EQ(grp::ExpandPaletteWord(0xFFFF), grp::ExpandPaletteWord(0xFFFE));
}

// The bytes start 11, 48, 85. Since 37 is odd, 256 bytes in a row are all different, so a swapped,
// shifted or skipped byte changes the words read. After 256 bytes the sequence repeats.
Bytes PaletteBytes(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return bytes;
}

TEST(PaletteFromBytes, TakesTheFirst128WordsAndBlacksOutTheRest) {
  // 300 bytes leave 44 beyond the palette. Read as a word, the first two of them would be 0x0B30,
  // which is not black, so the check of entries 128 and up would notice if they were used.
  const Bytes bytes = PaletteBytes(300);
  const auto table = grp::PaletteFromBytes(bytes);
  ASSERT_TRUE(table);
  // Entry i comes from bytes 2i and 2i + 1, high byte first. The last one, 127, takes bytes 254
  // and 255, which is why 256 bytes are the least that will do.
  for (int i = 0; i < 128; ++i)
    EXPECT_EQ((*table)[i], grp::ExpandPaletteWord(static_cast<std::uint16_t>(
                               bytes[2 * i] << 8 | bytes[2 * i + 1])))
        << i;
  for (int i = 128; i < 256; ++i) EXPECT_EQ((*table)[i], (grp::RgbQuad{0, 0, 0, 0})) << i;

  // The surplus bytes must not matter: the first 256 alone give the same table. With 255, entry
  // 127 would lack its low byte, and the whole palette is refused rather than filled in part.
  EXPECT_EQ(grp::PaletteFromBytes(std::span(bytes).first(256)), table);
  EXPECT_FALSE(grp::PaletteFromBytes(std::span(bytes).first(255)));
  EXPECT_FALSE(grp::PaletteFromBytes({}));
}

// The first form replaces the last three bytes of the path with PAL and keeps the length. The
// second replaces the last four with A.PAL and is one byte longer. Neither looks for a dot or
// checks the extension, so "abcd" becomes "aPAL" and "A.PAL", and a path shorter than three or
// four bytes has no such form.
TEST(BuildPaletteName, FormsAndLengthLimits) {
  struct Case {
    std::string path;
    const char* first;   // nullptr: the form cannot be built
    const char* second;
  };
  const Case cases[] = {
      {"D:\\pics\\SCENE01.GRP", "D:\\pics\\SCENE01.PAL", "D:\\pics\\SCENE01A.PAL"},
      {"scene01.grp", "scene01.PAL", "scene01A.PAL"},
      {"X.GRP", "X.PAL", "XA.PAL"},
      {"photo.bmp", "photo.PAL", "photoA.PAL"},
      {"abcd", "aPAL", "A.PAL"},
      {"abc", "PAL", nullptr},
      {"ab", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char name[grp::kMaxPath];
    const bool first = grp::BuildPaletteName(c.path.c_str(), c.path.size(), 0, name);
    ASSERT_EQ(first, c.first != nullptr);
    // The buffer is compared only after a successful build; nothing is expected of its contents
    // after a refusal.
    if (first) EXPECT_STREQ(name, c.first);
    const bool second = grp::BuildPaletteName(c.path.c_str(), c.path.size(), 1, name);
    ASSERT_EQ(second, c.second != nullptr);
    if (second) EXPECT_STREQ(name, c.second);
  }

  // Long paths: the first form exists up to 259 bytes, the second up to 258.
  const std::pair<std::size_t, std::pair<bool, bool>> lengths[] = {
      {257, {true, true}}, {258, {true, true}}, {259, {true, false}}, {260, {false, false}}};
  // Both limits come to 260 bytes with the closing zero: 259 + 1 for the first form, 258 + 1 + 1
  // for the second.
  for (const auto& [length, forms] : lengths) {
    SCOPED_TRACE(length);
    const std::string path(length, 'x');
    char name[grp::kMaxPath];
    EXPECT_EQ(grp::BuildPaletteName(path.c_str(), length, 0, name), forms.first);
    if (forms.first) EXPECT_EQ(std::string(name).size(), length);
    EXPECT_EQ(grp::BuildPaletteName(path.c_str(), length, 1, name), forms.second);
    if (forms.second) EXPECT_EQ(std::string(name).size(), length + 1);
  }
}

// The long-form rule over a stand-in for the system's lookup, which answers
// as GetLongPathNameW does: a long form that fits the buffer (terminator
// included) is taken, one that does not is TooLong, and a path without '~'
// is never looked up.
TEST(LongFormWith, TakesEveryLongFormTheBufferHolds) {
  struct Case {
    const char* name;
    const wchar_t* path;
    std::wstring long_form;  // what the lookup finds; empty: it fails
    std::size_t capacity;
    grp::LongForm want;
  };
  const std::wstring of_259 = L"C:\\" + std::wstring(252, L'n') + L".GRP";
  const std::wstring of_260 = of_259 + L"x";
  ASSERT_EQ(of_259.size(), 259u);
  const Case cases[] = {
      {"no tilde", L"C:\\PLAIN.GRP", L"C:\\never looked up.GRP", 260, grp::LongForm::AsGiven},
      {"lookup fails", L"C:\\MISSI~1.GRP", L"", 260, grp::LongForm::AsGiven},
      {"same form", L"C:\\A~B.GRP", L"C:\\A~B.GRP", 260, grp::LongForm::AsGiven},
      {"long form", L"C:\\ALONGP~1.GRP", L"C:\\A long picture.GRP", 260, grp::LongForm::Found},
      {"259 characters", L"C:\\NNNNNN~1.GRP", of_259, 260, grp::LongForm::Found},
      {"260 characters", L"C:\\NNNNNN~1.GRP", of_260, 260, grp::LongForm::TooLong},
      {"260 in a larger buffer", L"C:\\NNNNNN~1.GRP", of_260, 32768, grp::LongForm::Found},
      {"no room at all", L"C:\\ALONGP~1.GRP", L"C:\\A long picture.GRP", 0, grp::LongForm::AsGiven},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<wchar_t> out(c.capacity + 1, L'?');
    int calls = 0;
    const auto lookup = [&](const wchar_t* path, wchar_t* into, std::size_t room) -> std::size_t {
      ++calls;
      EXPECT_STREQ(path, c.path);
      if (c.long_form.empty()) return 0;
      if (c.long_form.size() + 1 > room) return c.long_form.size() + 1;
      std::wcscpy(into, c.long_form.c_str());
      return c.long_form.size();
    };
    EXPECT_EQ(grp::LongFormWith(c.path, out.data(), c.capacity, lookup), c.want);
    if (c.want == grp::LongForm::Found) EXPECT_EQ(std::wstring(out.data()), c.long_form);
    if (std::wcschr(c.path, L'~') == nullptr) EXPECT_EQ(calls, 0);
  }
}

// The `\\?\` rule over a stand-in for GetFullPathNameW that makes a path
// absolute below C:\work (or keeps one that already is): paths from 248
// characters on get the prefix (UNC ones as \\?\UNC\), shorter ones and
// those already in the form stand as given, and so does a full path that
// fails or does not fit.
TEST(ExtendedFormWith, PrefixesPathsFromTheShortestSystemLimitOn) {
  struct Case {
    const char* name;
    std::wstring path;
    bool fails;  // the stand-in fails
    std::size_t capacity;
    std::wstring want;  // empty: as given
  };
  const std::wstring of_247 = L"C:\\" + std::wstring(244, L'n');
  const std::wstring of_248 = of_247 + L"n";
  const std::wstring relative = std::wstring(250, L'r');
  const std::wstring unc = L"\\\\server\\share\\" + std::wstring(240, L'u');
  ASSERT_EQ(of_247.size(), 247u);
  const Case cases[] = {
      {"247 characters", of_247, false, 32768, L""},
      {"248 characters", of_248, false, 32768, L"\\\\?\\" + of_248},
      {"relative, made absolute", relative, false, 32768, L"\\\\?\\C:\\work\\" + relative},
      {"UNC", unc, false, 32768, L"\\\\?\\UNC" + unc.substr(1)},
      {"already extended", L"\\\\?\\" + of_248, false, 32768, L""},
      {"full path fails", of_248, true, 32768, L""},
      {"exactly fits", of_248, false, 8 + 248 + 1, L"\\\\?\\" + of_248},
      {"one short", of_248, false, 8 + 248, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto full = [&](const wchar_t* path, wchar_t* into, std::size_t room) -> std::size_t {
      if (c.fails) return 0;
      const bool absolute = path[1] == L':' || path[0] == L'\\';
      const std::wstring made = absolute ? path : L"C:\\work\\" + std::wstring(path);
      if (made.size() + 1 > room) return made.size() + 1;
      std::wcscpy(into, made.c_str());
      return made.size();
    };
    std::vector<wchar_t> out(c.capacity, L'?');
    const std::size_t n =
        grp::ExtendedFormWith(c.path.c_str(), c.path.size(), out.data(), c.capacity, full);
    EXPECT_EQ(n, c.want.size());
    EXPECT_EQ(grp::WantsExtendedForm(c.path.c_str(), c.path.size()), c.path.size() >= 248 &&
                                                                          c.path[2] != L'?');
    if (!c.want.empty()) EXPECT_EQ(std::wstring(out.data()), c.want);
  }
}

// The writer's rule, in bytes and in wide characters: the palette beside a
// picture it writes, or why that picture name cannot be written.
TEST(BuildOutputPaletteName, NamesOrRefusesInEitherCharacterType) {
  using R = grp::PictureNameRefusal;
  struct Case {
    std::string path;
    R expected;
    const char* palette;  // when None
  };
  const std::string longest(grp::kMaxPath - 5, 'x');  // with ".GRP": 259 bytes
  const Case cases[] = {
      {"SCENE.GRP", R::None, "SCENE.PAL"},
      {"out/scene01.grp", R::None, "out/scene01.PAL"},
      {"X.GRP", R::None, "X.PAL"},
      {"a.b.GRP", R::None, "a.b.PAL"},
      {"picture.pal", R::EndsInPal, nullptr},
      {"PICTURE.PAL", R::EndsInPal, nullptr},
      {"dir.GRP/pal", R::EndsInPal, nullptr},
      {"noext", R::NoExtension, nullptr},
      {".GRP", R::NoExtension, nullptr},
      {"dir/.GRP", R::NoExtension, nullptr},
      {"scene.GR", R::NoExtension, nullptr},
      {"scene.G.P", R::NoExtension, nullptr},
      {"dir.GRP/x", R::NoExtension, nullptr},
      {"", R::NoExtension, nullptr},
      {longest + ".GRP", R::None, nullptr},
      {longest + "x.GRP", R::NoPaletteName, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char name[grp::kMaxPath];
    const R got = grp::BuildOutputPaletteName(c.path.c_str(), c.path.size(), name);
    ASSERT_EQ(got, c.expected);
    if (got == R::None) {
      EXPECT_EQ(std::string(name), c.path.substr(0, c.path.size() - 3) + "PAL");
      if (c.palette) EXPECT_STREQ(name, c.palette);
    }
    const std::wstring wide(c.path.begin(), c.path.end());
    wchar_t wide_name[grp::kMaxPath];
    EXPECT_EQ(grp::BuildOutputPaletteName(wide.c_str(), wide.size(), wide_name), c.expected);
    if (got == R::None) EXPECT_EQ(std::wstring(wide_name), std::wstring(name, name + std::strlen(name)));
  }
}

class PaletteFiles : public testing::Test {
 protected:
  // Must stay declared before picture_, whose initialiser calls dir_.File; members are initialised
  // in order of declaration.
  TempDir dir_;
  std::string picture_ = dir_.File("scene01.grp");
};

TEST_F(PaletteFiles, WhichFormIsFound) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::size_t>> files;  // name, size
    // The sizes differ between the two forms, so the size of the opened stream tells which file
    // was picked.
    std::size_t expected_size;                                // 0: none found
  };
  const Case cases[] = {
      {"first form", {{"scene01.PAL", 256}}, 256},
      {"second form", {{"scene01A.PAL", 300}}, 300},
      {"first preferred", {{"scene01.PAL", 256}, {"scene01A.PAL", 300}}, 256},
      {"case kept: lower-case pal is not found", {{"scene01.pal", 256}, {"scene01a.pal", 256}}, 0},
      {"none", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case, so that a palette written for one case cannot be found by
    // the next.
    TempDir dir;
    for (const auto& [name, size] : c.files) dir.Write(name, PaletteBytes(size));
    const std::string picture = dir.File("scene01.grp");
    const grp::FilePtr stream = testing_support::OpenCompanionPalette(picture.c_str());
    ASSERT_EQ(stream != nullptr, c.expected_size != 0);
    if (stream) {
      // Seeking to the end makes ftell report the file's size.
      std::fseek(stream.get(), 0, SEEK_END);
      EXPECT_EQ(static_cast<std::size_t>(std::ftell(stream.get())), c.expected_size);
    }
  }
}

TEST_F(PaletteFiles, LoadNeedsTwoHundredFiftySixBytes) {
  const std::pair<std::size_t, bool> sizes[] = {{0, false}, {1, false}, {255, false},
                                                {256, true}, {300, true}};
  for (const auto& [size, loads] : sizes) {
    SCOPED_TRACE(size);
    const Bytes bytes = PaletteBytes(size);
    dir_.Write("scene01.PAL", bytes);
    // Counted after the palette is written and before the load, so the comparison below sees only
    // what the load leaves open.
    const long before = testing_support::OpenDescriptors();
    grp::PaletteTable table{};
    ASSERT_EQ(testing_support::LoadPaletteTable(picture_.c_str(), table), loads);
    EXPECT_EQ(testing_support::OpenDescriptors(), before);  // closed on every path
    // PaletteFromBytes gives nothing for fewer than 256 bytes, so it may be dereferenced only
    // where the load was expected to succeed.
    if (loads) EXPECT_EQ(table, *grp::PaletteFromBytes(bytes));
  }
}

TEST_F(PaletteFiles, ShortPathsHaveOnlyTheFormsThatFit) {
  // Relative names: run inside the scratch directory.
  const auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process and has to be put back below. The checks in
  // between are EXPECT, not ASSERT, because a failed ASSERT would return before that happens.
  std::filesystem::current_path(dir_.path());
  dir_.Write("PAL", PaletteBytes(256));
  grp::PaletteTable table{};
  EXPECT_TRUE(testing_support::LoadPaletteTable("abc", table));  // "abc" -> "PAL"
  EXPECT_FALSE(testing_support::LoadPaletteTable("ab", table));
  std::filesystem::current_path(cwd);
}

TEST_F(PaletteFiles, AnOverlongPathHasNoPalette) {
  // 260 bytes: neither form fits the name buffer, so nothing is opened even
  // though a file of the would-be name could exist.
  const std::string path = "./" + std::string(258, 'y');
  EXPECT_EQ(testing_support::OpenCompanionPalette(path.c_str()), nullptr);
}

}  // namespace

namespace {

using testing_support::Bytes;
using testing_support::TempDir;

TEST(OpenFileForReading, OnlyRegularFilesOpen) {
  TempDir dir;
  const std::string file = dir.Write("x.PAL", PaletteBytes(256));
  EXPECT_NE(grp::OpenFileForReading(file.c_str()), nullptr);
  // Linux lets a directory be opened for reading, so a successful open alone does not prove that
  // the path is a file.
  EXPECT_EQ(grp::OpenFileForReading(dir.path().string().c_str()), nullptr);
  EXPECT_EQ(grp::OpenFileForReading(dir.File("missing").c_str()), nullptr);
}

TEST(OpenCompanionPalette, ADirectoryIsNoPaletteAndTheSecondFormIsTried) {
  TempDir dir;
  // The directory takes the name of the first form. The lookup has to pass over it and go on to
  // xA.PAL instead of giving up at the first name that exists.
  std::filesystem::create_directory(dir.File("x.PAL"));
  const Bytes second = PaletteBytes(300);
  dir.Write("xA.PAL", second);
  grp::PaletteTable table{};
  ASSERT_TRUE(testing_support::LoadPaletteTable(dir.File("x.grp").c_str(), table));
  EXPECT_EQ(table, *grp::PaletteFromBytes(second));
}

TEST(OpenCompanionPalette, AFifoDoesNotWaitForAWriter) {
  // Opening a FIFO for reading waits until something opens it for writing.
  // A watchdog does that after a while, so a palette lookup that waited is
  // seen as a failure instead of hanging the test.
  TempDir dir;
  const std::string fifo = dir.File("f.PAL");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::atomic<bool> had_to_unblock{false};
  // The first 40 rounds only sleep, so the watchdog steps in after about two seconds. It then
  // tries every 50 ms until done is set, because either of the two lookups below could be the one
  // that waits.
  std::thread watchdog([&] {
    for (int i = 0; !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (i < 40) continue;
      // A non-blocking open for writing succeeds only while a reader waits.
      const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // Without a reader the open fails and w is negative. When it succeeds, it also releases the
      // waiting reader, and the flag records that this was needed.
      if (w >= 0) {
        had_to_unblock = true;
        close(w);
      }
    }
  });
  grp::PaletteTable table{};
  // EXPECT rather than ASSERT: an early return would destroy the watchdog while it is still
  // joinable, which ends the whole program.
  EXPECT_FALSE(testing_support::LoadPaletteTable(dir.File("f.grp").c_str(), table));
  EXPECT_EQ(testing_support::OpenCompanionPalette(dir.File("f.grp").c_str()), nullptr);
  // Has to come before the join, since the watchdog loops until it sees this flag. The verdict is
  // read after the join, when the watchdog can no longer change it.
  done = true;
  watchdog.join();
  EXPECT_FALSE(had_to_unblock) << "the palette lookup waited on the FIFO";
}

}  // namespace
