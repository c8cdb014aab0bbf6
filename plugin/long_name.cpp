#include "long_name.h"

#include <cwchar>

namespace zedev {
namespace {

// GetLongPathNameW on `wide` into `out`: true when it succeeds, fits a
// palette name of either form (two characters to spare) and differs.
bool Lengthen(const wchar_t* wide, wchar_t (&out)[grp::kMaxPath]) {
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
