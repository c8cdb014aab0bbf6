// The handler as Explorer reaches it: the class found under .grp\ShellEx,
// created by COM, initialised with the picture's path, asked for
// thumbnails; and what it must refuse, how it holds up over many cycles,
// and every import it calls failed one at a time.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <psapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <thumbcache.h>

#include <cmath>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "plugin_host.h"
#include "shell_support.h"

namespace {

using shell_test::Bytes;
using shell_test::Picture;

// What the handler answers for a file the plug-in would not list.
constexpr HRESULT kNotListed = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

using shell_test::HandlerModule;
using shell_test::Install;

// The class Explorer would find for .grp, created as it creates it.
HRESULT CreateThroughRegistry(IInitializeWithFile** out) {
  *out = nullptr;
  // The null name reads the key's default value, which holds the class id as text. A missing entry
  // and malformed text both end as REGDB_E_CLASSNOTREG below.
  const std::wstring text = shell_test::TextValue(HKEY_CLASSES_ROOT, shell_test::kThumbnailEntry, nullptr);
  CLSID clsid;
  if (text.empty() || FAILED(CLSIDFromString(text.c_str(), &clsid))) return REGDB_E_CLASSNOTREG;
  // In-process only: the object runs inside this test, which is what lets the import hooks further
  // down see its calls.
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IInitializeWithFile),
                          reinterpret_cast<void**>(out));
}

struct Thumb {
  // Starts as a failure so that a helper that returns early never looks like a success.
  HRESULT hr = E_FAIL;
  int width = 0, height = 0;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  std::vector<std::uint32_t> pixels;  // top row first, 0xAARRGGBB
};

// The bitmap's size, and its pixels as a host reads them: top row first.
Thumb Read(HBITMAP bitmap) {
  Thumb t;
  DIBSECTION dib{};
  // GetObjectW fills a whole DIBSECTION only for a DIB section; for another kind of bitmap it
  // returns a smaller size, and the result stays empty with width 0.
  if (GetObjectW(bitmap, sizeof dib, &dib) != sizeof dib) return t;
  EXPECT_EQ(dib.dsBm.bmBitsPixel, 32);
  t.width = dib.dsBm.bmWidth;
  t.height = dib.dsBm.bmHeight;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = t.width;
  // A negative height asks GetDIBits for rows from the top down, whichever way the bitmap stores
  // them. At 32 bits a row needs no padding, so width times height elements hold the picture
  // exactly.
  info.bmiHeader.biHeight = -t.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  t.pixels.resize(static_cast<std::size_t>(t.width) * t.height);
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(dc, bitmap, 0, t.height, t.pixels.data(), &info, DIB_RGB_COLORS), t.height);
  ReleaseDC(nullptr, dc);
  return t;
}

// The whole route: create, initialise with `path`, ask for `cx`, release.
Thumb ThumbnailVia(const std::wstring& path, UINT cx) {
  Thumb t;
  IInitializeWithFile* init = nullptr;
  t.hr = CreateThroughRegistry(&init);
  if (FAILED(t.hr)) return t;
  t.hr = init->Initialize(path.c_str(), STGM_READ);
  IThumbnailProvider* provider = nullptr;
  if (SUCCEEDED(t.hr))
    t.hr = init->QueryInterface(__uuidof(IThumbnailProvider), reinterpret_cast<void**>(&provider));
  // A successful query gave provider its own reference, so the object lives on through it. After a
  // failure this is the last reference, and the object goes away here.
  init->Release();
  if (FAILED(t.hr)) return t;
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  t.hr = provider->GetThumbnail(cx, &bitmap, &alpha);
  provider->Release();
  if (SUCCEEDED(t.hr)) {
    // Read returns a fresh Thumb whose hr is E_FAIL, so the handler's result is saved across the
    // assignment.
    const HRESULT hr = t.hr;
    t = Read(bitmap);
    t.hr = hr;
    t.alpha = alpha;
    // The bitmap belongs to the caller once GetThumbnail succeeds. Without this the process would
    // soon run short of GDI handles in the long cycle test.
    DeleteObject(bitmap);
  } else {
    EXPECT_EQ(bitmap, nullptr);
  }
  return t;
}

