// The preview handler as Explorer's preview pane reaches it: the class
// found under .grp\ShellEx and in the list of preview handlers, created by
// COM, initialised with the picture's path, given a window of this host's,
// and what it paints read back from the display pixel by pixel; and the
// reason it shows, in the user interface's language, for a picture it
// cannot show.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "plugin_host.h"
#include "shell_support.h"

namespace {

using shell_test::Bytes;
using shell_test::Picture;

constexpr COLORREF kBackground = RGB(12, 200, 34);

using shell_test::HandlerModule;
using shell_test::Install;

// Messages for this thread's windows, until none is waiting.
void Pump() {
  for (int round = 0; round < 3; ++round) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(20);
  }
}

// A pane as the host shows it: pixels top row first, 0x00RRGGBB.
struct Pane {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

// What the window shows on the display now.
Pane Capture(HWND window, int width, int height) {
  Pane p;
  p.width = width;
  p.height = height;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(window);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  const auto* px = static_cast<const std::uint32_t*>(bits);
  p.pixels.assign(px, px + static_cast<std::size_t>(width) * height);
  for (std::uint32_t& v : p.pixels) v &= 0xFFFFFF;
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, screen);
  return p;
}

std::uint32_t Pixel(COLORREF c) {
  return static_cast<std::uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
}

// The pane a picture should give: the background, and the picture centred
// on it, enlarged by the largest whole number that fits, or, when it does
// not fit, shrunk to the largest thumbnail that fits (longer side s, the
// shorter in proportion rounded, each pixel the one under its centre).
Pane Expected(const Picture& p, int width, int height) {
  Pane out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * height, Pixel(kBackground));
  int w = 0, h = 0;
  if (p.width <= width && p.height <= height) {
    const int zoom = std::min(width / p.width, height / p.height);
    w = p.width * zoom;
    h = p.height * zoom;
  } else {
    const int longer = std::max(p.width, p.height);
    for (int s = std::max(width, height); s > 0; --s) {
      const double scale = s >= longer ? 1.0 : static_cast<double>(s) / longer;
      w = std::max(1, static_cast<int>(std::floor(p.width * scale + 0.5)));
      h = std::max(1, static_cast<int>(std::floor(p.height * scale + 0.5)));
      if (w <= width && h <= height) break;
    }
  }
  const auto table = grp::PaletteFromBytes(p.pal);
  const int left = (width - w) / 2, top = (height - h) / 2;
  for (int y = 0; y < h; ++y) {
    const int sy = static_cast<int>((y + 0.5) * p.height / h);
    for (int x = 0; x < w; ++x) {
      const int sx = static_cast<int>((x + 0.5) * p.width / w);
      const grp::RgbQuad c = (*table)[p.indices[static_cast<std::size_t>(sy) * p.width + sx]];
      out.pixels[static_cast<std::size_t>(top + y) * width + left + x] =
          static_cast<std::uint32_t>(c.rgbRed) << 16 | c.rgbGreen << 8 | c.rgbBlue;
    }
  }
  return out;
}

// How many pixels of two panes differ, and the first that does.
std::string Differences(const Pane& a, const Pane& b) {
  if (a.width != b.width || a.height != b.height) return "sizes differ";
  long count = 0;
  std::string first;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * a.width + x;
      if (a.pixels[i] == b.pixels[i]) continue;
      if (count++ == 0) {
        char text[96];
        std::snprintf(text, sizeof text, " first at (%d, %d): %06x, expected %06x", x, y,
                      a.pixels[i], b.pixels[i]);
        first = text;
      }
    }
  return count ? std::to_string(count) + " pixels differ;" + first : "";
}

