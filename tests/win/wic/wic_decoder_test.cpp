// The imaging component decoder as Paint or Photo Viewer reach it: through
// IWICImagingFactory's CreateDecoderFromFilename and CreateDecoderFromStream,
// the decoder found among the registered ones by its pattern and its name.
// Its frame against zedevgrp.exe's PNG of the same picture; what it must
// refuse (no name, no palette, no end mark); and that it takes over no
// other format, a BMP ending in FF FF beside a same-named palette above all.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "plugin_host.h"
#include "shell_support.h"

namespace {

using shell_test::Bytes;
using shell_test::Picture;

// {F9E3D45C-5DF4-42E2-A3FE-8C2AB170D639} and its container format.
constexpr CLSID kDecoder = {
    0xf9e3d45c, 0x5df4, 0x42e2, {0xa3, 0xfe, 0x8c, 0x2a, 0xb1, 0x70, 0xd6, 0x39}};
constexpr GUID kContainer = {
    0xbc6735a5, 0xf01b, 0x42ee, {0xa2, 0x2a, 0xdb, 0x33, 0xef, 0xd0, 0x85, 0xea}};

using shell_test::HandlerModule;
using shell_test::Install;

// What a decoder's one frame holds, as 0xRRGGBB pixels top row first.
struct Image {
  HRESULT hr = E_FAIL;
  GUID container{};
  UINT width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

Image Read(IWICBitmapDecoder* decoder, IWICImagingFactory* factory) {
  Image out;
  decoder->GetContainerFormat(&out.container);
  IWICBitmapFrameDecode* frame = nullptr;
  out.hr = decoder->GetFrame(0, &frame);
  if (FAILED(out.hr)) return out;
  frame->GetSize(&out.width, &out.height);
  // Through WIC's own converter, as a program that draws it would.
  IWICFormatConverter* converter = nullptr;
  out.hr = factory->CreateFormatConverter(&converter);
  if (SUCCEEDED(out.hr))
    out.hr = converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                   nullptr, 0.0, WICBitmapPaletteTypeCustom);
  if (SUCCEEDED(out.hr)) {
    out.pixels.resize(std::size_t{out.width} * out.height);
    out.hr = converter->CopyPixels(nullptr, out.width * 4, out.width * out.height * 4,
                                   reinterpret_cast<BYTE*>(out.pixels.data()));
    for (std::uint32_t& p : out.pixels) p &= 0xFFFFFF;
  }
  if (converter) converter->Release();
  frame->Release();
  return out;
}

// The picture's own pixels, by its palette.
std::vector<std::uint32_t> PixelsOf(const Picture& p) {
  const auto table = grp::PaletteFromBytes(p.pal);
  std::vector<std::uint32_t> out;
  for (const std::uint8_t i : p.indices) {
    const grp::RgbQuad c = (*table)[i];
    out.push_back(static_cast<std::uint32_t>(c.rgbRed) << 16 | c.rgbGreen << 8 | c.rgbBlue);
  }
  return out;
}

#if defined(ZEDEVGRP_EXE)
// zedevgrp.exe to-png's image of `picture`, as 0xRRGGBB pixels.
std::vector<std::uint32_t> ConverterPixels(const std::wstring& picture, const std::wstring& png) {
  if (shell_test::RunConverter(L"to-png -q \"" + picture + L"\" -o \"" + png + L"\"") != 0)
    return {};
  shell_test::PngPixels read = shell_test::ReadPng(png);
  for (std::uint32_t& p : read.pixels) p &= 0xFFFFFF;
  return read.pixels;
}
#endif

// A white 24-bit BMP of `width` x `height`: with rows of whole words (no
// padding) its pixel bytes, and so the file, end in FF FF.
Bytes WhiteBmp(int width, int height) {
  const int row = (width * 3 + 3) / 4 * 4;
  const std::uint32_t pixels = static_cast<std::uint32_t>(row) * height, size = 54 + pixels;
  Bytes b(size, 0);
  const auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  b[26] = 1;
  b[28] = 24;
  put32(34, pixels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 3; ++x) b[54 + y * row + x] = 0xFF;
  return b;
}

class WicRoute : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_NE(HandlerModule(), nullptr);
    ASSERT_EQ(Install(true, L"machine"), S_OK);
  }
  static void TearDownTestSuite() {
    Install(false, L"machine");
    CoUninitialize();
  }
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IWICImagingFactory, reinterpret_cast<void**>(&factory_)), S_OK);
  }
  void TearDown() override {
    if (factory_) factory_->Release();
  }
  std::wstring WritePair(const std::wstring& stem, const Picture& p, const wchar_t* ext = L".GRP") {
    EXPECT_TRUE(shell_test::WriteFileW(dir_.File(stem + L".PAL"), p.pal));
    const std::wstring path = dir_.File(stem + ext);
    EXPECT_TRUE(shell_test::WriteFileW(path, p.grp));
    return path;
  }
  Image FromFilename(const std::wstring& path) {
    IWICBitmapDecoder* decoder = nullptr;
    Image out;
    out.hr = factory_->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                 WICDecodeMetadataCacheOnDemand, &decoder);
    if (FAILED(out.hr)) return out;
    out = Read(decoder, factory_);
    decoder->Release();
    return out;
  }
  Image FromStream(IStream* stream) {
    IWICBitmapDecoder* decoder = nullptr;
    Image out;
    out.hr = factory_->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                               &decoder);
    if (FAILED(out.hr)) return out;
    out = Read(decoder, factory_);
    decoder->Release();
    return out;
  }
  // The same through a stream on the file, which has its name.
  Image FromFileStream(const std::wstring& path) {
    IStream* stream = nullptr;
    Image out;
    out.hr = SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE,
                                    nullptr, &stream);
    if (FAILED(out.hr)) return out;
    out = FromStream(stream);
    stream->Release();
    return out;
  }
  // The decoder itself, as WIC would create it, for what WIC hides.
  IWICBitmapDecoder* Direct() {
    IWICBitmapDecoder* decoder = nullptr;
    EXPECT_EQ(CoCreateInstance(kDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                               reinterpret_cast<void**>(&decoder)), S_OK);
    return decoder;
  }

  shell_test::ScratchDirW dir_;
  IWICImagingFactory* factory_ = nullptr;
};