// The thumbnail a nearest-neighbour scale of the picture gives: the longer
// side at most `cx`, never enlarged, the shorter one in proportion (rounded,
// at least 1), each pixel the picture's pixel under its centre.
Thumb Expected(const Picture& p, UINT cx) {
  Thumb t;
  const int longer = std::max(p.width, p.height);
  const double scale = longer <= static_cast<int>(cx) ? 1.0 : static_cast<double>(cx) / longer;
  const auto side = [&](int n) {
    return std::max(1, static_cast<int>(std::floor(n * scale + 0.5)));
  };
  t.width = side(p.width);
  t.height = side(p.height);
  const auto table = grp::PaletteFromBytes(p.pal);
  for (int y = 0; y < t.height; ++y) {
    const int sy = static_cast<int>((y + 0.5) * p.height / t.height);
    for (int x = 0; x < t.width; ++x) {
      const int sx = static_cast<int>((x + 0.5) * p.width / t.width);
      const grp::RgbQuad c = (*table)[p.indices[static_cast<std::size_t>(sy) * p.width + sx]];
      t.pixels.push_back(0xFF000000u | c.rgbRed << 16 | c.rgbGreen << 8 | c.rgbBlue);
    }
  }
  return t;
}

// COM on this thread, and the handler registered for all users (COM under
// Wine does not look at per-user classes) while the suite runs.
#if defined(ZEDEVGRP_EXE)
// The thumbnail zedevgrp.exe writes for `picture` at `cx` (its PNG read back
// as 0xAARRGGBB pixels), or an empty one when it fails.
Thumb ConverterThumbnail(const std::wstring& picture, UINT cx, const std::wstring& png) {
  Thumb t;
  if (shell_test::RunConverter(L"thumbnail \"" + picture + L"\" \"" + png + L"\" " +
                               std::to_wstring(cx)) != 0)
    return t;
  shell_test::PngPixels read = shell_test::ReadPng(png);
  if (!read.read) return t;
  t.hr = S_OK;
  t.width = read.width;
  t.height = read.height;
  t.pixels = std::move(read.pixels);
  return t;
}
#endif

// Registration and COM are set up once for the suite, while each test gets its own fixture object
// and with it an empty scratch directory. The class is machine-wide state, so tests that use this
// route depend on the setup having succeeded.
class ThumbnailRoute : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_NE(HandlerModule(), nullptr);
    ASSERT_EQ(Install(true, L"machine"), S_OK);
  }
  static void TearDownTestSuite() {
    // Unregisters while COM is still initialised, in the reverse order of the setup.
    Install(false, L"machine");
    CoUninitialize();
  }
  // Both files share a stem and a directory, since the handler is given only the picture's path
  // and has to find the palette from it. Returns the picture's path.
  std::wstring WritePair(const std::wstring& stem, const Picture& p) {
    EXPECT_TRUE(shell_test::WriteFileW(dir_.File(stem + L".PAL"), p.pal));
    const std::wstring path = dir_.File(stem + L".GRP");
    EXPECT_TRUE(shell_test::WriteFileW(path, p.grp));
    return path;
  }
  shell_test::ScratchDirW dir_;
};

TEST_F(ThumbnailRoute, SizesOfEveryShapeMatchANearestNeighbourScale) {
  struct Case {
    const wchar_t* name;
    int width, height;
  };
  // The small picture is never scaled, the wide and tall ones shrink at all four sizes, and their
  // short sides exercise rounding: 9 x 1300 at 1024 gives 7 x 1024, while at 32 the 9 becomes 0.22
  // and is held at 1.
  const Case pictures[] = {
      {L"small", 5, 3}, {L"wide", 1500, 7}, {L"tall", 9, 1300}, {L"square", 4096, 4096}};
  for (const Case& c : pictures) {
    const Picture p = shell_test::NoisePicture(c.width, c.height, c.width);
    const std::wstring path = WritePair(c.name, p);
    for (const UINT cx : {32u, 96u, 256u, 1024u}) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << cx);
      const Thumb got = ThumbnailVia(path, cx);
      ASSERT_EQ(got.hr, S_OK);
      EXPECT_EQ(got.alpha, WTSAT_RGB);
      const Thumb want = Expected(p, cx);
      // The sizes are asserted first, because equal pixel vectors alone would not tell 2 x 3 from
      // 3 x 2.
      ASSERT_EQ(got.width, want.width);
      ASSERT_EQ(got.height, want.height);
      EXPECT_TRUE(got.pixels == want.pixels);
#if defined(ZEDEVGRP_EXE)
      // The converter's thumbnail of the same picture: the same pixels.
      const Thumb converter = ConverterThumbnail(path, cx, dir_.File(L"converter.png"));
      // The same PNG name is reused for every case. An old file cannot pass for a new one when the
      // converter reports failure, since a nonzero exit code returns before the file is opened.
      ASSERT_EQ(converter.hr, S_OK);
      EXPECT_EQ(converter.width, got.width);
      EXPECT_EQ(converter.height, got.height);
      EXPECT_TRUE(converter.pixels == got.pixels) << "the handler and zedevgrp thumbnail differ";
#endif
    }
  }
}

