// The C face of the codec: plain structs and a status enumeration over
// grp_picture.h and grp_image.h. No C++ exception leaves this file.
#include "zedevgrp.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "grp_image.h"
#include "grp_picture.h"
#include "grp_report.h"
#include "grp_keep_palette.h"
#include "grp_pair_writer.h"
#include "zedev_version.h"

namespace {

zedevgrp_status FromRefusal(grp::Refusal refusal) {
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
    // Only the examination and the thumbnails give these, never OpenPicture.
    case grp::Refusal::NameIsPalette:
    case grp::Refusal::NoThumbnailSize: break;
  }
  return ZEDEVGRP_NOT_GRP;
}

zedevgrp_status FromRead(grp::ReadStatus status) { return FromRefusal(grp::RefusalOfRead(status)); }

void SetMessage(char* message, std::size_t size, const std::string& text) {
  if (message == nullptr || size == 0) return;
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(message, text.data(), n);
  message[n] = '\0';
}

// Hands a decoded picture over as the C struct, or ZEDEVGRP_NO_MEMORY.
zedevgrp_status HandOver(grp::Picture& picture, zedevgrp_picture** out) {
  auto* result = static_cast<zedevgrp_picture*>(std::calloc(1, sizeof(zedevgrp_picture)));
  if (result == nullptr) return ZEDEVGRP_NO_MEMORY;
  result->width = picture.dims.width;
  result->height = picture.dims.height;
  for (int i = 0; i < 256; ++i)
    picture.Rgb(i, result->colours[i][0], result->colours[i][1], result->colours[i][2]);
  result->indices = picture.indices.release();
  *out = result;
  return ZEDEVGRP_OK;
}

bool EndsInGrp(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n < 4) return false;
  const char* tail = path + n - 4;
  for (int i = 0; i < 4; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ".grp"[i]) return false;
  }
  return true;
}

// `count` pixels of `channels` bytes (3 or 4) as RGBA: the caller's own
// bytes, or RGB widened into `storage`. Throws only std::bad_alloc.
std::span<const std::uint8_t> AsRgba(const uint8_t* pixels, int channels, std::size_t count,
                                     std::vector<std::uint8_t>& storage) {
  if (channels == 4) return {pixels, count * 4};
  storage.resize(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(&storage[4 * i], pixels + 3 * i, 3);
    storage[4 * i + 3] = 255;
  }
  return storage;
}

// Writes an encoded pair both or neither; the failure in `message`.
zedevgrp_status WriteEncoded(const char* grp_path, const std::string& pal_path,
                             const grp::EncodedGrp& encoded, char* message,
                             std::size_t message_size) {
  if (const grp::PairWrite written = grp::WritePair(grp_path, pal_path, encoded.grp, encoded.pal);
      !written.error.empty()) {
    SetMessage(message, message_size, written.error);
    return ZEDEVGRP_WRITE_FAILED;
  }
  SetMessage(message, message_size, "");
  return ZEDEVGRP_OK;
}

// The encoder's refusal or the pair's write failure for an image.
zedevgrp_status Write(const char* grp_path, const grp::ImageView& image, char* message,
                      std::size_t message_size) {
  std::string pal_path;
  if (std::string error = grp::OutputPalettePath(grp_path, pal_path); !error.empty()) {
    SetMessage(message, message_size, error);
    return ZEDEVGRP_BAD_NAME;
  }
  grp::EncodedGrp encoded;
  if (std::string error = grp::EncodeImage(image, encoded); !error.empty()) {
    SetMessage(message, message_size, error);
    return ZEDEVGRP_NOT_STORABLE;
  }
  return WriteEncoded(grp_path, pal_path, encoded, message, message_size);
}

// Whether the sizes can describe pixels in memory at all; a size no GRP can
// have is the encoder's to refuse, in its own words.
bool PixelCount(std::int32_t width, std::int32_t height, std::size_t& count) {
  if (width < 1 || height < 1) return false;
  const auto n = grp::CheckedMul(static_cast<std::uint64_t>(width),
                                 static_cast<std::uint64_t>(height), SIZE_MAX / 4);
  if (!n) return false;
  count = static_cast<std::size_t>(*n);
  return true;
}

