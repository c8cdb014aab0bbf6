// Fuzz target: the thumbnail handler's way from bytes to a bitmap,
// ThumbnailFromBytes. The input's first two bytes (little-endian, modulo
// 1100) are the size asked for, the third chooses the palette (bit 0: one
// byte short; the rest seed its words), the remainder is the picture file.
// Checked against the token model: the refusal, in its order (size, picture,
// block limit, palette); on success the size (the longer side the smaller of
// the size and its own, the other in proportion, never enlarged) and every
// pixel, the colour of the model's pixel under its centre, opaque.
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "grp_thumbnail.h"

namespace {
constexpr std::uint64_t kLimit = 16u << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const fuzz::ExactCopy input(data, size);
  const auto all = input.span();
  const auto cx = static_cast<std::uint32_t>(fuzz::ControlBytes(all, 0, 2) % 1100);
  const std::uint8_t choice = all[2];
  const fuzz::ExactCopy picture(data + 3, size - 3);
  std::vector<std::uint8_t> palette_bytes(choice & 1 ? 255 : 256);
  for (std::size_t i = 0; i < palette_bytes.size(); ++i)
    palette_bytes[i] = static_cast<std::uint8_t>(i * 37 + choice);
  const fuzz::ExactCopy palette(palette_bytes.data(), palette_bytes.size());

  grp::Thumbnail thumb;
  const grp::Refusal refusal =
      grp::ThumbnailFromBytes(picture.span(), palette.span(), cx, kLimit, thumb);

  const auto rows = fuzz::ReferenceRows(picture.span());
  const auto dims = fuzz::ReferenceScan(rows);
  grp::Refusal expected = grp::Refusal::None;
  if (cx == 0)
    expected = grp::Refusal::NoThumbnailSize;
  else if (!dims)
    expected = grp::Refusal::NotGrp;
  else if (!grp::PixelBlockSize(*dims, kLimit))
    expected = grp::Refusal::TooLarge;
  else if (palette_bytes.size() < 256)
    expected = grp::Refusal::PaletteTooShort;
  FUZZ_CHECK(refusal == expected);
  if (refusal != grp::Refusal::None) {
    FUZZ_CHECK(!thumb.bgra && thumb.size.width == 0 && thumb.size.height == 0);
    return 0;
  }

  const std::uint64_t w = static_cast<std::uint64_t>(dims->width);
  const std::uint64_t h = static_cast<std::uint64_t>(dims->height);
  const std::uint64_t tw = thumb.size.width, th = thumb.size.height;
  const std::uint64_t longer = std::max(w, h);
  FUZZ_CHECK(thumb.bgra != nullptr);
  FUZZ_CHECK(tw >= 1 && th >= 1 && tw <= w && th <= h);
  FUZZ_CHECK(std::max(tw, th) == std::min<std::uint64_t>(longer, cx));
  if (longer <= cx) {
    FUZZ_CHECK(tw == w && th == h);
  } else {
    // The shorter side is within half a pixel of the exact proportion.
    const auto off = [&](std::uint64_t got, std::uint64_t side) {
      const std::uint64_t exact2 = 2 * side * cx;  // twice side * cx / longer, times longer
      const std::uint64_t got2 = 2 * got * longer;
      return got == 1 ? got2 + longer >= exact2 : (got2 > exact2 ? got2 - exact2 : exact2 - got2) <= longer;
    };
    FUZZ_CHECK(off(tw, w) && off(th, h));
  }

  const auto block_size = *grp::PixelBlockSize(*dims, kLimit);
  const auto block = fuzz::ReferenceBlock(rows, *dims, static_cast<std::size_t>(block_size), h);
  const std::uint64_t stride = static_cast<std::uint64_t>(grp::RowStride(dims->width));
  const auto table = grp::PaletteFromBytes(palette_bytes);
  const std::uint8_t* p = thumb.bgra.get();
  for (std::uint64_t y = 0; y < th; ++y) {
    const std::uint64_t sy = (2 * y + 1) * h / (2 * th);
    for (std::uint64_t x = 0; x < tw; ++x, p += 4) {
      const std::uint64_t sx = (2 * x + 1) * w / (2 * tw);
      const grp::RgbQuad c = (*table)[block[(h - 1 - sy) * stride + sx]];
      FUZZ_CHECK(p[0] == c.rgbBlue && p[1] == c.rgbGreen && p[2] == c.rgbRed && p[3] == 0xFF);
    }
  }
  return 0;
}
