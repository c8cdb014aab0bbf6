// The picture's path a handler object is initialised with: set at most once,
// even by threads racing on one object, and read only once set.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <cstdlib>

#include "grp_codec.h"

namespace zedev_shell {

// Opens one name read-only as grp::ReadOnlyOpener does, in its `\\?\`
// form when it is long (grp::ExtendedFormWith, the converter's rule), for
// names the module did not make itself (a stream's).
struct SystemPathOpener {
  grp::FilePtr operator()(const wchar_t* name) const;
};

class HandlerPath {
 public:
  HandlerPath() = default;
  HandlerPath(const HandlerPath&) = delete;
  HandlerPath& operator=(const HandlerPath&) = delete;
  ~HandlerPath() { std::free(path_); }

  // Copies `given` with every short (8.3) component expanded, since a short
  // picture name does not lead to its palette's short name; the path as
  // given where it has no long form or the long form is too long for a
  // palette name; a long path (MAX_PATH or near it) then in its `\\?\`
  // form. The file is not opened. S_OK for the first call that
  // succeeds; ERROR_ALREADY_INITIALIZED after one, E_INVALIDARG for a null,
  // empty or overlong path, E_OUTOFMEMORY; a failure leaves nothing set.
  HRESULT Set(LPCWSTR given);

  // The same for a shell item's file-system path; an item without one (a
  // stream without a name has no palette beside it) is refused with the
  // item's own failure.
  HRESULT SetFromItem(IShellItem* item);

  // The path, or null until Set has succeeded.
  const wchar_t* get() const;

 private:
  enum : LONG { kEmpty, kSetting, kReady };
  LONG Stage() const;

  mutable LONG stage_ = kEmpty;
  wchar_t* path_ = nullptr;  // malloc'ed; written only between kSetting and kReady
};

}  // namespace zedev_shell
