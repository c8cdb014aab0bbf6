// The Windows Imaging Component decoder: one frame, 8-bit indexed, its
// palette the picture's companion palette. A GRP has no signature, so the
// decoder goes by the stream's name (IStream::Stat): it takes only a name
// ending in ".grp", with its palette beside it by the naming rule and the
// end mark FF FF at the end, as the plug-in lists it; a stream without a
// name has no palette and is refused; a long name's palette is opened in
// its \\?\ form. Its class sorts after the system's decoders, which WIC
// asks first.
#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "com_object.h"
#include "grp_picture.h"
#include "handler.h"
#include "handler_path.h"

namespace zedev_shell {
namespace {

// What Initialize refuses, each for its own reason.
constexpr HRESULT kNoName = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);      // a stream without a name
constexpr HRESULT kNotGrpName = WINCODEC_ERR_COMPONENTNOTFOUND;          // a name not ending in .grp
constexpr HRESULT kNoPalette = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // no palette beside it
constexpr HRESULT kNotGrp = WINCODEC_ERR_BADHEADER;                     // bytes the plug-in would not list

// Palette names as long as the stream's name: the decoder's buffers are its
// own.
constexpr grp::PaletteNames kPaletteNames = grp::PaletteNames::AnyLength;

// The largest picture file read whole from a stream.
constexpr ULONGLONG kLargestFile = 256u << 20;

struct CoTaskText {
  void operator()(wchar_t* p) const { CoTaskMemFree(p); }
};
using StreamName = std::unique_ptr<wchar_t, CoTaskText>;

// The stream's name as Stat gives it, or null.
StreamName NameOf(IStream* stream, ULONGLONG* size) {
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_DEFAULT))) return nullptr;
  if (size) *size = stat.cbSize.QuadPart;
  return StreamName(stat.pwcsName);
}

bool EndsInGrp(const wchar_t* name) {
  const std::size_t n = std::wcslen(name);
  return n >= 4 && _wcsicmp(name + n - 4, L".grp") == 0;
}

HRESULT Seek(IStream* stream, LONGLONG to, DWORD origin, ULARGE_INTEGER* where = nullptr) {
  LARGE_INTEGER at;
  at.QuadPart = to;
  return stream->Seek(at, origin, where);
}

class Decoder;

class Frame final : public ComObject<Frame, IWICBitmapFrameDecode> {
 public:
  explicit Frame(Decoder* decoder);

  // IWICBitmapFrameDecode's base answers too.
  void* Ancestor(REFIID riid) {
    return IsEqualIID(riid, __uuidof(IWICBitmapSource)) ? static_cast<IWICBitmapFrameDecode*>(this)
                                                        : nullptr;
  }

  STDMETHODIMP GetSize(UINT* width, UINT* height) override;
  STDMETHODIMP GetPixelFormat(WICPixelFormatGUID* format) override {
    if (!format) return E_INVALIDARG;
    *format = GUID_WICPixelFormat8bppIndexed;
    return S_OK;
  }
  STDMETHODIMP GetResolution(double* x, double* y) override {
    if (!x || !y) return E_INVALIDARG;
    *x = *y = 96.0;
    return S_OK;
  }
  STDMETHODIMP CopyPalette(IWICPalette* palette) override;
  STDMETHODIMP CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override;
  STDMETHODIMP GetMetadataQueryReader(IWICMetadataQueryReader**) override {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  STDMETHODIMP GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetThumbnail(IWICBitmapSource**) override { return WINCODEC_ERR_CODECNOTHUMBNAIL; }

 private:
  template <typename T>
  friend void zedev_shell::DestroyObject(T*);
  ~Frame();

  Decoder* decoder_;  // a reference held: the picture lives there
};

class Decoder final : public ComObject<Decoder, IWICBitmapDecoder> {
 public:
  // Whether this decoder takes the stream: a .grp name with its palette
  // beside it and the end mark at its end. The stream's position is kept.
  STDMETHODIMP QueryCapability(IStream* stream, DWORD* capability) override {
    if (!stream || !capability) return E_INVALIDARG;
    *capability = 0;
    const StreamName name = NameOf(stream, nullptr);
    if (!name || !EndsInGrp(name.get())) return S_OK;
    if (!grp::OpenCompanionPaletteWith<kPaletteNames>(name.get(), std::wcslen(name.get()),
                                                      SystemPathOpener{}))
      return S_OK;
    ULARGE_INTEGER was;
    if (FAILED(Seek(stream, 0, STREAM_SEEK_CUR, &was))) return S_OK;
    std::uint8_t last[2];
    ULONG got = 0;
    const bool marked = SUCCEEDED(Seek(stream, -2, STREAM_SEEK_END)) &&
                        SUCCEEDED(stream->Read(last, 2, &got)) && got == 2 && grp::IsEndMark(last);
    Seek(stream, static_cast<LONGLONG>(was.QuadPart), STREAM_SEEK_SET);
    if (marked)
      *capability = WICBitmapDecoderCapabilityCanDecodeAllImages |
                    WICBitmapDecoderCapabilityCanDecodeSomeImages;
    return S_OK;
  }

  // Reads the stream whole, decodes it and loads its palette. One call
  // may succeed, even among threads racing on one object (the class is
  // free-threaded); a failed one leaves the decoder as it was.
  STDMETHODIMP Initialize(IStream* stream, WICDecodeOptions) override {
    if (!stream) return E_INVALIDARG;
    if (InterlockedCompareExchange(&stage_, kLoading, kEmpty) != kEmpty)
      return WINCODEC_ERR_WRONGSTATE;
    const HRESULT hr = Load(stream);
    InterlockedExchange(&stage_, SUCCEEDED(hr) ? kReady : kEmpty);
    return hr;
  }

