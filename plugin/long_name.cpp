#include "long_name.h"

#include <cwchar>

namespace zedev {
namespace {

// GetLongPathNameW on `wide` into `out`: true when it succeeds, fits a
// palette name of either form (two characters to spare) and differs. A
// short name the system made holds a '~' (MIXE~V1O.GRP, PROGRA~1): a path
// without one is taken as it stands. GetLongPathNameW looks up every folder
// of the path, which under Wine cost more than decoding a 640 x 400 picture.
bool Lengthen(const wchar_t* wide, wchar_t (&out)[grp::kMaxPath]) {
  if (!std::wcschr(wide, L'~')) return false;
  const DWORD n = GetLongPathNameW(wide, out, grp::kMaxPath);
  if (n == 0 || n + 2 >= grp::kMaxPath) return false;
  return std::wcscmp(out, wide) != 0;
}

}  // namespace

LongName::LongName(const wchar_t* path) {
  if (path) found_ = Lengthen(path, name_);
}

LongName::LongName(const char* path) {
  if (!path) return;
  wchar_t wide[grp::kMaxPath];
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide, grp::kMaxPath) == 0)
    return;
  found_ = Lengthen(wide, name_);
}

}  // namespace zedev
