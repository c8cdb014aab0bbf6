// Writing GRP pictures and PAL palettes: the inverse of grp_codec.h, for the
// tools, the tests and the benchmarks. Not part of the plug-in.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "grp_codec.h"

namespace grp {

// Encodes `height` rows of `width` palette indices (top row first, each 0 to
// 254) as a well-formed GRP file: runs of two or more equal pixels as run
// tokens of at most 126, single pixels as literals except where the next
// byte would turn a literal into a run (a following value of 0x80 or more),
// every row ended by 0xFF, and the end mark. Returns an empty vector when an
// index is 255 or the sizes do not match `indices`.
std::vector<std::uint8_t> EncodeGrp(std::span<const std::uint8_t> indices, std::int32_t width,
                                    std::int32_t height);

struct GrpEncodeOptions {
  // Write a row of zeros after the first as an empty row (a lone 0xFF): it
  // decodes to the same zeros in one byte. The first row is never empty,
  // since it gives the picture its width.
  bool empty_zero_rows = false;
};

// The same with choices; EncodeGrp(indices, width, height) uses the defaults.
std::vector<std::uint8_t> EncodeGrp(std::span<const std::uint8_t> indices, std::int32_t width,
                                    std::int32_t height, GrpEncodeOptions options);

// The colour word whose expansion gives back the 5-bit channels of `colour`
// (the low three bits of each channel are dropped).
constexpr std::uint16_t PackPaletteWord(RgbQuad colour) {
  return static_cast<std::uint16_t>((colour.rgbGreen >> 3) << 11 | (colour.rgbRed >> 3) << 6 |
                                    (colour.rgbBlue >> 3) << 1);
}

// A 256-byte palette file holding entries 0..127 of `table`.
std::vector<std::uint8_t> EncodePalette(const PaletteTable& table);

}  // namespace grp