TEST_F(ThumbnailRoute, WhatCannotBeShownFailsAndTheHostGoesOn) {
  const Picture good = shell_test::NoisePicture(20, 10, 3);
  // 65536 x 32767: a 2 GiB block from a few kilobytes, beyond any thumbnail's limit.
  Bytes huge;
  for (int i = 0; i < 520; ++i) huge.insert(huge.end(), {0x00, 0xFE});
  huge.insert(huge.end(), {0x00, 0x90, 0xFF});
  huge.insert(huge.end(), 32766, 0xFF);
  huge.push_back(0xFF);
  struct Case {
    const wchar_t* stem;
    Bytes grp;
    const Bytes* pal;  // null: no palette beside it
    HRESULT expected;
  };
  const Bytes short_pal(255, 0x11);
  // A picture cut short before its end mark, as a copy in progress leaves
  // it: its rows decode, but the plug-in would not list it.
  const Bytes cut(good.grp.begin(), good.grp.end() - 1);
  const Bytes no_mark = [&] {
    Bytes b = good.grp;
    b.back() = 0x00;
    return b;
  }();
  const Case cases[] = {
      {L"nopalette", good.grp, nullptr, kNotListed},
      {L"refused", {0x01, 0x02, 0xFF, 0x01, 0xFF, 0xFF}, &good.pal, E_FAIL},
      {L"empty", {}, &good.pal, kNotListed},
      {L"huge", huge, &good.pal, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)},
      {L"shortpalette", good.grp, &short_pal, E_FAIL},
      {L"cutbeforethemark", cut, &good.pal, kNotListed},
      {L"tailafterthemark", no_mark, &good.pal, kNotListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.stem, c.stem + wcslen(c.stem)));
    if (c.pal) ASSERT_TRUE(shell_test::WriteFileW(dir_.File(std::wstring(c.stem) + L".PAL"), *c.pal));
    const std::wstring path = dir_.File(std::wstring(c.stem) + L".GRP");
    ASSERT_TRUE(shell_test::WriteFileW(path, c.grp));
    EXPECT_EQ(ThumbnailVia(path, 96).hr, c.expected);
    EXPECT_EQ(ThumbnailVia(WritePair(L"good", good), 96).hr, S_OK);
  }
  EXPECT_EQ(ThumbnailVia(dir_.File(L"missing.GRP"), 96).hr, kNotListed);
  // A name ending in "pal" is a palette, even one that decodes as a picture.
  ASSERT_TRUE(shell_test::WriteFileW(dir_.File(L"photo.opal"), good.grp));
  ASSERT_TRUE(shell_test::WriteFileW(dir_.File(L"photoA.PAL"), good.pal));
  EXPECT_EQ(ThumbnailVia(dir_.File(L"photo.opal"), 96).hr, kNotListed);
  EXPECT_EQ(ThumbnailVia(WritePair(L"good", good), 0).hr, E_INVALIDARG);
}