// The encoder's refusal of a size, before any pixel is copied.
std::string SizeRefusal(std::int32_t width, std::int32_t height) {
  try {
    return grp::CheckGrpSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  } catch (...) {
    return zedevgrp_status_text(ZEDEVGRP_NO_MEMORY);
  }
}

}  // namespace

extern "C" {

const char* zedevgrp_status_text(zedevgrp_status status) {
  switch (status) {
    case ZEDEVGRP_OK: return "no error";
    case ZEDEVGRP_PICTURE_DOES_NOT_OPEN:
    case ZEDEVGRP_PICTURE_SIZE_FAILED:
    case ZEDEVGRP_PICTURE_SHORT_READ:
    case ZEDEVGRP_NO_MEMORY:
    case ZEDEVGRP_NOT_GRP:
    case ZEDEVGRP_TOO_LARGE:
    case ZEDEVGRP_NO_PALETTE_NAME:
    case ZEDEVGRP_NO_PALETTE:
    case ZEDEVGRP_PALETTE_TOO_SHORT:
      return grp::RefusalText(static_cast<grp::Refusal>(status));
    case ZEDEVGRP_BAD_ARGUMENT: return "a null pointer or a size that does not fit";
    case ZEDEVGRP_NOT_STORABLE: return "the image cannot be stored as a GRP picture";
    case ZEDEVGRP_BAD_NAME: return "the picture's name cannot be written";
    case ZEDEVGRP_WRITE_FAILED: return "the picture could not be written";
    case ZEDEVGRP_STATUS_MAX_: break;
  }
  return "unknown status";
}

const char* zedevgrp_version(void) { return ZEDEV_VERSION_TEXT; }

zedevgrp_status zedevgrp_open(const char* path, zedevgrp_picture** out) {
  if (out != nullptr) *out = nullptr;
  if (path == nullptr || out == nullptr) return ZEDEVGRP_BAD_ARGUMENT;
  grp::Picture picture;
  if (const grp::Refusal r = grp::OpenPicture(path, grp::kBlockLimit, picture);
      r != grp::Refusal::None)
    return FromRefusal(r);
  return HandOver(picture, out);
}

zedevgrp_status zedevgrp_open_with_palette(const char* path, const char* palette_path,
                                           zedevgrp_picture** out) {
  if (out != nullptr) *out = nullptr;
  if (path == nullptr || palette_path == nullptr || out == nullptr) return ZEDEVGRP_BAD_ARGUMENT;
  grp::Picture picture;
  {
    grp::WholeFile file;
    if (const grp::ReadStatus s = grp::ReadWholeFile(path, file); s != grp::ReadStatus::Ok)
      return FromRead(s);
    if (const grp::Refusal r = grp::DecodePicture(file.span(), grp::kBlockLimit, picture);
        r != grp::Refusal::None)
      return FromRefusal(r);
  }
  const grp::FilePtr palette = grp::OpenFileForReading(palette_path);
  if (!palette) return ZEDEVGRP_NO_PALETTE;
  if (!grp::ReadPaletteStream(palette.get(), picture.table)) return ZEDEVGRP_PALETTE_TOO_SHORT;
  return HandOver(picture, out);
}

void zedevgrp_free(zedevgrp_picture* picture) {
  if (picture == nullptr) return;
  std::free(picture->indices);
  std::free(picture);
}

zedevgrp_status zedevgrp_describe(const char* path, zedevgrp_description* out) {
  if (path == nullptr || out == nullptr) return ZEDEVGRP_BAD_ARGUMENT;
  std::memset(out, 0, sizeof *out);
  out->palette = ZEDEVGRP_NO_PALETTE;
  {
    grp::WholeFile file;
    out->picture = FromRead(grp::ReadWholeFile(path, file));
    if (out->picture == ZEDEVGRP_OK) {
      const std::span<const std::uint8_t> bytes = file.span();
      out->end_mark = bytes.size() >= 2 && grp::IsEndMark(bytes.last(2));
      const std::optional<grp::GrpDimensions> dims = grp::ScanGrpBytes(bytes);
      if (!dims)
        out->picture = ZEDEVGRP_NOT_GRP;
      else if (!grp::PixelBlockSize(*dims, grp::kBlockLimit))
        out->picture = ZEDEVGRP_TOO_LARGE;
      else {
        out->width = dims->width;
        out->height = dims->height;
      }
    }
  }
  // The opener notes the name that opened last: the palette read.
  // Names of any length; one that does not fit palette_path is not opened.
  char found[sizeof out->palette_path] = "";
  auto noting = [&found](const char* name) {
    if (std::strlen(name) >= sizeof found) return grp::FilePtr();
    grp::FilePtr f = grp::OpenFileForReading(name);
    if (f) std::strcpy(found, name);
    return f;
  };
  grp::PaletteTable table;
  out->palette = FromRefusal(grp::LoadCompanionPaletteWith<grp::PaletteNames::AnyLength>(
      path, std::strlen(path), noting, table));
  if (out->palette == ZEDEVGRP_OK) std::strcpy(out->palette_path, found);
  return out->picture;
}

int zedevgrp_is_supported(const char* path) {
  if (path == nullptr || !EndsInGrp(path)) return 0;
  return grp::IsSupportedWith(path, std::strlen(path), grp::ReadOnlyOpener{}) ? 1 : 0;
}

zedevgrp_status zedevgrp_write_indexed(const char* grp_path, int32_t width, int32_t height,
                                       const uint8_t* indices, const uint8_t (*palette)[3],
                                       size_t palette_size, char* message, size_t message_size) {
  std::size_t count = 0;
  if (grp_path == nullptr || indices == nullptr || (palette == nullptr && palette_size != 0) ||
      palette_size > 256 || !PixelCount(width, height, count)) {
    SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_BAD_ARGUMENT));
    return ZEDEVGRP_BAD_ARGUMENT;
  }
  try {
    std::vector<grp::Rgba> entries(palette_size);
    for (std::size_t i = 0; i < palette_size; ++i)
      entries[i] = {palette[i][0], palette[i][1], palette[i][2], 255};
    grp::ImageView image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.indexed = true;
    image.palette = entries;
    image.pixels = {indices, count};
    return Write(grp_path, image, message, message_size);
  } catch (const std::bad_alloc&) {
  } catch (...) {
  }
  SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_NO_MEMORY));
  return ZEDEVGRP_NO_MEMORY;
}

