// Pictures from images: turning the pixels of a decoded image (indexed, or
// 8-bit RGBA) into the bytes of a GRP file and its PAL palette, with the
// refusals every front end gives in the same words. The tools' side of the
// codec; not part of the plug-in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "grp_codec.h"

namespace grp {

struct Rgba {
  std::uint8_t r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The pixels of a decoded image, rows top first. An indexed image has one
// byte per pixel and its palette (alpha included); any other has four bytes
// per pixel, R G B A.
struct ImageView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool indexed = false;
  std::span<const Rgba> palette;         // indexed only
  std::span<const std::uint8_t> pixels;  // width * height * (indexed ? 1 : 4)
  // How refusals name the image whose palette an index lies beyond; a front
  // end that read the image from a file of its own kind says so ("the PNG").
  const char* name = "the image";
};

struct PixelPosition {
  std::uint32_t x = 0, y = 0;  // rows top first
};

// Why an image cannot be a GRP picture. The last three are the encoder
// failing its own check, never the image's fault.
enum class EncodeRefusal : std::uint8_t {
  None = 0,
  NoPixels,            // a width or height of 0
  TooWide,             // rows wider than kMaxWidth
  TooManyRows,         // more rows than a GRP can hold
  LargerThanBlock,     // a pixel block beyond kBlockLimit
  BadPixelBytes,       // the pixel bytes do not match the size (`pixel_bytes`)
  IndexBeyondPalette,  // an index without an entry (`index`, `at`, `palette_entries`)
  IndexEndsRow,        // index 255 (`index`, `at`)
  IndexTransparent,    // an index whose entry is not opaque (`index`, `at`, `alpha`)
  IndexNotBlack,       // an index of 128 to 254 with a colour (`index`, `at`, `colour`)
  PixelTransparent,    // an RGBA pixel that is not opaque (`at`, `alpha`)
  TooManyColours,      // more than 128 colours at 5 bits a channel (`colours`)
  EncoderRefused,      // the encoder refused the indices
  NotScanningBack,     // the bytes do not scan back to the size
  NotDecodingBack,     // the bytes do not decode back to the pixels
};

// What CheckGrpSize and EncodeImage answer: the refusal and the values its
// words name. Only the fields its refusal names are set.
struct EncodeAnswer {
  EncodeRefusal refusal = EncodeRefusal::None;
  std::uint32_t width = 0, height = 0;  // the image's
  std::size_t pixel_bytes = 0;
  std::uint8_t index = 0;
  PixelPosition at;  // an index's first pixel, or the pixel refused
  std::uint8_t alpha = 0;
  Rgba colour{};
  std::size_t palette_entries = 0;
  std::string image_name;  // the ImageView's name, for IndexBeyondPalette
  std::size_t colours = 0;
  bool ok() const { return refusal == EncodeRefusal::None; }
};

// Why `answer` refused, in words ("pixel (3, 0) is transparent (alpha
// 0), and a GRP has no transparency"); empty for a success. The one place the encoder's
// refusals become text.
std::string EncodeRefusalWords(const EncodeAnswer& answer);

// Refuses an image size that no GRP the plug-in opens can have (NoPixels,
// TooWide, TooManyRows, LargerThanBlock); ok() when the size is fine.
EncodeAnswer CheckGrpSize(std::uint32_t width, std::uint32_t height);

// A picture ready to be written as GRP and PAL.
struct EncodedGrp {
  std::int32_t width = 0, height = 0;
  int colours = 0;                // palette entries in use among 0..127
  std::vector<std::uint8_t> grp;  // the picture file
  std::vector<std::uint8_t> pal;  // the 256-byte palette file
};

// Turns an image into GRP and PAL bytes, or says why it cannot be one (ok()
// on success, `out` untouched otherwise): an indexed image keeps its indices (0 to 254; indices
// 128 and up must be black, as the plug-in shows them) and entries 0..127 of
// its palette; any other keeps its colours, at most 128 after reduction to
// 5 bits per channel, indexed in order of first appearance. Transparency is
// refused. The result is checked by scanning and decoding it back.
EncodeAnswer EncodeImage(const ImageView& image, EncodedGrp& out);

}  // namespace grp
