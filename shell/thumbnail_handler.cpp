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
#include <memory>
#include <new>
#include <span>

#include "grp_thumbnail.h"
#include "handler.h"

namespace zedev_shell {
namespace {

// The longest path a host can hand over, terminator included.
constexpr std::size_t kLongestPath = 32768;

// The path the picture's palette is looked for beside: `given` with every
// short (8.3) component expanded (grp::LongFormWith), since a short picture
// name does not lead to its palette's short name; else `given` itself.
// False when the long form does not fit `capacity` characters.
bool ResolveLongName(const wchar_t* given, wchar_t* out, std::size_t capacity) {
  const grp::LongForm form = grp::LongFormWith(
      given, out, capacity, [](const wchar_t* path, wchar_t* into, std::size_t room) {
        return GetLongPathNameW(path, into, static_cast<DWORD>(room));
      });
  if (form == grp::LongForm::TooLong) return false;
  if (form == grp::LongForm::AsGiven) std::wcsncpy(out, given, capacity);
  out[capacity - 1] = L'\0';
  return true;
}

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

// Objects live in malloc'ed memory: operator new would bring the C++
// runtime's thread support into the module.
template <typename T>
T* NewObject() {
  void* memory = std::malloc(sizeof(T));
  return memory ? new (memory) T() : nullptr;
}

template <typename T>
void DestroyObject(T* object) {
  object->~T();
  std::free(object);
}

struct FreeWide {
  void operator()(wchar_t* p) const { std::free(p); }
};

class ThumbnailHandler final : public IThumbnailProvider,
                               public IInitializeWithFile,
                               public IInitializeWithItem {
 public:
  ThumbnailHandler() { AddReference(); }
  ThumbnailHandler(const ThumbnailHandler&) = delete;
  ThumbnailHandler& operator=(const ThumbnailHandler&) = delete;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IThumbnailProvider)))
      *ppv = static_cast<IThumbnailProvider*>(this);
    else if (IsEqualIID(riid, __uuidof(IInitializeWithFile)))
      *ppv = static_cast<IInitializeWithFile*>(this);
    else if (IsEqualIID(riid, __uuidof(IInitializeWithItem)))
      *ppv = static_cast<IInitializeWithItem*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&count_));
  }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = InterlockedDecrement(&count_);
    if (left == 0) DestroyObject(this);
    return static_cast<ULONG>(left);
  }

  // IInitializeWithFile: the path is copied, the file not yet opened.
  STDMETHODIMP Initialize(LPCWSTR pszFilePath, DWORD) override {
    if (!pszFilePath) return E_INVALIDARG;
    if (path_) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    const std::size_t length = std::wcslen(pszFilePath);
    if (length == 0 || length >= kLongestPath) return E_INVALIDARG;
    std::unique_ptr<wchar_t, FreeWide> resolved(
        static_cast<wchar_t*>(std::malloc(kLongestPath * sizeof(wchar_t))));
    if (!resolved) return E_OUTOFMEMORY;
    if (!ResolveLongName(pszFilePath, resolved.get(), kLongestPath)) return E_INVALIDARG;
    path_ = std::move(resolved);
    return S_OK;
  }

  // IInitializeWithItem: items with a file-system path only; a stream
  // without a name has no palette beside it.
  STDMETHODIMP Initialize(IShellItem* psi, DWORD grfMode) override {
    if (!psi) return E_INVALIDARG;
    if (path_) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    LPWSTR name = nullptr;
    const HRESULT hr = psi->GetDisplayName(SIGDN_FILESYSPATH, &name);
    if (FAILED(hr)) return hr;
    if (!name) return E_FAIL;
    const HRESULT result = Initialize(static_cast<LPCWSTR>(name), grfMode);
    CoTaskMemFree(name);
    return result;
  }

  // IThumbnailProvider: the picture is read on each call, in chunks, once
  // to scan it and once to decode the rows the thumbnail samples, straight
  // into the bitmap; nothing is kept after it returns. The caller owns the
  // bitmap.
  STDMETHODIMP GetThumbnail(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha) override {
    if (!phbmp) return E_POINTER;
    *phbmp = nullptr;
    if (pdwAlpha) *pdwAlpha = WTSAT_UNKNOWN;
    if (!path_) return E_UNEXPECTED;
    // Palette names as long as any path a host hands over.
    std::unique_ptr<wchar_t, FreeWide> names(
        static_cast<wchar_t*>(std::malloc(kLongestPath * sizeof(wchar_t))));
    if (!names) return E_OUTOFMEMORY;
    const wchar_t* path = path_.get();
    grp::ThumbnailReader reader;
    const grp::Refusal opened =
        reader.Open(path, std::wcslen(path), grp::ReadOnlyOpener{}, cx, grp::kThumbnailBlockLimit,
                    std::span<wchar_t>(names.get(), kLongestPath));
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
  friend void DestroyObject(T*);
  ~ThumbnailHandler() { ReleaseReference(); }

  LONG count_ = 1;
  std::unique_ptr<wchar_t, FreeWide> path_;
};

class ClassFactory final : public IClassFactory {
 public:
  ClassFactory() { AddReference(); }
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
      return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&count_));
  }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = InterlockedDecrement(&count_);
    if (left == 0) DestroyObject(this);
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* handler = NewObject<ThumbnailHandler>();
    if (!handler) return E_OUTOFMEMORY;
    const HRESULT hr = handler->QueryInterface(riid, ppv);
    handler->Release();  // the caller's reference, if any, keeps it
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      AddReference();
    else
      ReleaseReference();
    return S_OK;
  }

 private:
  template <typename T>
  friend void DestroyObject(T*);
  ~ClassFactory() { ReleaseReference(); }

  LONG count_ = 1;
};

}  // namespace

IClassFactory* NewClassFactory() { return NewObject<ClassFactory>(); }

}  // namespace zedev_shell
