/*
 * Writes pixel rows as GRP tokens and a colour table as palette words. Each row is encoded
 * greedily from the left, so no run crosses a row end. Bad sizes or an index of 255 are found
 * before anything is written, and give an empty result.
 */
#include "grp_encoder.h"

#include <algorithm>

namespace grp {

std::vector<std::uint8_t> EncodeGrp(std::span<const std::uint8_t> indices, std::int32_t width,
                                    std::int32_t height) {
  return EncodeGrp(indices, width, height, GrpEncodeOptions{});
}

std::vector<std::uint8_t> EncodeGrp(std::span<const std::uint8_t> indices, std::int32_t width,
                                    std::int32_t height, GrpEncodeOptions options) {
  std::vector<std::uint8_t> out;
  if (width < 1 || height < 1) return out;
  const auto pixels = CheckedMul(static_cast<std::uint64_t>(width),
                                 static_cast<std::uint64_t>(height), indices.size());
  if (!pixels || *pixels != indices.size()) return out;
  // 0xFF as a pixel value would be read back as the end of a row.
  for (const std::uint8_t v : indices)
    if (v == kRowTerminator) return out;

  // A starting size, not a bound: the two pixels 01 90 become the three bytes 01 81 90, and the
  // vector then grows.
  out.reserve(indices.size() + static_cast<std::size_t>(height) + 1);
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = indices.data() + static_cast<std::size_t>(y) * width;
    if (options.empty_zero_rows && y > 0 &&
        std::all_of(row, row + width, [](std::uint8_t v) { return v == 0; })) {
      out.push_back(kRowTerminator);
      continue;
    }
    std::int32_t x = 0;
    while (x < width) {
      const std::uint8_t v = row[x];
      std::int32_t n = 1;
      while (x + n < width && row[x + n] == v && n < kLongestRun) ++n;
      // A lone pixel is a literal unless the byte after it, the next pixel's
      // value, would read as a count byte.
      const bool next_reads_as_count = x + n < width && row[x + n] >= kRunBase;
      // In the row 05 90 90 a literal 05 would join the next byte and read as a run of 16, so it
      // is written 05 81, followed by 90 82.
      if (n == 1 && !next_reads_as_count) {
        out.push_back(v);
      } else {
        out.push_back(v);
        out.push_back(static_cast<std::uint8_t>(kRunBase + n));
      }
      x += n;
    }
    out.push_back(kRowTerminator);
  }
  out.push_back(kRowTerminator);  // end mark
  return out;
}

std::vector<std::uint8_t> EncodePalette(const PaletteTable& table) {
  std::vector<std::uint8_t> out;
  out.reserve(kPaletteFileBytes);
  for (int i = 0; i < kPaletteWords; ++i) {
    // High byte first, as PaletteFromBytes reads it: pure red packs to 0x07C0 and is written 07
    // C0.
    const std::uint16_t word = PackPaletteWord(table[i]);
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word));
  }
  return out;
}

}  // namespace grp
