/*
 * Shrinks a palette-indexed picture to 32-bit pixels by sampling one source pixel for each output
 * pixel, with no averaging. The entry that takes raw bytes decodes the picture, adds its colour
 * table and hands both to the sampler, which asks for the fitted size first. Both entries clear
 * the result on entry and it is filled only as the last step, so a refusal leaves it empty.
 */
#include "grp_thumbnail.h"

#include <cstdlib>

namespace grp {

ThumbnailSize FitThumbnail(std::uint32_t width, std::uint32_t height, std::uint32_t size) {
  const std::uint32_t longer = width > height ? width : height;
  if (longer <= size) return {width, height};
  const auto scale = [&](std::uint32_t side) {
    // Adding `longer` before dividing by twice `longer` rounds to nearest: 300 x 127 for size 96
    // gives (24384 + 300) / 600 = 41. A very flat picture would round to 0, as 1000 x 3 for size
    // 100 does, hence the floor of 1.
    const std::uint64_t scaled =
        (std::uint64_t{side} * size * 2 + longer) / (std::uint64_t{longer} * 2);
    return scaled == 0 ? std::uint32_t{1} : static_cast<std::uint32_t>(scaled);
  };
  return width >= height ? ThumbnailSize{size, scale(height)} : ThumbnailSize{scale(width), size};
}

Refusal MakeThumbnail(const Picture& picture, std::uint32_t size, Thumbnail& out) {
  out = Thumbnail{};
  if (size == 0) return Refusal::NoThumbnailSize;
  const auto width = static_cast<std::uint32_t>(picture.dims.width);
  const auto height = static_cast<std::uint32_t>(picture.dims.height);
  if (width == 0 || height == 0 || !picture.indices) return Refusal::NotGrp;
  const ThumbnailSize thumb = FitThumbnail(width, height, size);

  // At most size * size pixels of four bytes, and never more than the
  // picture's own pixel count: no overflow for any size a caller passes
  // once the picture fits memory, but checked all the same.
  const auto bytes = CheckedMul(std::uint64_t{thumb.width} * thumb.height, 4, SIZE_MAX);
  if (!bytes) return Refusal::NoMemory;
  std::unique_ptr<std::uint8_t, FreeDeleter> bgra(
      static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(*bytes))));
  // Columns are worked out once, since each row samples the same ones; 5 pixels shrunk to 2 take
  // columns 1 and 3.
  std::unique_ptr<std::uint32_t, FreeDeleter> columns(
      static_cast<std::uint32_t*>(std::malloc(std::size_t{thumb.width} * sizeof(std::uint32_t))));
  if (!bgra || !columns) return Refusal::NoMemory;

  // The source column and row under each thumbnail pixel's centre.
  for (std::uint32_t x = 0; x < thumb.width; ++x)
    columns.get()[x] = PixelUnder(x, thumb.width, width);
  std::uint8_t* to = bgra.get();
  for (std::uint32_t y = 0; y < thumb.height; ++y) {
    const std::uint32_t source_y = PixelUnder(y, thumb.height, height);
    const std::uint8_t* row = picture.indices.get() + std::size_t{source_y} * width;
    for (std::uint32_t x = 0; x < thumb.width; ++x, to += 4) {
      const RgbQuad& colour = picture.table[row[columns.get()[x]]];
      to[0] = colour.rgbBlue;
      to[1] = colour.rgbGreen;
      to[2] = colour.rgbRed;
      to[3] = 0xFF;
    }
  }
  out.size = thumb;
  out.bgra = std::move(bgra);
  return Refusal::None;
}

Refusal ThumbnailFromBytes(std::span<const std::uint8_t> grp_bytes,
                           std::span<const std::uint8_t> pal_bytes, std::uint32_t size,
                           std::uint64_t limit, Thumbnail& out) {
  out = Thumbnail{};
  if (size == 0) return Refusal::NoThumbnailSize;
  Picture picture;
  if (const Refusal r = DecodePicture(grp_bytes, limit, picture); r != Refusal::None) return r;
  const std::optional<PaletteTable> table = PaletteFromBytes(pal_bytes);
  if (!table) return Refusal::PaletteTooShort;
  // DecodePicture sees only the GRP bytes, so the colours must be set before sampling.
  picture.table = *table;
  return MakeThumbnail(picture, size, out);
}

}  // namespace grp
