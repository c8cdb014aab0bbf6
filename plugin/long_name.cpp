/*
 * Looks up a path's long form at construction, widening a byte path to UTF-16 first so both
 * constructors share one lookup.
 */
#include "long_name.h"

namespace zedev {
namespace {

grp::LongForm Lengthen(const wchar_t* wide, wchar_t (&out)[grp::kMaxPath]) {
  return grp::LongFormWith(wide, out, grp::kMaxPath,
                           [](const wchar_t* path, wchar_t* into, std::size_t capacity) {
                             return GetLongPathNameW(path, into, static_cast<DWORD>(capacity));
                           });
}

}  // namespace

LongName::LongName(const wchar_t* path) {
  if (path) form_ = Lengthen(path, name_);
}

LongName::LongName(const char* path) {
  if (!path) return;
  wchar_t wide[grp::kMaxPath];
  // Zero means a byte invalid in the code page or a path over kMaxPath units, terminator included;
  // form_ then stays AsGiven.
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide, grp::kMaxPath) == 0)
    return;
  form_ = Lengthen(wide, name_);
}

}  // namespace zedev