TEST_F(ThumbnailRoute, TheObjectRefusesMisuse) {
  IInitializeWithFile* init = nullptr;
  ASSERT_EQ(CreateThroughRegistry(&init), S_OK);
  IThumbnailProvider* provider = nullptr;
  ASSERT_EQ(init->QueryInterface(__uuidof(IThumbnailProvider), reinterpret_cast<void**>(&provider)), S_OK);
  // A non-null start value shows that the handler itself clears the output on failure; a null one
  // would pass even if it were left untouched.
  HBITMAP bitmap = reinterpret_cast<HBITMAP>(1);
  EXPECT_EQ(provider->GetThumbnail(96, &bitmap, nullptr), E_UNEXPECTED) << "not initialised";
  EXPECT_EQ(bitmap, nullptr);
  // The object is still uninitialised here, so E_POINTER instead of E_UNEXPECTED shows that the
  // output pointer is checked first.
  EXPECT_EQ(provider->GetThumbnail(96, nullptr, nullptr), E_POINTER);
  const std::wstring path = WritePair(L"once", shell_test::NoisePicture(8, 8, 1));
  // A refused null path must not use up the single initialisation: the next call succeeds, and
  // only the one after it is rejected, even with the same path.
  EXPECT_EQ(init->Initialize(nullptr, STGM_READ), E_INVALIDARG);
  EXPECT_EQ(init->Initialize(path.c_str(), STGM_READ), S_OK);
  EXPECT_EQ(init->Initialize(path.c_str(), STGM_READ), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
  IUnknown* other = nullptr;
  EXPECT_EQ(init->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  provider->Release();
  init->Release();
}

// A host that breaks the apartment rule: sixteen threads call Initialize
// on one object at once. One call wins; every other is refused, and the
// object still gives the winner's picture.
TEST_F(ThumbnailRoute, RacingInitialisationsSetThePathOnce) {
  constexpr int kThreads = 16;
  const Picture p = shell_test::NoisePicture(12, 9, 7);
  const std::wstring path = WritePair(L"race", p);
  struct Race {
    IInitializeWithFile* init = nullptr;
    const std::wstring* path = nullptr;
    volatile LONG waiting = 0;
    LONG succeeded = 0, refused = 0;
  };
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    Race race;
    race.path = &path;
    race.waiting = kThreads;
    ASSERT_EQ(CreateThroughRegistry(&race.init), S_OK);
    struct Runner {
      static DWORD WINAPI Run(void* context) {
        auto* r = static_cast<Race*>(context);
        InterlockedDecrement(&r->waiting);
        while (r->waiting > 0) YieldProcessor();
        const HRESULT hr = r->init->Initialize(r->path->c_str(), STGM_READ);
        if (hr == S_OK) InterlockedIncrement(&r->succeeded);
        if (hr == HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED)) InterlockedIncrement(&r->refused);
        return 0;
      }
    };
    HANDLE threads[kThreads];
    for (HANDLE& t : threads) {
      t = CreateThread(nullptr, 0, &Runner::Run, &race, 0, nullptr);
      ASSERT_NE(t, nullptr);
    }
    WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
    for (HANDLE t : threads) CloseHandle(t);
    EXPECT_EQ(race.succeeded, 1);
    EXPECT_EQ(race.refused, kThreads - 1);
    IThumbnailProvider* provider = nullptr;
    ASSERT_EQ(race.init->QueryInterface(__uuidof(IThumbnailProvider),
                                        reinterpret_cast<void**>(&provider)), S_OK);
    race.init->Release();
    HBITMAP bitmap = nullptr;
    ASSERT_EQ(provider->GetThumbnail(32, &bitmap, nullptr), S_OK);
    provider->Release();
    EXPECT_TRUE(Read(bitmap).pixels == Expected(p, 32).pixels);
    DeleteObject(bitmap);
  }
}

TEST_F(ThumbnailRoute, AShellItemLeadsToTheSamePicture) {
  const Picture p = shell_test::NoisePicture(300, 200, 9);
  const std::wstring path = WritePair(L"item", p);
  IShellItem* item = nullptr;
  ASSERT_EQ(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem,
                                        reinterpret_cast<void**>(&item)), S_OK);
  IInitializeWithFile* file_init = nullptr;
  ASSERT_EQ(CreateThroughRegistry(&file_init), S_OK);
  IInitializeWithItem* init = nullptr;
  ASSERT_EQ(file_init->QueryInterface(__uuidof(IInitializeWithItem), reinterpret_cast<void**>(&init)), S_OK);
  // Both pointers refer to one object, so this drops a reference only. The object has not been
  // initialised by file, which leaves the item as its sole source.
  file_init->Release();
  EXPECT_EQ(init->Initialize(item, STGM_READ), S_OK);
  // Released before the thumbnail is asked for, so the handler cannot depend on the caller keeping
  // the item alive.
  item->Release();
  IThumbnailProvider* provider = nullptr;
  ASSERT_EQ(init->QueryInterface(__uuidof(IThumbnailProvider), reinterpret_cast<void**>(&provider)), S_OK);
  init->Release();
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha;
  ASSERT_EQ(provider->GetThumbnail(96, &bitmap, &alpha), S_OK);
  provider->Release();
  const Thumb got = Read(bitmap);
  DeleteObject(bitmap);
  // 300 x 200 at 96 scales by 0.32 to 96 x 64.
  const Thumb want = Expected(p, 96);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_TRUE(got.pixels == want.pixels);
}