class PreviewPane : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_NE(HandlerModule(), nullptr);
    // COM under Wine reads only machine-wide classes.
    ASSERT_EQ(Install(true, L"machine"), S_OK);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = L"PreviewHostFrame";
    RegisterClassW(&wc);
  }
  static void TearDownTestSuite() {
    Install(false, L"machine");
    CoUninitialize();
  }
  void SetUp() override {
    frame_ = CreateWindowExW(0, L"PreviewHostFrame", L"host", WS_POPUP | WS_VISIBLE, 0, 0, 640,
                             480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(frame_, nullptr);
    Pump();
  }
  void TearDown() override {
    if (handler_) {
      handler_->Unload();
      handler_->Release();
    }
    DestroyWindow(frame_);
  }

  std::wstring WritePair(const std::wstring& stem, const Picture& p) {
    EXPECT_TRUE(shell_test::WriteFileW(dir_.File(stem + L".PAL"), p.pal));
    const std::wstring path = dir_.File(stem + L".GRP");
    EXPECT_TRUE(shell_test::WriteFileW(path, p.grp));
    return path;
  }

  // The class Explorer would find for .grp, created and initialised with
  // `path`, shown in a pane of `width` x `height`: DoPreview's result.
  HRESULT Show(const std::wstring& path, int width, int height) {
    const std::wstring text =
        shell_test::TextValue(HKEY_CLASSES_ROOT, shell_test::kPreviewEntry, nullptr);
    CLSID clsid;
    if (text.empty() || FAILED(CLSIDFromString(text.c_str(), &clsid))) return REGDB_E_CLASSNOTREG;
    EXPECT_FALSE(shell_test::TextValue(HKEY_LOCAL_MACHINE, shell_test::kPreviewHandlers,
                                       text.c_str()).empty())
        << "not in the list of preview handlers";
    IInitializeWithFile* init = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IInitializeWithFile),
                                  reinterpret_cast<void**>(&init));
    if (FAILED(hr)) return hr;
    hr = init->Initialize(path.c_str(), STGM_READ);
    if (SUCCEEDED(hr))
      hr = init->QueryInterface(__uuidof(IPreviewHandler), reinterpret_cast<void**>(&handler_));
    init->Release();
    if (FAILED(hr)) return hr;
    IPreviewHandlerVisuals* visuals = nullptr;
    if (SUCCEEDED(handler_->QueryInterface(__uuidof(IPreviewHandlerVisuals),
                                           reinterpret_cast<void**>(&visuals)))) {
      visuals->SetBackgroundColor(kBackground);
      visuals->Release();
    }
    const RECT pane{0, 0, width, height};
    hr = handler_->SetWindow(frame_, &pane);
    if (SUCCEEDED(hr)) hr = handler_->DoPreview();
    Pump();
    return hr;
  }
  HWND PaneWindow() const { return GetWindow(frame_, GW_CHILD); }
  std::wstring PaneText() const {
    wchar_t text[512] = {};
    GetWindowTextW(PaneWindow(), text, 512);
    return text;
  }
  Pane Painted(int width, int height) {
    RedrawWindow(PaneWindow(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    Pump();
    return Capture(PaneWindow(), width, height);
  }

  shell_test::ScratchDirW dir_;
  HWND frame_ = nullptr;
  IPreviewHandler* handler_ = nullptr;
};

// Pictures that fit, exactly or many times over, and pictures that do not,
// of every shape, each in a pane of its own size.
TEST_F(PreviewPane, PaintsThePictureCentredPixelExactOrShrunkByTheThumbnailRule) {
  struct Case {
    const char* name;
    int width, height, pane_width, pane_height;
  };
  const Case cases[] = {
      {"tiny, enlarged 80 times", 5, 3, 400, 300},
      {"exactly the pane", 400, 300, 400, 300},
      {"odd, enlarged 3 times, off-centre by half a pixel", 123, 45, 400, 300},
      {"one pixel short of twice", 201, 100, 401, 300},
      {"wide, shrunk", 1500, 7, 400, 300},
      {"tall, shrunk", 9, 1300, 400, 300},
      {"square, shrunk to the shorter side", 800, 800, 400, 300},
      {"the GDI-stretch prototype's picture", 128, 96, 100, 100},
      {"taller than wide in a wide pane", 300, 500, 400, 300},
  };
  unsigned seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture p = shell_test::NoisePicture(c.width, c.height, ++seed);
    ASSERT_EQ(Show(WritePair(L"pane" + std::to_wstring(seed), p), c.pane_width, c.pane_height), S_OK);
    EXPECT_EQ(Differences(Painted(c.pane_width, c.pane_height),
                          Expected(p, c.pane_width, c.pane_height)),
              "");
    handler_->Unload();
    handler_->Release();
    handler_ = nullptr;
  }
}

