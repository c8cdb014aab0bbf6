#include "grp_picture.h"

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
  return "cannot open it";
}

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
  out.dims = dims;
  if (!size || *size > SIZE_MAX) return Refusal::TooLarge;
  std::unique_ptr<std::uint8_t, FreeDeleter> block(
      static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(*size), 1)));
  if (!block) return Refusal::NoMemory;
  DecodeGrpRows(bytes, dims, {block.get(), static_cast<std::size_t>(*size)}, nullptr, nullptr);

  // The decoder's rows lie bottom-up with padding: reverse them, then close
  // the gaps. Each row moves to an offset no greater than its own, so the
  // block turns into tight top-down rows in place.
  const auto width = static_cast<std::size_t>(dims.width);
  const auto height = static_cast<std::size_t>(dims.height);
  const auto stride = static_cast<std::size_t>(RowStride(dims.width));
  std::uint8_t* rows = block.get();
  // Wide rows are swapped through a small buffer, a piece at a time: a byte
  // loop over two rows that may alias is not vectorised, and costs as much
  // as the decoding. Narrow rows cost less byte by byte than in calls.
  constexpr std::size_t kNarrow = 16;
  std::uint8_t piece[1024];
  for (std::size_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    std::uint8_t* a = rows + top * stride;
    std::uint8_t* b = rows + bottom * stride;
    if (width < kNarrow) {
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t t = a[x];
        a[x] = b[x];
        b[x] = t;
      }
      continue;
    }
    for (std::size_t x = 0; x < width; x += sizeof piece) {
      const std::size_t n = width - x < sizeof piece ? width - x : sizeof piece;
      std::memcpy(piece, a + x, n);
      std::memcpy(a + x, b + x, n);
      std::memcpy(b + x, piece, n);
    }
  }
  if (stride != width && width < kNarrow) {
    for (std::size_t y = 1; y < height; ++y)
      for (std::size_t x = 0; x < width; ++x) rows[y * width + x] = rows[y * stride + x];
  } else if (stride != width) {
    for (std::size_t y = 1; y < height; ++y) std::memmove(rows + y * width, rows + y * stride, width);
  }
  out.indices = std::move(block);
  out.end_mark = bytes.size() >= 2 && IsEndMark(bytes.last(2));
  return Refusal::None;
}

}  // namespace grp
