// The C statuses and the codec's refusals side by side: one row a status,
// in the order of zedevgrp_status, each naming the refusal it stands for (or
// none) and the words of the statuses that have no refusal. The compiler
// checks the table against both enumerations, so that a value inserted in
// either one breaks the build instead of shifting words or mappings.
#pragma once

#include <cstddef>

#include "grp_picture.h"
#include "zedevgrp.h"

namespace zedevgrp_lib {

struct StatusRow {
  zedevgrp_status status;
  bool has_refusal;      // false: the status comes from the library itself
  grp::Refusal refusal;  // what the codec says for it, when has_refusal
  const char* text;      // the status's own words, when !has_refusal
};

inline constexpr StatusRow kStatusRows[] = {
    {ZEDEVGRP_OK, true, grp::Refusal::None, nullptr},
    {ZEDEVGRP_PICTURE_DOES_NOT_OPEN, true, grp::Refusal::PictureDoesNotOpen, nullptr},
    {ZEDEVGRP_PICTURE_SIZE_FAILED, true, grp::Refusal::PictureSizeFailed, nullptr},
    {ZEDEVGRP_PICTURE_SHORT_READ, true, grp::Refusal::PictureShortRead, nullptr},
    {ZEDEVGRP_NO_MEMORY, true, grp::Refusal::NoMemory, nullptr},
    {ZEDEVGRP_NOT_GRP, true, grp::Refusal::NotGrp, nullptr},
    {ZEDEVGRP_TOO_LARGE, true, grp::Refusal::TooLarge, nullptr},
    {ZEDEVGRP_NO_PALETTE_NAME, true, grp::Refusal::NoPaletteName, nullptr},
    {ZEDEVGRP_NO_PALETTE, true, grp::Refusal::NoPalette, nullptr},
    {ZEDEVGRP_PALETTE_TOO_SHORT, true, grp::Refusal::PaletteTooShort, nullptr},
    {ZEDEVGRP_BAD_ARGUMENT, false, {}, "a null pointer or a size that does not fit"},
    {ZEDEVGRP_NOT_STORABLE, false, {}, "the image cannot be stored as a GRP picture"},
    {ZEDEVGRP_BAD_NAME, false, {}, "the picture's name cannot be written"},
    {ZEDEVGRP_WRITE_FAILED, false, {}, "the picture could not be written"},
};
inline constexpr std::size_t kStatusCount = sizeof kStatusRows / sizeof *kStatusRows;

// The status a refusal of the codec's is given. Every refusal is named, so
// that -Werror=switch stops the build when one is added; the two that the
// open and describe paths never give fall back to NOT_GRP.
constexpr zedevgrp_status StatusOfRefusal(grp::Refusal refusal) {
  switch (refusal) {
    case grp::Refusal::None: return ZEDEVGRP_OK;
    case grp::Refusal::PictureDoesNotOpen: return ZEDEVGRP_PICTURE_DOES_NOT_OPEN;
    case grp::Refusal::PictureSizeFailed: return ZEDEVGRP_PICTURE_SIZE_FAILED;
    case grp::Refusal::PictureShortRead: return ZEDEVGRP_PICTURE_SHORT_READ;
    case grp::Refusal::NoMemory: return ZEDEVGRP_NO_MEMORY;
    case grp::Refusal::NotGrp: return ZEDEVGRP_NOT_GRP;
    case grp::Refusal::TooLarge: return ZEDEVGRP_TOO_LARGE;
    case grp::Refusal::NoPaletteName: return ZEDEVGRP_NO_PALETTE_NAME;
    case grp::Refusal::NoPalette: return ZEDEVGRP_NO_PALETTE;
    case grp::Refusal::PaletteTooShort: return ZEDEVGRP_PALETTE_TOO_SHORT;
    case grp::Refusal::NameIsPalette:
    case grp::Refusal::NoThumbnailSize: return ZEDEVGRP_NOT_GRP;
  }
  return ZEDEVGRP_NOT_GRP;
}

// The status of a failed whole-file read, through the refusal it is.
constexpr zedevgrp_status StatusOfRead(grp::ReadStatus status) {
  return StatusOfRefusal(grp::RefusalOfRead(status));
}

constexpr bool RowsFollowTheStatuses() {
  for (std::size_t i = 0; i < kStatusCount; ++i)
    if (static_cast<std::size_t>(kStatusRows[i].status) != i) return false;
  return true;
}

constexpr bool RowsAndMappingAgree() {
  for (const StatusRow& row : kStatusRows) {
    if (row.has_refusal != (row.text == nullptr)) return false;
    if (row.has_refusal && StatusOfRefusal(row.refusal) != row.status) return false;
  }
  return true;
}

static_assert(RowsFollowTheStatuses(), "kStatusRows must list zedevgrp_status in order");
static_assert(kStatusCount == static_cast<std::size_t>(ZEDEVGRP_WRITE_FAILED) + 1,
              "every zedevgrp_status needs its row");
static_assert(RowsAndMappingAgree(),
              "a row's refusal must map back to its status, and only rows without one have words");

}  // namespace zedevgrp_lib
