// The C statuses and the codec's refusals side by side: one row a status,
// in the order of zedevgrp_status, each naming the reading refusal it stands
// for (or none) and the words of the statuses that have no reading refusal;
// then the status each refusal of the writing side (the encoder, the
// kept-palette mapping, the pair writer) is given. The compiler checks the
// table against the enumerations, so that a value inserted in any one
// breaks the build instead of shifting words or mappings.
#pragma once

#include <cstddef>

#include "grp_image.h"
#include "grp_keep_palette.h"
#include "grp_output_names.h"
#include "grp_pair_writer.h"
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

// The status of the encoder's refusal: the image cannot be stored (the last
// three are the encoder's own failures, reported the same way); the message
// says which.
constexpr zedevgrp_status StatusOfEncode(grp::EncodeRefusal refusal) {
  switch (refusal) {
    case grp::EncodeRefusal::None: return ZEDEVGRP_OK;
    case grp::EncodeRefusal::NoPixels:
    case grp::EncodeRefusal::TooWide:
    case grp::EncodeRefusal::TooManyRows:
    case grp::EncodeRefusal::LargerThanBlock:
    case grp::EncodeRefusal::BadPixelBytes:
    case grp::EncodeRefusal::IndexBeyondPalette:
    case grp::EncodeRefusal::IndexEndsRow:
    case grp::EncodeRefusal::IndexTransparent:
    case grp::EncodeRefusal::IndexNotBlack:
    case grp::EncodeRefusal::PixelTransparent:
    case grp::EncodeRefusal::TooManyColours:
    case grp::EncodeRefusal::EncoderRefused:
    case grp::EncodeRefusal::NotScanningBack:
    case grp::EncodeRefusal::NotDecodingBack: return ZEDEVGRP_NOT_STORABLE;
  }
  return ZEDEVGRP_NOT_STORABLE;
}

// The status of a refusal to map an image back onto a kept palette.
constexpr zedevgrp_status StatusOfKeep(grp::KeepRefusal refusal) {
  switch (refusal) {
    case grp::KeepRefusal::None: return ZEDEVGRP_OK;
    case grp::KeepRefusal::NoMemory: return ZEDEVGRP_NO_MEMORY;
    case grp::KeepRefusal::PaletteTooShort:
    case grp::KeepRefusal::OriginalNotGrp:
    case grp::KeepRefusal::SizeDiffers:
    case grp::KeepRefusal::SizeNotStorable:
    case grp::KeepRefusal::BadPixelBytes:
    case grp::KeepRefusal::Transparent:
    case grp::KeepRefusal::IndexBeyondPalette:
    case grp::KeepRefusal::MissingColours:
    case grp::KeepRefusal::EncoderRefused: return ZEDEVGRP_NOT_STORABLE;
  }
  return ZEDEVGRP_NOT_STORABLE;
}

// The status of the pair writer's refusal: the files, not the image, failed.
constexpr zedevgrp_status StatusOfWrite(grp::WriteRefusal refusal) {
  switch (refusal) {
    case grp::WriteRefusal::None: return ZEDEVGRP_OK;
    case grp::WriteRefusal::CannotCreate:
    case grp::WriteRefusal::WriteFailed:
    case grp::WriteRefusal::CannotWrite:
    case grp::WriteRefusal::CannotRename:
    case grp::WriteRefusal::DifferentDirectories:
    case grp::WriteRefusal::IsDirectory: return ZEDEVGRP_WRITE_FAILED;
  }
  return ZEDEVGRP_WRITE_FAILED;
}

// The status of a picture name no palette name can be made beside.
constexpr zedevgrp_status StatusOfName(grp::PictureNameRefusal refusal) {
  switch (refusal) {
    case grp::PictureNameRefusal::None: return ZEDEVGRP_OK;
    case grp::PictureNameRefusal::EndsInPal:
    case grp::PictureNameRefusal::NoExtension:
    case grp::PictureNameRefusal::NoPaletteName: return ZEDEVGRP_BAD_NAME;
  }
  return ZEDEVGRP_BAD_NAME;
}

// Whether `status`, given for a refusal (`refused`) or a success, is the
// library's own row (a writing refusal is no reading refusal) or OK.
constexpr bool WritingStatusFits(zedevgrp_status status, bool refused) {
  const auto index = static_cast<std::size_t>(status);
  if (index >= kStatusCount) return false;
  if (!refused) return status == ZEDEVGRP_OK;
  return status == ZEDEVGRP_NO_MEMORY || !kStatusRows[index].has_refusal;
}

// Every value of each writing enumeration, from None up to the last one,
// lands on a status of its kind. The last value is named here, so that one
// appended needs this line too, and its switch case above.
template <typename Refusal, typename Map>
constexpr bool WritingStatusesFit(Refusal last, Map map) {
  for (int v = 0; v <= static_cast<int>(last); ++v)
    if (!WritingStatusFits(map(static_cast<Refusal>(v)), v != 0)) return false;
  return true;
}

static_assert(WritingStatusesFit(grp::EncodeRefusal::NotDecodingBack, StatusOfEncode),
              "each encoder refusal needs a status of the library's own");
static_assert(WritingStatusesFit(grp::KeepRefusal::NoMemory, StatusOfKeep),
              "each kept-palette refusal needs a status of the library's own");
static_assert(WritingStatusesFit(grp::WriteRefusal::IsDirectory, StatusOfWrite),
              "each write refusal needs a status of the library's own");
static_assert(WritingStatusesFit(grp::PictureNameRefusal::NoPaletteName, StatusOfName),
              "each picture name refusal needs a status of the library's own");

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
