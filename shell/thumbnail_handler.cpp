// The thumbnail handler object: IInitializeWithFile (and IInitializeWithItem
// for hosts that hand over a shell item) takes the picture's path,
// IThumbnailProvider gives a 32-bit bitmap from the codec's thumbnail. One
// object makes one thumbnail at a time on the thread that calls it; nothing
// here starts a thread, shows a window or keeps a file open between calls.
#include <windows.h>
#include <propsys.h>
#include <shobjidl.h>
#include <thumbcache.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "com_object.h"
#include "grp_thumbnail.h"
#include "handler.h"
#include "handler_path.h"

namespace zedev_shell {
namespace {

// What GetThumbnail answers for a file the plug-in would not list.
constexpr HRESULT kNotListed = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

HRESULT HresultOf(grp::Refusal refusal) {
  switch (refusal) {
    case grp::Refusal::None: return S_OK;
    case grp::Refusal::NoMemory: return E_OUTOFMEMORY;
    case grp::Refusal::TooLarge: return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    case grp::Refusal::PictureDoesNotOpen: return HRESULT_FROM_WIN32(ERROR_OPEN_FAILED);
    case grp::Refusal::NoPaletteName:
    case grp::Refusal::NoPalette: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case grp::Refusal::NoThumbnailSize: return E_INVALIDARG;
    case grp::Refusal::PictureSizeFailed:
    case grp::Refusal::PictureShortRead:
    case grp::Refusal::NotGrp:
    case grp::Refusal::PaletteTooShort:
    case grp::Refusal::NameIsPalette: break;
  }
  return E_FAIL;
}

// A top-down 32-bit DIB section of `size`, its pixels at `bits`, or null.
HBITMAP TopDownBitmap(grp::ThumbnailSize size, void*& bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(size.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(size.height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  if (!bits) {
    DeleteObject(bitmap);
    return nullptr;
  }
  return bitmap;
}

// Owns a bitmap until it is handed over.
struct BitmapGuard {
  HBITMAP bitmap;
  ~BitmapGuard() {
    if (bitmap) DeleteObject(bitmap);
  }
  HBITMAP release() {
    HBITMAP handed = bitmap;
    bitmap = nullptr;
    return handed;
  }
};

class ThumbnailHandler final
    : public ComObject<ThumbnailHandler, IThumbnailProvider, IInitializeWithFile,
                       IInitializeWithItem> {
 public:
  // IInitializeWithFile, IInitializeWithItem: the path is taken once.
  STDMETHODIMP Initialize(LPCWSTR pszFilePath, DWORD) override { return path_.Set(pszFilePath); }
  STDMETHODIMP Initialize(IShellItem* psi, DWORD) override { return path_.SetFromItem(psi); }

  // IThumbnailProvider: the picture is read on each call, in chunks, once
  // to scan it and once to decode the rows the thumbnail samples, straight
  // into the bitmap; nothing is kept after it returns. The caller owns the
  // bitmap.
  STDMETHODIMP GetThumbnail(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha) override {
    if (!phbmp) return E_POINTER;
    *phbmp = nullptr;
    if (pdwAlpha) *pdwAlpha = WTSAT_UNKNOWN;
    const wchar_t* path = path_.get();
    if (!path) return E_UNEXPECTED;
    // A file the plug-in would not list (no palette beside it, or no end
    // mark yet, as in a half-copied picture) keeps the blank icon.
    // Palette names as long as the path: the handler is no plug-in, and its
    // buffers are its own.
    constexpr grp::PaletteNames kNames = grp::PaletteNames::AnyLength;
    const std::size_t length = std::wcslen(path);
    if (!grp::IsSupportedWith<kNames>(path, length, grp::ReadOnlyOpener{})) return kNotListed;
    grp::ThumbnailReader reader;
    const grp::Refusal opened = reader.Open<kNames>(path, length, grp::ReadOnlyOpener{}, cx,
                                                    grp::kThumbnailBlockLimit);
    if (opened != grp::Refusal::None) return HresultOf(opened);
    void* bits = nullptr;
    BitmapGuard bitmap{TopDownBitmap(reader.size(), bits)};
    if (!bitmap.bitmap) return E_OUTOFMEMORY;
    const auto pitch = static_cast<std::ptrdiff_t>(std::size_t{reader.size().width} * 4);
    const grp::Refusal written = reader.Write(static_cast<std::uint8_t*>(bits), pitch);
    if (written != grp::Refusal::None) return HresultOf(written);
    *phbmp = bitmap.release();
    // Every pixel is opaque: the host may ignore the fourth byte.
    if (pdwAlpha) *pdwAlpha = WTSAT_RGB;
    return S_OK;
  }

 private:
  template <typename T>
  friend void zedev_shell::DestroyObject(T*);
  ~ThumbnailHandler() = default;

  HandlerPath path_;
};

}  // namespace

HRESULT CreateThumbnailHandler(REFIID riid, void** ppv) {
  return CreateObject<ThumbnailHandler>(riid, ppv);
}

}  // namespace zedev_shell
