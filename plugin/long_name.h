// The long form of a picture path a host hands over. Hosts may pass 8.3
// short paths (MIXE~V1O.GRP); a palette's short name is its own, not the
// picture's with the extension swapped, so the palette names are built from
// the picture's long name. Off Windows there are no short names, and a
// LongName is always empty.
#pragma once

#include "grp_codec.h"
#include "platform.h"

namespace zedev {

class LongName {
 public:
  // `path` in the ANSI code page, or UTF-16. Never reads past its terminator.
  explicit LongName(const char* path);
  explicit LongName(const wchar_t* path);
  LongName(const LongName&) = delete;
  LongName& operator=(const LongName&) = delete;

  // True when the path has a long form that differs from it and leaves room
  // for either palette name; otherwise the path is used as it was given.
  explicit operator bool() const { return found_; }
  // The long form, UTF-16 (only when found).
  const wchar_t* get() const { return name_; }

 private:
  bool found_ = false;
  wchar_t name_[grp::kMaxPath] = {};
};

}  // namespace zedev