// Long names, spaces and characters of no ANSI code page, reached through
// the short (8.3) path a host may hand over: the palette is found beside
// the picture's long name.
TEST_F(ThumbnailRoute, ShortPathsFindThePaletteOfTheLongName) {
  const std::wstring stems[] = {L"A long picture name", L"Mixed Ev\u00e9nement title",
                                L"\u65e5\u672c\u8a9e\u306e\u540d\u524d\u306e\u753b\u50cf",
                                L"space in name.v2"};
  unsigned seed = 20;
  for (const std::wstring& stem : stems) {
    // Each picture gets a new seed, 21 to 24, and so a different palette. All the pairs lie in one
    // directory, and picking the wrong palette would change the pixels.
    const Picture p = shell_test::NoisePicture(40, 30, ++seed);
    const std::wstring path = WritePair(stem, p);
    wchar_t short_path[MAX_PATH];
    const DWORD n = GetShortPathNameW(path.c_str(), short_path, MAX_PATH);
    ASSERT_GT(n, 0u);
    // On a buffer that is too small the call returns the size it needs, so a value of MAX_PATH or
    // more means that short_path was not filled. Zero means failure.
    ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
    SCOPED_TRACE(testing::Message() << "short path of length " << n);
    // If the volume made no 8.3 name, both paths would be equal and the test would prove nothing.
    ASSERT_NE(std::wstring(short_path), path) << "Wine made no short name";
    const Thumb got = ThumbnailVia(short_path, 32);
    ASSERT_EQ(got.hr, S_OK);
    EXPECT_TRUE(got.pixels == Expected(p, 32).pixels);
  }
}

// Paths around and far beyond the plug-in's 260-character names: the
// handler brings buffers of its own, so each finds its palette, given as
// it stands and through its short path (whose long form is the long one).
TEST_F(ThumbnailRoute, PathsLongerThanThePluginsNamesFindTheirPalette) {
  const std::size_t lengths[] = {257, 258, 259, 260, 261, 300, 700};
  unsigned seed = 40;
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(testing::Message() << "picture path of " << length << " characters");
    const Picture p = shell_test::NoisePicture(24, 18, ++seed);
    const std::wstring path = shell_test::WriteDeepPair(
        dir_.path(), length, L"P" + std::to_wstring(length) + L".GRP", p);
    ASSERT_EQ(path.size(), length);
    const Thumb got = ThumbnailVia(path, 16);
    ASSERT_EQ(got.hr, S_OK);
    EXPECT_TRUE(got.pixels == Expected(p, 16).pixels);

    std::wstring short_path(32768, L'\0');
    const DWORD n = GetShortPathNameW(path.c_str(), short_path.data(), 32768);
    ASSERT_GT(n, 0u);
    short_path.resize(n);
    if (short_path.find(L'~') == std::wstring::npos) continue;
    const Thumb via_short = ThumbnailVia(short_path, 16);
    ASSERT_EQ(via_short.hr, S_OK) << "short path of " << n << " characters";
    EXPECT_TRUE(via_short.pixels == Expected(p, 16).pixels);
  }
}

// The handler and the class factory that makes it keep COM's rules of
// identity.
TEST_F(ThumbnailRoute, TheObjectsKeepComIdentity) {
  IInitializeWithFile* init = nullptr;
  ASSERT_EQ(CreateThroughRegistry(&init), S_OK);
  EXPECT_EQ(shell_test::IdentityFaults(init, {__uuidof(IThumbnailProvider),
                                              __uuidof(IInitializeWithFile),
                                              __uuidof(IInitializeWithItem)}),
            "");
  init->Release();
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(shell_test::kHandlerClsid, CLSCTX_INPROC_SERVER, nullptr,
                             IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(shell_test::IdentityFaults(factory, {IID_IClassFactory}), "");
  factory->Release();
}

// Long paths reach the system in their \\?\ form, which Windows needs
// past MAX_PATH (Wine opens long plain paths too, so what it can show is
// the form itself): a path the host gives in that form already is taken as
// it stands, not prefixed twice, and a relative long path is made absolute
// when the handler is initialised, as the prefix requires, so it still
// leads to the picture after the working directory changes. A short
// relative path stays relative.
TEST_F(ThumbnailRoute, LongPathsAreOpenedInTheirExtendedForm) {
  const Picture p = shell_test::NoisePicture(20, 12, 77);
  const std::wstring path = shell_test::WriteDeepPair(dir_.path(), 300, L"X.GRP", p);
  ASSERT_EQ(path.size(), 300u);
  const Thumb given_extended = ThumbnailVia(L"\\\\?\\" + path, 16);
  ASSERT_EQ(given_extended.hr, S_OK);
  EXPECT_TRUE(given_extended.pixels == Expected(p, 16).pixels);

  wchar_t was[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, was), 0u);
  struct Case {
    const char* name;
    std::wstring relative;
    HRESULT after_moving;
  };
  const std::wstring short_one = L"S.GRP";
  ASSERT_TRUE(shell_test::WriteFileW(dir_.File(L"S.PAL"), p.pal));
  ASSERT_TRUE(shell_test::WriteFileW(dir_.File(short_one), p.grp));
  const Case cases[] = {
      {"long: made absolute", path.substr(dir_.path().size() + 1), S_OK},
      {"short: stays relative", short_one, kNotListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetCurrentDirectoryW(dir_.path().c_str()));
    IInitializeWithFile* init = nullptr;
    ASSERT_EQ(CreateThroughRegistry(&init), S_OK);
    const HRESULT initialised = init->Initialize(c.relative.c_str(), STGM_READ);
    ASSERT_TRUE(SetCurrentDirectoryW(was));
    ASSERT_EQ(initialised, S_OK);
    IThumbnailProvider* provider = nullptr;
    ASSERT_EQ(init->QueryInterface(__uuidof(IThumbnailProvider),
                                   reinterpret_cast<void**>(&provider)), S_OK);
    init->Release();
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    EXPECT_EQ(provider->GetThumbnail(16, &bitmap, &alpha), c.after_moving);
    if (bitmap) DeleteObject(bitmap);
    provider->Release();
  }
}

