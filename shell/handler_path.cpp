#include "handler_path.h"

#include <cwchar>
#include <memory>

#include "grp_codec.h"

namespace zedev_shell {
namespace {

// The longest path a host can hand over, terminator included.
constexpr std::size_t kLongestPath = 32768;

// The path the picture's palette is looked for beside: `given` with every
// short (8.3) component expanded (grp::LongFormWith, the plug-in's rule),
// since a short picture name does not lead to its palette's short name;
// else `given` itself. False when the long form does not fit `capacity`.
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

struct FreeWide {
  void operator()(wchar_t* p) const { std::free(p); }
};
using WidePath = std::unique_ptr<wchar_t, FreeWide>;

WidePath NewPathBuffer() {
  return WidePath(static_cast<wchar_t*>(std::malloc(kLongestPath * sizeof(wchar_t))));
}

// The `\\?\` form of `path` (grp::ExtendedFormWith, the converter's rule)
// into `out` of kLongestPath characters: false where it stands as given.
bool ExtendedInto(const wchar_t* path, std::size_t length, wchar_t* out) {
  return grp::ExtendedFormWith(path, length, out, kLongestPath,
                               [](const wchar_t* given, wchar_t* into, std::size_t room) {
                                 return GetFullPathNameW(given, static_cast<DWORD>(room), into,
                                                         nullptr);
                               }) != 0;
}

// `path` as the system takes it: in its `\\?\` form when it is long, so
// that the picture and the palette beside it open past MAX_PATH; else
// unchanged. Null when out of memory.
WidePath SystemForm(WidePath path) {
  const std::size_t length = std::wcslen(path.get());
  if (!grp::WantsExtendedForm(path.get(), length)) return path;
  WidePath extended = NewPathBuffer();
  if (!extended) return nullptr;
  return ExtendedInto(path.get(), length, extended.get()) ? std::move(extended) : std::move(path);
}

}  // namespace

grp::FilePtr SystemPathOpener::operator()(const wchar_t* name) const {
  const std::size_t length = std::wcslen(name);
  if (!grp::WantsExtendedForm(name, length)) return grp::OpenFileForReading(name);
  const WidePath extended = NewPathBuffer();
  if (!extended) return nullptr;
  return grp::OpenFileForReading(ExtendedInto(name, length, extended.get()) ? extended.get() : name);
}

LONG HandlerPath::Stage() const { return InterlockedCompareExchange(&stage_, kEmpty, kEmpty); }

const wchar_t* HandlerPath::get() const { return Stage() == kReady ? path_ : nullptr; }

HRESULT HandlerPath::Set(LPCWSTR given) {
  if (!given) return E_INVALIDARG;
  if (Stage() != kEmpty) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  const std::size_t length = std::wcslen(given);
  if (length == 0 || length >= kLongestPath) return E_INVALIDARG;
  WidePath resolved = NewPathBuffer();
  if (!resolved) return E_OUTOFMEMORY;
  if (!ResolveLongName(given, resolved.get(), kLongestPath)) return E_INVALIDARG;
  resolved = SystemForm(std::move(resolved));
  if (!resolved) return E_OUTOFMEMORY;
  // Only the call that moves the stage on from kEmpty keeps its copy.
  if (InterlockedCompareExchange(&stage_, kSetting, kEmpty) != kEmpty)
    return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  path_ = resolved.release();
  InterlockedExchange(&stage_, kReady);
  return S_OK;
}

HRESULT HandlerPath::SetFromItem(IShellItem* item) {
  if (!item) return E_INVALIDARG;
  if (Stage() != kEmpty) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  LPWSTR name = nullptr;
  const HRESULT hr = item->GetDisplayName(SIGDN_FILESYSPATH, &name);
  if (FAILED(hr)) return hr;
  if (!name) return E_FAIL;
  const HRESULT result = Set(name);
  CoTaskMemFree(name);
  return result;
}

}  // namespace zedev_shell
