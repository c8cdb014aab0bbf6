// Thumbnails of GRP pictures: the size a thumbnail service asks for fitted
// to the picture, and the picture shrunk to it as 32-bit colour pixels.
// Linked into the thumbnail handler DLL: allocates with malloc, never
// throws.
//
//   FitThumbnail         picture size + requested size -> thumbnail size
//   PixelUnder           the picture pixel a thumbnail pixel samples
//   MakeThumbnail        an opened Picture -> BGRA pixels of that size
//   ThumbnailFromBytes   GRP and PAL bytes -> BGRA pixels (what fuzzers call)
//   OpenThumbnailWith    a picture's path -> BGRA pixels (what the handler calls)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "grp_picture.h"

namespace grp {

struct ThumbnailSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const ThumbnailSize&, const ThumbnailSize&) = default;
};

// The size of the thumbnail of a `width` x `height` picture for a service
// asking for `size`: the picture's own size when its longer side is at most
// `size` (never enlarged), else the longer side becomes `size` and the
// shorter one keeps the proportion, rounded to nearest, at least 1.
ThumbnailSize FitThumbnail(std::uint32_t width, std::uint32_t height, std::uint32_t size);

// The picture pixel under the centre of thumbnail pixel `i` of `count`
// along a side of `side` pixels: the nearest-neighbour rule every
// thumbnail of the project samples by.
constexpr std::uint32_t PixelUnder(std::uint32_t i, std::uint32_t count, std::uint32_t side) {
  return static_cast<std::uint32_t>((std::uint64_t{i} * 2 + 1) * side / (std::uint64_t{count} * 2));
}

// The largest pixel block a thumbnail is made from: a thumbnail runs inside
// the file manager's own process, so it holds itself to far less than the
// plug-in's kBlockLimit (256 MiB: 16384 x 16384).
inline constexpr std::uint64_t kThumbnailBlockLimit = std::uint64_t{1} << 28;

// A thumbnail: size.width * size.height pixels, rows top first, no padding,
// each pixel four bytes blue, green, red, alpha (always 255).
struct Thumbnail {
  ThumbnailSize size{};
  std::unique_ptr<std::uint8_t, FreeDeleter> bgra;
  std::size_t byte_count() const { return std::size_t{size.width} * size.height * 4; }
};

// Shrinks `picture` to FitThumbnail(width, height, size): each thumbnail
// pixel takes the colour of the picture pixel under its centre. Refuses a
// size of 0 (TooLarge is never given: the thumbnail is never larger than the
// picture). On a refusal `out` is left empty.
Refusal MakeThumbnail(const Picture& picture, std::uint32_t size, Thumbnail& out);

// DecodePicture on `grp_bytes` within `limit`, the colour table from
// `pal_bytes` (PaletteTooShort under 256 bytes), then MakeThumbnail.
Refusal ThumbnailFromBytes(std::span<const std::uint8_t> grp_bytes,
                           std::span<const std::uint8_t> pal_bytes, std::uint32_t size,
                           std::uint64_t limit, Thumbnail& out);

// OpenPictureWith on `path` (its palette found by the naming rule, the
// names built in `name`, or in kMaxPath), then MakeThumbnail. The decoded
// picture is released before returning.
template <typename Char, typename Open>
Refusal OpenThumbnailWith(const Char* path, std::size_t length, Open open, std::uint32_t size,
                          std::uint64_t limit, Thumbnail& out, std::span<Char> name) {
  out = Thumbnail{};
  if (size == 0) return Refusal::NoThumbnailSize;
  Picture picture;
  if (const Refusal r = OpenPictureWith(path, length, open, limit, picture, name);
      r != Refusal::None)
    return r;
  return MakeThumbnail(picture, size, out);
}
template <typename Char, typename Open>
Refusal OpenThumbnailWith(const Char* path, std::size_t length, Open open, std::uint32_t size,
                          std::uint64_t limit, Thumbnail& out) {
  Char name[kMaxPath];
  return OpenThumbnailWith(path, length, open, size, limit, out, std::span<Char>(name));
}

}  // namespace grp