  HRESULT Load(IStream* stream) {
    ULONGLONG size = 0;
    const StreamName name = NameOf(stream, &size);
    if (!name) return kNoName;
    const std::size_t length = std::wcslen(name.get());
    if (!EndsInGrp(name.get())) return kNotGrpName;
    if (size < 2 || size > kLargestFile) return kNotGrp;
    std::unique_ptr<std::uint8_t, grp::FreeDeleter> bytes(
        static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size))));
    if (!bytes) return E_OUTOFMEMORY;
    HRESULT hr = Seek(stream, 0, STREAM_SEEK_SET);
    ULONG got = 0;
    if (SUCCEEDED(hr)) hr = stream->Read(bytes.get(), static_cast<ULONG>(size), &got);
    if (FAILED(hr)) return hr;
    if (got != size) return WINCODEC_ERR_STREAMREAD;
    const std::span<const std::uint8_t> span(bytes.get(), got);
    grp::Picture picture;
    if (!grp::IsEndMark(span.last(2))) return kNotGrp;
    switch (grp::DecodePicture(span, grp::kBlockLimit, picture)) {
      case grp::Refusal::None: break;
      case grp::Refusal::NoMemory: return E_OUTOFMEMORY;
      case grp::Refusal::TooLarge: return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
      default: return kNotGrp;
    }
    if (grp::LoadCompanionPaletteWith<kPaletteNames>(name.get(), length, SystemPathOpener{},
                                                     picture.table) != grp::Refusal::None)
      return kNoPalette;
    picture_ = std::move(picture);
    return S_OK;
  }

  STDMETHODIMP GetContainerFormat(GUID* format) override {
    if (!format) return E_INVALIDARG;
    *format = kGrpContainerFormat;
    return S_OK;
  }
  STDMETHODIMP GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    IWICImagingFactory* factory = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    IWICComponentInfo* component = nullptr;
    hr = factory->CreateComponentInfo(kWicDecoderClsid, &component);
    factory->Release();
    if (FAILED(hr)) return hr;
    hr = component->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(info));
    component->Release();
    return hr;
  }
  STDMETHODIMP CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
  STDMETHODIMP GetMetadataQueryReader(IWICMetadataQueryReader**) override {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  STDMETHODIMP GetPreview(IWICBitmapSource**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
  STDMETHODIMP GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetThumbnail(IWICBitmapSource**) override { return WINCODEC_ERR_CODECNOTHUMBNAIL; }
  STDMETHODIMP GetFrameCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = Ready() ? 1 : 0;
    return Ready() ? S_OK : WINCODEC_ERR_NOTINITIALIZED;
  }
  STDMETHODIMP GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (!frame) return E_INVALIDARG;
    *frame = nullptr;
    if (!Ready()) return WINCODEC_ERR_NOTINITIALIZED;
    if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
    Frame* made = NewObject<Frame>(this);
    if (!made) return E_OUTOFMEMORY;
    *frame = made;
    return S_OK;
  }

  const grp::Picture& picture() const { return picture_; }

 private:
  template <typename T>
  friend void zedev_shell::DestroyObject(T*);
  ~Decoder() = default;

  // picture_ is written only while loading and read only once ready.
  enum : LONG { kEmpty, kLoading, kReady };
  bool Ready() { return InterlockedCompareExchange(&stage_, kEmpty, kEmpty) == kReady; }

  LONG stage_ = kEmpty;
  grp::Picture picture_;
};

Frame::Frame(Decoder* decoder) : decoder_(decoder) { decoder_->AddRef(); }

Frame::~Frame() { decoder_->Release(); }

STDMETHODIMP Frame::GetSize(UINT* width, UINT* height) {
  if (!width || !height) return E_INVALIDARG;
  *width = static_cast<UINT>(decoder_->picture().dims.width);
  *height = static_cast<UINT>(decoder_->picture().dims.height);
  return S_OK;
}

STDMETHODIMP Frame::CopyPalette(IWICPalette* palette) {
  if (!palette) return E_INVALIDARG;
  WICColor colours[256];
  const grp::PaletteTable& table = decoder_->picture().table;
  for (int i = 0; i < 256; ++i)
    colours[i] = 0xFF000000u | static_cast<WICColor>(table[i].rgbRed) << 16 |
                 static_cast<WICColor>(table[i].rgbGreen) << 8 | table[i].rgbBlue;
  return palette->InitializeCustom(colours, 256);
}

STDMETHODIMP Frame::CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) {
  const grp::Picture& p = decoder_->picture();
  const WICRect whole{0, 0, p.dims.width, p.dims.height};
  const WICRect r = rect ? *rect : whole;
  if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || r.X > whole.Width - r.Width ||
      r.Y > whole.Height - r.Height)
    return E_INVALIDARG;
  if (r.Width == 0 || r.Height == 0) return S_OK;
  if (!buffer) return E_INVALIDARG;
  const auto width = static_cast<UINT>(r.Width);
  if (stride < width) return E_INVALIDARG;
  // The last row needs its own bytes only, not a whole stride.
  const std::uint64_t needed = std::uint64_t{stride} * (static_cast<UINT>(r.Height) - 1) + width;
  if (size < needed) return WINCODEC_ERR_INSUFFICIENTBUFFER;
  for (INT y = 0; y < r.Height; ++y)
    std::memcpy(buffer + std::size_t{stride} * static_cast<UINT>(y),
                p.indices.get() + static_cast<std::size_t>(r.Y + y) * whole.Width + r.X, width);
  return S_OK;
}

}  // namespace

HRESULT CreateWicDecoder(REFIID riid, void** ppv) { return CreateObject<Decoder>(riid, ppv); }

}  // namespace zedev_shell