TEST_F(WicRoute, PicturesOpenByNameAndByStreamAsTheConverterWritesThem) {
  struct Case {
    const wchar_t* stem;
    int width, height;
    const wchar_t* ext;
  };
  const Case cases[] = {{L"small", 5, 3, L".GRP"}, {L"wide", 700, 9, L".grp"},
                        {L"tall", 3, 500, L".Grp"}, {L"square", 300, 300, L".GRP"}};
  unsigned seed = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.stem, c.stem + wcslen(c.stem)));
    const Picture p = shell_test::NoisePicture(c.width, c.height, ++seed);
    const std::wstring path = WritePair(c.stem, p, c.ext);
    const std::vector<std::uint32_t> want = PixelsOf(p);
    const Image by_name = FromFilename(path);
    ASSERT_EQ(by_name.hr, S_OK);
    EXPECT_TRUE(IsEqualGUID(by_name.container, kContainer));
    EXPECT_EQ(by_name.width, static_cast<UINT>(c.width));
    EXPECT_EQ(by_name.height, static_cast<UINT>(c.height));
    EXPECT_TRUE(by_name.pixels == want);
    const Image by_stream = FromFileStream(path);
    ASSERT_EQ(by_stream.hr, S_OK);
    EXPECT_TRUE(by_stream.pixels == want);
#if defined(ZEDEVGRP_EXE)
    EXPECT_TRUE(ConverterPixels(path, dir_.File(L"converter.png")) == by_name.pixels)
        << "the decoder and zedevgrp to-png differ";
#endif
  }
}

// Names at and beyond the plug-in's 260-character ones: the decoder's
// buffers are its own, so the palette beside each is found, by name and
// by stream.
TEST_F(WicRoute, NamesLongerThanThePluginsFindTheirPalette) {
  const std::size_t lengths[] = {259, 260, 261, 300, 700};
  unsigned seed = 90;
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(testing::Message() << "picture path of " << length << " characters");
    const Picture p = shell_test::NoisePicture(11, 7, ++seed);
    const std::wstring path = shell_test::WriteDeepPair(
        dir_.path(), length, L"L" + std::to_wstring(length) + L".grp", p);
    ASSERT_EQ(path.size(), length);
    const Image by_name = FromFilename(path);
    ASSERT_EQ(by_name.hr, S_OK);
    EXPECT_TRUE(by_name.pixels == PixelsOf(p));
    const Image by_stream = FromFileStream(path);
    ASSERT_EQ(by_stream.hr, S_OK);
    EXPECT_TRUE(by_stream.pixels == PixelsOf(p));
  }
}