// Committed private memory of this process, summed over its address space:
// what a leaked buffer adds to, whoever allocated it.
std::size_t CommittedPrivateBytes() {
  std::size_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  // Steps from region to region, starting at address zero, until VirtualQuery fails beyond the end
  // of the user address space.
  for (const BYTE* at = nullptr;
       VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    // Stops if the end of a region wraps past the top of the address space, where the walk would
    // otherwise start again from the bottom and never finish.
    if (static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize < at) break;
  }
  return total;
}

// Bitmaps the handler module creates and deletes, counted through its
// import table.
struct BitmapCount {
  static inline long created = 0, deleted = 0;
  static HBITMAP WINAPI Create(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                               HANDLE section, DWORD offset) {
    HBITMAP b = CreateDIBSection(dc, info, usage, bits, section, offset);
    if (b) ++created;
    return b;
  }
  static BOOL WINAPI Delete(HGDIOBJ object) {
    const BOOL ok = DeleteObject(object);
    if (ok) ++deleted;
    return ok;
  }
};

TEST_F(ThumbnailRoute, AThousandCyclesLeaveStreamsBitmapsAndMemoryFlat) {
  // Each cycle decodes a 512 x 512 picture (256 KiB) and makes a 256 x 256
  // bitmap (256 KiB): a leak of either in 1000 cycles is 250 MiB.
  const std::wstring good = WritePair(L"cycle", shell_test::NoisePicture(512, 512, 4));
  ASSERT_TRUE(shell_test::WriteFileW(dir_.File(L"bad.GRP"), {0x01, 0xFF}));
  ASSERT_TRUE(shell_test::WriteFileW(dir_.File(L"bad.PAL"), Bytes(256, 0)));
  const std::wstring bad = dir_.File(L"bad.GRP");
  long returned = 0;
  const auto cycle = [&](int i) {
    const Thumb t = ThumbnailVia(i % 4 == 3 ? bad : good, 256);
    EXPECT_EQ(SUCCEEDED(t.hr), i % 4 != 3);
    if (SUCCEEDED(t.hr)) ++returned;
  };
  for (int i = 0; i < 50; ++i) cycle(i);
  host::Plugin module(shell_test::kHandlerFile);
  host::Monitor monitor(module);
  host::ImportHook create(module.module(), "GDI32.dll", "CreateDIBSection",
                          reinterpret_cast<void*>(&BitmapCount::Create));
  host::ImportHook remove(module.module(), "GDI32.dll", "DeleteObject",
                          reinterpret_cast<void*>(&BitmapCount::Delete));
  ASSERT_TRUE(create.active());
  returned = 0;
  const std::size_t memory = CommittedPrivateBytes();
  for (int i = 0; i < 1000; ++i) cycle(i);
  EXPECT_LT(CommittedPrivateBytes(), memory + (32u << 20));
  EXPECT_EQ(monitor.open_streams(), 0);
  // The support check opens the palette and the picture, then the good
  // picture is read with its palette; the bad one stops at the check.
  EXPECT_EQ(monitor.calls(host::Monitor::kFopen), 750 * 4 + 250 * 2);
  EXPECT_EQ(returned, 750);
  EXPECT_EQ(BitmapCount::created - BitmapCount::deleted, returned) << "bitmaps left in the handler";
  using CanUnload = HRESULT(WINAPI*)();
  auto can_unload = reinterpret_cast<CanUnload>(GetProcAddress(HandlerModule(), "DllCanUnloadNow"));
  ASSERT_NE(can_unload, nullptr);
  EXPECT_EQ(can_unload(), S_OK) << "an object or factory outlived its last release";
}