zedevgrp_status zedevgrp_write_rgb(const char* grp_path, int32_t width, int32_t height,
                                   const uint8_t* pixels, int channels, char* message,
                                   size_t message_size) {
  std::size_t count = 0;
  if (grp_path == nullptr || pixels == nullptr || (channels != 3 && channels != 4) ||
      !PixelCount(width, height, count)) {
    SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_BAD_ARGUMENT));
    return ZEDEVGRP_BAD_ARGUMENT;
  }
  if (std::string error = SizeRefusal(width, height); !error.empty()) {
    SetMessage(message, message_size, error);
    return ZEDEVGRP_NOT_STORABLE;
  }
  try {
    std::vector<std::uint8_t> rgba;
    const std::span<const std::uint8_t> view = AsRgba(pixels, channels, count, rgba);
    grp::ImageView image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.pixels = view;
    return Write(grp_path, image, message, message_size);
  } catch (...) {
  }
  SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_NO_MEMORY));
  return ZEDEVGRP_NO_MEMORY;
}

}  // extern "C"

namespace {

// An edit written back onto `kept`: the mapping's refusal or the pair's
// write failure. Throws only std::bad_alloc, which the callers catch.
zedevgrp_status WriteKeeping(const char* grp_path, std::int32_t width, std::int32_t height,
                             const uint8_t* pixels, int channels, std::size_t count,
                             const grp::KeptPalette& kept, char* message,
                             std::size_t message_size) {
  std::string pal_path;
  if (std::string error = grp::OutputPalettePath(grp_path, pal_path); !error.empty()) {
    SetMessage(message, message_size, error);
    return ZEDEVGRP_BAD_NAME;
  }
  std::vector<std::uint8_t> rgba;
  const std::span<const std::uint8_t> view = AsRgba(pixels, channels, count, rgba);
  grp::ImageView image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels = view;
  grp::EncodedGrp encoded;
  if (const grp::KeepResult mapped = grp::EncodeKeepingPalette(image, kept, encoded);
      !mapped.ok()) {
    SetMessage(message, message_size, grp::KeepRefusalWords(mapped));
    return ZEDEVGRP_NOT_STORABLE;
  }
  return WriteEncoded(grp_path, pal_path, encoded, message, message_size);
}

}  // namespace

