#include "handler_path.h"

#include <cwchar>
#include <memory>

#include "grp_codec.h"

namespace zedev_shell {
namespace {

// The longest path a host can hand over, terminator included.
constexpr std::size_t kLongestPath = 32768;

void ResolveLongName(const wchar_t* given, wchar_t* out, std::size_t capacity) {
  const DWORD n = GetLongPathNameW(given, out, static_cast<DWORD>(capacity));
  if (n == 0 || n >= grp::kMaxPath - 2) std::wcsncpy(out, given, capacity);
  out[capacity - 1] = L'\0';
}

struct FreeWide {
  void operator()(wchar_t* p) const { std::free(p); }
};

}  // namespace

LONG HandlerPath::Stage() const { return InterlockedCompareExchange(&stage_, kEmpty, kEmpty); }

const wchar_t* HandlerPath::get() const { return Stage() == kReady ? path_ : nullptr; }

HRESULT HandlerPath::Set(LPCWSTR given) {
  if (!given) return E_INVALIDARG;
  if (Stage() != kEmpty) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  const std::size_t length = std::wcslen(given);
  if (length == 0 || length >= kLongestPath) return E_INVALIDARG;
  std::unique_ptr<wchar_t, FreeWide> resolved(
      static_cast<wchar_t*>(std::malloc(kLongestPath * sizeof(wchar_t))));
  if (!resolved) return E_OUTOFMEMORY;
  ResolveLongName(given, resolved.get(), kLongestPath);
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
