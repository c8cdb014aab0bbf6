// The long form of a picture path a host hands over (grp::LongFormWith, with
// the system's GetLongPathNameW): the palette names are built from it. Off
// Windows there are no short names, and this file is not built.
#pragma once

#include "grp_codec.h"
#include "platform.h"

namespace zedev {

class LongName {
 public:
  // `path` in the ANSI code page, or UTF-16; null gives AsGiven. Never reads
  // past its terminator.
  explicit LongName(const char* path);
  explicit LongName(const wchar_t* path);
  LongName(const LongName&) = delete;
  LongName& operator=(const LongName&) = delete;

  // Found: get() is the long form, UTF-16, of at most kMaxPath - 1
  // characters, every length the palette names are built for. TooLong: the
  // picture's long name is longer, and no palette name can be built beside
  // it (the short path would find a palette that is not the picture's).
  // AsGiven: the path is used as it was given.
  grp::LongForm form() const { return form_; }
  explicit operator bool() const { return form_ == grp::LongForm::Found; }
  const wchar_t* get() const { return name_; }

 private:
  grp::LongForm form_ = grp::LongForm::AsGiven;
  wchar_t name_[grp::kMaxPath] = {};
};

}  // namespace zedev