// A picture of `width` x `height` in a few bytes: its first row in runs of
// value 1, every later row empty.
Bytes DeclaredPicture(std::int32_t width, std::int32_t height) {
  Bytes grp;
  for (std::int32_t left = width; left > 0; left -= 126)
    grp.insert(grp.end(), {1, static_cast<std::uint8_t>(0x80 + (left < 126 ? left : 126))});
  grp.insert(grp.end(), static_cast<std::size_t>(height) + 1, 0xFF);
  return grp;
}

// The handler's memory for any file, from Windows' own counters: at its peak
// during GetThumbnail, no more than the thumbnail itself (held once, in the
// bitmap) and 16 MiB above what the process held before: a chunk of the
// file, a strip of sampled rows, never the file or the picture.
TEST_F(ThumbnailRoute, AnyFileTakesAChunkAndTheThumbnailOnce) {
  // The peak is the process's: each case's must stand above every earlier
  // one, so the largest comes last. The suite runs this test in a process
  // of its own (shell_tests.memory); among the others an earlier peak may
  // hide it, and it says so.
  struct Case {
    const wchar_t* name;
    Bytes (*grp)();
    std::uint64_t extended_to;  // the file's size once zeros are added, or 0
    bool end_mark_last;         // the zeros' last two bytes made FF FF
    UINT cx;
    bool made;
    std::size_t thumbnail_bytes;
  };
  const Case cases[] = {
      {L"16 KB declaring 16384 x 16384", [] { return DeclaredPicture(16384, 16384); }, 0, false,
       256, true, 256 * 256 * 4},
      // Junk without the end mark: a file the plug-in would not list keeps
      // the blank icon, after reading its last two bytes alone.
      {L"160 x 120 followed by 2 GiB of junk", [] { return DeclaredPicture(160, 120); },
       std::uint64_t{2} << 30, false, 256, false, 0},
      // The same junk ending in FF FF is listed, and read through to its end
      // a chunk at a time before its last row is refused.
      {L"160 x 120, 2 GiB of junk, then FF FF", [] { return DeclaredPicture(160, 120); },
       std::uint64_t{2} << 30, true, 256, false, 0},
      {L"3 GB of zeros", [] { return Bytes{}; }, std::uint64_t{3} << 30, false, 256, false, 0},
      {L"4096 x 4096 at cx 65535", [] { return shell_test::NoisePicture(4096, 4096, 2).grp; }, 0,
       false, 65535, true, std::size_t{4096} * 4096 * 4},
  };
  const Bytes pal = shell_test::NoisePicture(1, 1, 1).pal;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + std::wcslen(c.name)));
    const std::wstring path = WritePair(L"memory", Picture{c.grp(), pal, {}, 0, 0});
    if (c.extended_to != 0) {
      HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      LARGE_INTEGER size;
      size.QuadPart = static_cast<LONGLONG>(c.extended_to);
      EXPECT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file));
      if (c.end_mark_last) {
        const BYTE end_mark[2] = {0xFF, 0xFF};
        DWORD written = 0;
        size.QuadPart -= 2;
        EXPECT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN) &&
                    WriteFile(file, end_mark, 2, &written, nullptr) && written == 2);
      }
      CloseHandle(file);
    }
    IInitializeWithFile* init = nullptr;
    ASSERT_EQ(CreateThroughRegistry(&init), S_OK);
    ASSERT_EQ(init->Initialize(path.c_str(), STGM_READ), S_OK);
    IThumbnailProvider* provider = nullptr;
    ASSERT_EQ(init->QueryInterface(__uuidof(IThumbnailProvider), reinterpret_cast<void**>(&provider)),
              S_OK);
    init->Release();
    const std::size_t bound = c.thumbnail_bytes + (std::size_t{16} << 20);
    PROCESS_MEMORY_COUNTERS before{};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before));
    if (before.PeakWorkingSetSize > before.WorkingSetSize + bound) {
      provider->Release();
      GTEST_SKIP() << "an earlier peak hides this one";
    }
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    const HRESULT hr = provider->GetThumbnail(c.cx, &bitmap, &alpha);
    PROCESS_MEMORY_COUNTERS after{};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after));
    provider->Release();
    if (bitmap) DeleteObject(bitmap);
    EXPECT_EQ(SUCCEEDED(hr), c.made) << std::hex << hr;
    std::printf("peak %zu KiB above the working set before\n",
                (after.PeakWorkingSetSize - before.WorkingSetSize) / 1024);
    EXPECT_LT(after.PeakWorkingSetSize, before.WorkingSetSize + bound);
    DeleteFileW(path.c_str());
  }
}