// Paths at and beyond the plug-in's 260-character names: the handler's
// buffers are its own, so the palette beside each is found and the picture
// shown.
TEST_F(PreviewPane, PathsLongerThanThePluginsNamesFindTheirPalette) {
  const std::size_t lengths[] = {259, 260, 261, 300, 700};
  unsigned seed = 80;
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(testing::Message() << "picture path of " << length << " characters");
    const Picture p = shell_test::NoisePicture(30, 20, ++seed);
    const std::wstring path = shell_test::WriteDeepPair(
        dir_.path(), length, L"L" + std::to_wstring(length) + L".GRP", p);
    ASSERT_EQ(path.size(), length);
    ASSERT_EQ(Show(path, 120, 80), S_OK);
    EXPECT_EQ(PaneText(), L"");
    EXPECT_EQ(Differences(Painted(120, 80), Expected(p, 120, 80)), "");
    handler_->Unload();
    handler_->Release();
    handler_ = nullptr;
  }
}

// The host resizes the pane: the picture is placed anew for the new size.
// The handler keeps COM's rules of identity over its six interfaces.
TEST_F(PreviewPane, ANewRectanglePlacesThePictureAnew) {
  const Picture p = shell_test::NoisePicture(150, 100, 7);
  ASSERT_EQ(Show(WritePair(L"resize", p), 400, 300), S_OK);
  EXPECT_EQ(shell_test::IdentityFaults(
                handler_, {__uuidof(IPreviewHandler), __uuidof(IPreviewHandlerVisuals),
                           __uuidof(IOleWindow), __uuidof(IObjectWithSite),
                           __uuidof(IInitializeWithFile), __uuidof(IInitializeWithItem)}),
            "");
  EXPECT_EQ(Differences(Painted(400, 300), Expected(p, 400, 300)), "");
  const RECT smaller{0, 0, 120, 200};
  ASSERT_EQ(handler_->SetRect(&smaller), S_OK);
  Pump();
  EXPECT_EQ(Differences(Painted(120, 200), Expected(p, 120, 200)), "");
}