// The frame as the decoder gives it: 8-bit indices and the palette's 256
// colours, rows of any part of the picture at any stride.
TEST_F(WicRoute, TheFrameIsIndexedWithThePalettesColours) {
  const Picture p = shell_test::NoisePicture(37, 21, 5);
  const std::wstring path = WritePair(L"frame", p);
  IWICBitmapDecoder* decoder = nullptr;
  ASSERT_EQ(factory_->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, &decoder), S_OK);
  UINT frames = 0;
  EXPECT_EQ(decoder->GetFrameCount(&frames), S_OK);
  EXPECT_EQ(frames, 1u);
  IWICBitmapFrameDecode* frame = nullptr;
  EXPECT_EQ(decoder->GetFrame(1, &frame), WINCODEC_ERR_FRAMEMISSING);
  ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
  // Both objects keep COM's rules of identity; the frame answers for the
  // bitmap source its interface derives from.
  EXPECT_EQ(shell_test::IdentityFaults(decoder, {IID_IWICBitmapDecoder}), "");
  EXPECT_EQ(shell_test::IdentityFaults(frame, {IID_IWICBitmapFrameDecode, IID_IWICBitmapSource}),
            "");
  decoder->Release();  // the frame keeps what it needs
  WICPixelFormatGUID format;
  ASSERT_EQ(frame->GetPixelFormat(&format), S_OK);
  EXPECT_TRUE(IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed));
  IWICPalette* palette = nullptr;
  ASSERT_EQ(factory_->CreatePalette(&palette), S_OK);
  ASSERT_EQ(frame->CopyPalette(palette), S_OK);
  WICColor colours[256];
  UINT count = 0;
  ASSERT_EQ(palette->GetColors(256, colours, &count), S_OK);
  EXPECT_EQ(count, 256u);
  const auto table = grp::PaletteFromBytes(p.pal);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(colours[i], 0xFF000000u | (*table)[i].rgbRed << 16 | (*table)[i].rgbGreen << 8 |
                              (*table)[i].rgbBlue) << i;
  palette->Release();
  struct Case {
    const char* name;
    WICRect rect;
    UINT stride;
    HRESULT expected;
  };
  const Case cases[] = {
      {"whole, packed", {0, 0, 37, 21}, 37, S_OK},
      {"a middle part, wide stride", {3, 4, 10, 7}, 64, S_OK},
      {"the last pixel", {36, 20, 1, 1}, 1, S_OK},
      {"one column past", {30, 0, 8, 1}, 8, E_INVALIDARG},
      {"one row past", {0, 15, 37, 7}, 37, E_INVALIDARG},
      {"stride below the width", {0, 0, 37, 2}, 36, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UINT size = c.expected == S_OK ? c.stride * (c.rect.Height - 1) + c.rect.Width : 4096;
    Bytes buffer(size + 16, 0xAB);
    EXPECT_EQ(frame->CopyPixels(&c.rect, c.stride, size, buffer.data()), c.expected);
    if (c.expected != S_OK) continue;
    for (INT y = 0; y < c.rect.Height; ++y)
      for (INT x = 0; x < c.rect.Width; ++x)
        ASSERT_EQ(buffer[y * c.stride + x], p.indices[(c.rect.Y + y) * 37 + c.rect.X + x]);
    EXPECT_EQ(buffer[size], 0xAB) << "written past the last row";
    if (size > 1)
      EXPECT_EQ(frame->CopyPixels(&c.rect, c.stride, size - 1, buffer.data()),
                WINCODEC_ERR_INSUFFICIENTBUFFER);
  }
  frame->Release();
}