// Every counted import of the module failed in turn, on the module this
// host loaded: each failure gives a failing result and leaves no stream open.
TEST_F(ThumbnailRoute, EveryImportFailedInTurn) {
  const std::wstring path = WritePair(L"fault", shell_test::NoisePicture(64, 48, 5));
  host::Plugin module(shell_test::kHandlerFile);
  ASSERT_TRUE(module.loaded());
  using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
  // Takes the class object straight from the module, with no registry lookup or CoCreateInstance
  // in between.
  auto get_class_object =
      reinterpret_cast<GetClassObject>(GetProcAddress(module.module(), "DllGetClassObject"));
  ASSERT_NE(get_class_object, nullptr);
  // One full cycle that returns the first failing result. Each path releases what it acquired,
  // which the DllCanUnloadNow check at the end relies on.
  const auto run = [&]() {
    IClassFactory* factory = nullptr;
    HRESULT hr = get_class_object(shell_test::kHandlerClsid, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    IThumbnailProvider* provider = nullptr;
    hr = factory->CreateInstance(nullptr, __uuidof(IThumbnailProvider),
                                 reinterpret_cast<void**>(&provider));
    factory->Release();
    if (FAILED(hr)) return hr;
    IInitializeWithFile* init = nullptr;
    hr = provider->QueryInterface(__uuidof(IInitializeWithFile), reinterpret_cast<void**>(&init));
    if (SUCCEEDED(hr)) {
      hr = init->Initialize(path.c_str(), STGM_READ);
      init->Release();
    }
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(1);
    if (SUCCEEDED(hr)) {
      hr = provider->GetThumbnail(32, &bitmap, nullptr);
      if (SUCCEEDED(hr)) {
        // 64 x 48 at 32 gives 32 x 24. A success under an injected failure would come through here
        // as well, and is then caught by the FAILED check in the loop.
        EXPECT_EQ(Read(bitmap).width, 32);
        DeleteObject(bitmap);
      } else {
        EXPECT_EQ(bitmap, nullptr);
      }
    }
    provider->Release();
    return hr;
  };
  long clean_calls[host::Monitor::kCallKinds];
  {
    // The clean run counts the calls of each kind. The block ends this monitor before the loop
    // creates its own.
    host::Monitor monitor(module);
    ASSERT_EQ(run(), S_OK);
    for (int k = 0; k < host::Monitor::kCallKinds; ++k)
      clean_calls[k] = monitor.calls(static_cast<host::Monitor::Call>(k));
    EXPECT_TRUE(monitor.message_boxes().empty());
  }
  // Lower bounds that keep the loop below from passing on empty: with counts of zero it would
  // inject nothing.
  EXPECT_GE(clean_calls[host::Monitor::kFopen], 2);  // picture and palette
  EXPECT_GE(clean_calls[host::Monitor::kMalloc], 3);
  for (int k = 0; k < host::Monitor::kCallKinds; ++k) {
    const auto kind = static_cast<host::Monitor::Call>(k);
    // Call numbers start at 1 and run to the clean count. This relies on each run making the same
    // calls in the same order, so that the nth call exists to be failed.
    for (long n = 1; n <= clean_calls[k]; ++n) {
      SCOPED_TRACE(testing::Message() << host::Monitor::Name(kind) << " #" << n);
      // A new monitor for each injected failure, so the call count and the open streams start
      // afresh.
      host::Monitor monitor(module);
      monitor.FailAt(kind, n);
      const HRESULT hr = run();
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
      EXPECT_EQ(monitor.open_streams(), 0);
    }
  }
  using CanUnload = HRESULT(WINAPI*)();
  auto can_unload = reinterpret_cast<CanUnload>(GetProcAddress(module.module(), "DllCanUnloadNow"));
  // After all the failed runs no object or factory may still be counted as alive, so a reference
  // lost on an error path shows up here.
  EXPECT_EQ(can_unload(), S_OK);
}

}  // namespace