// What cannot be shown says why, in the language of the user interface,
// in the pane and as the pane window's text; the pane is not left blank.
TEST_F(PreviewPane, APictureThatCannotBeShownShowsWhy) {
  const bool japanese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
  std::printf("user interface language %04x\n", GetUserDefaultUILanguage());
  const Picture good = shell_test::NoisePicture(20, 10, 3);
  const Bytes cut(good.grp.begin(), good.grp.end() - 1);
  struct Case {
    const wchar_t* stem;
    const Bytes* grp;
    bool palette;
    const wchar_t* english;
    const wchar_t* japanese;
  };
  const Bytes not_grp{0x01, 0x02, 0xFF, 0x01, 0xFF, 0xFF};
  const Case cases[] = {
      {L"nopalette", &good.grp, false, L"no palette found", L"パレットファイル (.PAL) が見つかりません"},
      {L"notgrp", &not_grp, true, L"not a GRP picture", L"GRP 画像ではありません"},
      {L"halfcopied", &cut, true, L"does not end in the end mark FF FF", L"終わりの印 FF FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.stem, c.stem + wcslen(c.stem)));
    if (c.palette) ASSERT_TRUE(shell_test::WriteFileW(dir_.File(std::wstring(c.stem) + L".PAL"), good.pal));
    const std::wstring path = dir_.File(std::wstring(c.stem) + L".GRP");
    ASSERT_TRUE(shell_test::WriteFileW(path, *c.grp));
    ASSERT_EQ(Show(path, 400, 300), S_OK);
    const std::wstring text = PaneText();
    const std::wstring lead = japanese ? L"この画像は表示できません: " : L"This picture cannot be shown: ";
    EXPECT_EQ(text.rfind(lead, 0), 0u) << "the reason's lead";
    EXPECT_NE(text.find(japanese ? c.japanese : c.english), std::wstring::npos) << "the reason";
    const Pane painted = Painted(400, 300);
    const long background = std::count(painted.pixels.begin(), painted.pixels.end(), Pixel(kBackground));
    EXPECT_GT(background, 400L * 300 / 2) << "the background";
    EXPECT_LT(background, 400L * 300) << "nothing written on the pane";
    handler_->Unload();
    handler_->Release();
    handler_ = nullptr;
  }
}

// Every counted import of the module failed in turn while a picture is
// previewed and painted: the host goes on, no file stays open, and the pane
// shows either the picture or why not.
TEST_F(PreviewPane, EveryImportFailedInTurn) {
  const Picture p = shell_test::NoisePicture(30, 20, 6);
  const std::wstring path = WritePair(L"fault", p);
  host::Plugin module(shell_test::kHandlerFile);
  ASSERT_TRUE(module.loaded());
  const auto run = [&]() {
    const HRESULT hr = Show(path, 200, 150);
    Painted(200, 150);
    const bool shown = SUCCEEDED(hr) && PaneText().empty();
    if (handler_) {
      handler_->Unload();
      handler_->Release();
      handler_ = nullptr;
    }
    return shown;
  };
  long clean_calls[host::Monitor::kCallKinds];
  {
    host::Monitor monitor(module);
    ASSERT_TRUE(run());
    for (int k = 0; k < host::Monitor::kCallKinds; ++k)
      clean_calls[k] = monitor.calls(static_cast<host::Monitor::Call>(k));
  }
  EXPECT_GE(clean_calls[host::Monitor::kFopen], 2);  // picture and palette
  for (int k = 0; k < host::Monitor::kCallKinds; ++k) {
    const auto kind = static_cast<host::Monitor::Call>(k);
    for (long n = 1; n <= clean_calls[k]; ++n) {
      SCOPED_TRACE(testing::Message() << host::Monitor::Name(kind) << " #" << n);
      host::Monitor monitor(module);
      monitor.FailAt(kind, n);
      run();
      EXPECT_EQ(monitor.open_streams(), 0);
    }
  }
  EXPECT_TRUE(run()) << "the handler works again afterwards";
}

// What a host may do wrong: preview before a path or a window, a second
// path, a stream (no such initialisation is offered).
TEST_F(PreviewPane, TheObjectRefusesMisuse) {
  const std::wstring text = shell_test::TextValue(HKEY_CLASSES_ROOT, shell_test::kPreviewEntry, nullptr);
  CLSID clsid;
  ASSERT_EQ(CLSIDFromString(text.c_str(), &clsid), S_OK);
  IPreviewHandler* preview = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IPreviewHandler),
                             reinterpret_cast<void**>(&preview)), S_OK);
  EXPECT_EQ(preview->DoPreview(), E_UNEXPECTED) << "no path";
  IInitializeWithStream* stream_init = nullptr;
  EXPECT_EQ(preview->QueryInterface(__uuidof(IInitializeWithStream),
                                    reinterpret_cast<void**>(&stream_init)), E_NOINTERFACE);
  IInitializeWithFile* init = nullptr;
  ASSERT_EQ(preview->QueryInterface(__uuidof(IInitializeWithFile), reinterpret_cast<void**>(&init)), S_OK);
  const std::wstring path = WritePair(L"misuse", shell_test::NoisePicture(8, 8, 1));
  EXPECT_EQ(init->Initialize(path.c_str(), STGM_READ), S_OK);
  EXPECT_EQ(init->Initialize(path.c_str(), STGM_READ), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
  init->Release();
  EXPECT_EQ(preview->DoPreview(), E_UNEXPECTED) << "no window";
  EXPECT_EQ(preview->SetWindow(frame_, nullptr), E_INVALIDARG);
  EXPECT_EQ(preview->SetRect(nullptr), E_INVALIDARG);
  EXPECT_EQ(preview->Unload(), S_OK);
  preview->Release();
}

}  // namespace