extern "C" {

zedevgrp_status zedevgrp_write_keeping(const char* grp_path, int32_t width, int32_t height,
                                       const uint8_t* pixels, int channels, const char* like_path,
                                       const char* palette_path, char* message,
                                       size_t message_size) {
  std::size_t count = 0;
  if (grp_path == nullptr || pixels == nullptr || (channels != 3 && channels != 4) ||
      (like_path == nullptr && palette_path == nullptr) || !PixelCount(width, height, count)) {
    SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_BAD_ARGUMENT));
    return ZEDEVGRP_BAD_ARGUMENT;
  }
  try {
    grp::KeptOriginal kept;
    if (std::string error = grp::LoadKeptOriginal(like_path ? like_path : "",
                                                  palette_path ? palette_path : "", kept);
        !error.empty()) {
      SetMessage(message, message_size, error);
      return ZEDEVGRP_PICTURE_DOES_NOT_OPEN;
    }
    return WriteKeeping(grp_path, width, height, pixels, channels, count, kept.view(), message,
                        message_size);
  } catch (...) {
  }
  SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_NO_MEMORY));
  return ZEDEVGRP_NO_MEMORY;
}

zedevgrp_status zedevgrp_write_keeping_bytes(const char* grp_path, int32_t width, int32_t height,
                                             const uint8_t* pixels, int channels,
                                             const uint8_t* original, size_t original_size,
                                             const uint8_t* pal, size_t pal_size, char* message,
                                             size_t message_size) {
  std::size_t count = 0;
  if (grp_path == nullptr || pixels == nullptr || (channels != 3 && channels != 4) ||
      pal == nullptr || (original == nullptr && original_size != 0) ||
      !PixelCount(width, height, count)) {
    SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_BAD_ARGUMENT));
    return ZEDEVGRP_BAD_ARGUMENT;
  }
  try {
    grp::Picture picture;
    const std::span<const std::uint8_t> grp_bytes{original, original ? original_size : 0};
    if (original != nullptr) {
      if (const grp::Refusal r = grp::DecodePicture(grp_bytes, grp::kBlockLimit, picture);
          r != grp::Refusal::None) {
        SetMessage(message, message_size,
                   std::string("the original picture cannot be read: ") + grp::RefusalText(r));
        return r == grp::Refusal::NoMemory ? ZEDEVGRP_NO_MEMORY : ZEDEVGRP_NOT_GRP;
      }
    }
    const grp::KeptPalette kept{{pal, pal_size}, original ? &picture : nullptr, grp_bytes};
    return WriteKeeping(grp_path, width, height, pixels, channels, count, kept, message,
                        message_size);
  } catch (...) {
  }
  SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_NO_MEMORY));
  return ZEDEVGRP_NO_MEMORY;
}

zedevgrp_status zedevgrp_check_size(int32_t width, int32_t height, char* message,
                                    size_t message_size) {
  if (width < 1 || height < 1) {
    SetMessage(message, message_size, zedevgrp_status_text(ZEDEVGRP_BAD_ARGUMENT));
    return ZEDEVGRP_BAD_ARGUMENT;
  }
  const std::string error = SizeRefusal(width, height);
  SetMessage(message, message_size, error);
  return error.empty() ? ZEDEVGRP_OK : ZEDEVGRP_NOT_STORABLE;
}

}  // extern "C"