// What the decoder must refuse: WIC then finds no decoder, and the decoder
// itself answers why.
TEST_F(WicRoute, WhatIsNotAListedGrpIsRefusedWithItsReason) {
  const Picture good = shell_test::NoisePicture(16, 8, 3);
  ASSERT_TRUE(shell_test::WriteFileW(dir_.File(L"nopalette.GRP"), good.grp));
  const Bytes cut(good.grp.begin(), good.grp.end() - 1);
  ASSERT_TRUE(shell_test::WriteFileW(dir_.File(L"cut.GRP"), cut));
  ASSERT_TRUE(shell_test::WriteFileW(dir_.File(L"cut.PAL"), good.pal));
  const Bytes refused{0x01, 0x02, 0xFF, 0x01, 0xFF, 0xFF};
  ASSERT_TRUE(shell_test::WriteFileW(dir_.File(L"refused.GRP"), refused));
  ASSERT_TRUE(shell_test::WriteFileW(dir_.File(L"refused.PAL"), good.pal));
  // A GRP under another name: its palette is there, but the name is not a GRP's.
  const std::wstring other = WritePair(L"renamed", good, L".dat");
  // What QueryCapability looks at is what the plug-in lists by; a listed
  // file can still fail to decode.
  struct Case {
    const wchar_t* name;
    bool listed;
    HRESULT reason;
  };
  const Case cases[] = {
      {L"nopalette.GRP", false, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {L"cut.GRP", false, WINCODEC_ERR_BADHEADER},
      {L"refused.GRP", true, WINCODEC_ERR_BADHEADER},
      {L"renamed.dat", false, WINCODEC_ERR_COMPONENTNOTFOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
    const std::wstring path = dir_.File(c.name);
    EXPECT_TRUE(FAILED(FromFilename(path).hr));
    IStream* stream = nullptr;
    ASSERT_EQ(SHCreateStreamOnFileEx(path.c_str(), STGM_READ, 0, FALSE, nullptr, &stream), S_OK);
    IWICBitmapDecoder* decoder = Direct();
    ASSERT_NE(decoder, nullptr);
    DWORD capability = 1;
    EXPECT_EQ(decoder->QueryCapability(stream, &capability), S_OK);
    EXPECT_EQ(capability != 0, c.listed);
    EXPECT_EQ(decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand), c.reason);
    decoder->Release();
    stream->Release();
  }
  // A stream without a name: the same bytes, nowhere to find a palette.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, good.grp.size());
  std::memcpy(GlobalLock(memory), good.grp.data(), good.grp.size());
  GlobalUnlock(memory);
  IStream* nameless = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(memory, TRUE, &nameless), S_OK);
  EXPECT_TRUE(FAILED(FromStream(nameless).hr));
  IWICBitmapDecoder* decoder = Direct();
  EXPECT_EQ(decoder->Initialize(nameless, WICDecodeMetadataCacheOnDemand),
            HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
  decoder->Release();
  nameless->Release();
}

// QueryCapability takes a listed picture and leaves the stream where it was.
TEST_F(WicRoute, QueryCapabilityTakesAListedPictureAndKeepsThePosition) {
  const std::wstring path = WritePair(L"capable", shell_test::NoisePicture(9, 9, 8));
  IStream* stream = nullptr;
  ASSERT_EQ(SHCreateStreamOnFileEx(path.c_str(), STGM_READ, 0, FALSE, nullptr, &stream), S_OK);
  LARGE_INTEGER to;
  to.QuadPart = 5;
  ASSERT_EQ(stream->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
  IWICBitmapDecoder* decoder = Direct();
  DWORD capability = 0;
  EXPECT_EQ(decoder->QueryCapability(stream, &capability), S_OK);
  EXPECT_TRUE(capability & WICBitmapDecoderCapabilityCanDecodeAllImages);
  ULARGE_INTEGER at;
  to.QuadPart = 0;
  ASSERT_EQ(stream->Seek(to, STREAM_SEEK_CUR, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 5u);
  decoder->Release();
  stream->Release();
}

// The decoder is free-threaded: sixteen threads initialising one object at
// once, each with a stream of its own; one succeeds, the rest are refused.
TEST_F(WicRoute, RacingInitialisationsLoadOnce) {
  constexpr int kThreads = 16;
  const std::wstring path = WritePair(L"race", shell_test::NoisePicture(64, 32, 9));
  struct Race {
    IWICBitmapDecoder* decoder = nullptr;
    IStream* streams[kThreads] = {};
    volatile LONG waiting = kThreads, next = 0;
    LONG succeeded = 0, refused = 0;
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    Race race;
    race.decoder = Direct();
    ASSERT_NE(race.decoder, nullptr);
    for (IStream*& stream : race.streams)
      ASSERT_EQ(SHCreateStreamOnFileEx(path.c_str(), STGM_READ, 0, FALSE, nullptr, &stream), S_OK);
    struct Runner {
      static DWORD WINAPI Run(void* context) {
        auto* r = static_cast<Race*>(context);
        IStream* stream = r->streams[InterlockedIncrement(&r->next) - 1];
        InterlockedDecrement(&r->waiting);
        while (r->waiting > 0) YieldProcessor();
        const HRESULT hr = r->decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand);
        if (hr == S_OK) InterlockedIncrement(&r->succeeded);
        if (hr == WINCODEC_ERR_WRONGSTATE) InterlockedIncrement(&r->refused);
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
    UINT frames = 0;
    EXPECT_EQ(race.decoder->GetFrameCount(&frames), S_OK);
    EXPECT_EQ(frames, 1u);
    race.decoder->Release();
    for (IStream* stream : race.streams) stream->Release();
  }
}

// Every counted import of the module (its allocations and its palette's
// file calls) failed in turn while a picture is opened and copied out: each
// failure gives a failing result and leaves no file open.
TEST_F(WicRoute, EveryImportFailedInTurn) {
  const std::wstring path = WritePair(L"fault", shell_test::NoisePicture(40, 30, 4));
  host::Plugin module(shell_test::kHandlerFile);
  ASSERT_TRUE(module.loaded());
  using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
  auto get_class_object =
      reinterpret_cast<GetClassObject>(GetProcAddress(module.module(), "DllGetClassObject"));
  ASSERT_NE(get_class_object, nullptr);
  const auto run = [&]() {
    IClassFactory* factory = nullptr;
    HRESULT hr = get_class_object(kDecoder, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    IWICBitmapDecoder* decoder = nullptr;
    hr = factory->CreateInstance(nullptr, IID_IWICBitmapDecoder, reinterpret_cast<void**>(&decoder));
    factory->Release();
    if (FAILED(hr)) return hr;
    IStream* stream = nullptr;
    hr = SHCreateStreamOnFileEx(path.c_str(), STGM_READ, 0, FALSE, nullptr, &stream);
    if (SUCCEEDED(hr)) {
      hr = decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand);
      stream->Release();
    }
    IWICBitmapFrameDecode* frame = nullptr;
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
    if (SUCCEEDED(hr)) {
      Bytes pixels(40 * 30);
      hr = frame->CopyPixels(nullptr, 40, 40 * 30, pixels.data());
      frame->Release();
    }
    decoder->Release();
    return hr;
  };
  long clean_calls[host::Monitor::kCallKinds];
  {
    host::Monitor monitor(module);
    ASSERT_EQ(run(), S_OK);
    for (int k = 0; k < host::Monitor::kCallKinds; ++k)
      clean_calls[k] = monitor.calls(static_cast<host::Monitor::Call>(k));
  }
  EXPECT_GE(clean_calls[host::Monitor::kFopen], 1);  // the palette
  EXPECT_GE(clean_calls[host::Monitor::kMalloc], 3);  // objects, file bytes, rows
  for (int k = 0; k < host::Monitor::kCallKinds; ++k) {
    const auto kind = static_cast<host::Monitor::Call>(k);
    for (long n = 1; n <= clean_calls[k]; ++n) {
      SCOPED_TRACE(testing::Message() << host::Monitor::Name(kind) << " #" << n);
      host::Monitor monitor(module);
      monitor.FailAt(kind, n);
      EXPECT_TRUE(FAILED(run()));
      EXPECT_EQ(monitor.open_streams(), 0);
    }
  }
}

// Other formats stay theirs: a white BMP, whose last bytes are FF FF, with a
// palette of the same name beside it, opens as the BMP it is, under its own
// name and even under a GRP's name.
TEST_F(WicRoute, ABmpEndingInTheEndMarkStaysABmp) {
  const Picture any = shell_test::NoisePicture(4, 4, 1);
  for (const wchar_t* ext : {L".bmp", L".grp"}) {
    SCOPED_TRACE(testing::Message() << std::string(ext, ext + wcslen(ext)));
    const Bytes bmp = WhiteBmp(52, 35);
    ASSERT_EQ(bmp[bmp.size() - 1], 0xFF);
    ASSERT_EQ(bmp[bmp.size() - 2], 0xFF);
    const std::wstring stem = std::wstring(L"white") + (ext[1] == L'b' ? L"b" : L"g");
    ASSERT_TRUE(shell_test::WriteFileW(dir_.File(stem + L".PAL"), any.pal));
    const std::wstring path = dir_.File(stem + ext);
    ASSERT_TRUE(shell_test::WriteFileW(path, bmp));
    const Image got = FromFilename(path);
    ASSERT_EQ(got.hr, S_OK);
    EXPECT_TRUE(IsEqualGUID(got.container, GUID_ContainerFormatBmp));
    EXPECT_EQ(got.width, 52u);
    EXPECT_EQ(got.height, 35u);
  }
}

}  // namespace
