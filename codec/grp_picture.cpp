/*
 * Turns the bytes of a GRP file into a picture of palette indices, one byte per pixel, and
 * supplies the texts for refusals and a palette's bytes in red, green, blue order. DecodePicture
 * scans for the dimensions and hands them to DecodeScannedPicture, which checks the size,
 * allocates and decodes. The pixels reach the caller's Picture only once decoding is done, so
 * after a refusal its indices are null.
 */
#include "grp_picture.h"

#include "fresh_memory.h"

#include <cstdlib>
#include <cstring>

namespace grp {

const char* RefusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::None: return "";
    case Refusal::PictureDoesNotOpen: return "the picture does not open for reading";
    case Refusal::PictureSizeFailed: return "cannot measure its size, or it is too large to read";
    case Refusal::PictureShortRead: return "the file ended before its measured size";
    case Refusal::NoMemory: return "not enough memory";
    case Refusal::NotGrp: return "not a GRP picture";
    case Refusal::TooLarge: return "the picture is too large";
    case Refusal::NoPaletteName: return "no palette name can be built from its path";
    case Refusal::NoPalette: return "no palette found";
    case Refusal::PaletteTooShort: return "its palette holds fewer than 128 colour words";
    case Refusal::NameIsPalette: return "its name ends in \"pal\"";
    case Refusal::NoThumbnailSize: return "a thumbnail size of 0 was asked for";
  }
  // Reached only by a value that is none of the enumerators above.
  return "cannot open it";
}

// `out` needs `channels` bytes per table entry: with 4, entry 2 starts at byte 8.
void ColourTableBytes(const PaletteTable& table, int channels, std::uint8_t* out) {
  for (const RgbQuad& entry : table) {
    out[0] = entry.rgbRed;
    out[1] = entry.rgbGreen;
    out[2] = entry.rgbBlue;
    if (channels == 4) out[3] = 255;
    out += channels;
  }
}

Refusal DecodePicture(std::span<const std::uint8_t> bytes, std::uint64_t limit, Picture& out) {
  out.indices.reset();
  const std::optional<GrpDimensions> dims = ScanGrpBytes(bytes);
  if (!dims) return Refusal::NotGrp;
  return DecodeScannedPicture(bytes, *dims, limit, out);
}

Refusal DecodeScannedPicture(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                             std::uint64_t limit, Picture& out) {
  out.indices.reset();
  const std::optional<std::uint64_t> size = PixelBlockSize(dims, limit);
  // Stored before the size check, so the dimensions can still be read after TooLarge or NoMemory.
  out.dims = dims;
  if (!size || *size > SIZE_MAX) return Refusal::TooLarge;
  const std::size_t pixels = static_cast<std::size_t>(dims.width) * static_cast<std::size_t>(dims.height);
  std::unique_ptr<std::uint8_t, FreeDeleter> indices(AllocateFreshZeroed(pixels));
  if (!indices) return Refusal::NoMemory;
  // Top-down tight rows, straight from the decoder.
  RowRequest request;
  request.dims = dims;
  // Rows lie `width` bytes apart without padding: 100 by 50 pixels take 5000 bytes.
  request.to = {{indices.get(), pixels}, 0, dims.width, true};
  DecodeRows(bytes, request);
  out.indices = std::move(indices);
  // The size test comes first because last(2) requires at least two bytes.
  out.end_mark = bytes.size() >= 2 && IsEndMark(bytes.last(2));
  return Refusal::None;
}

}  // namespace grp
