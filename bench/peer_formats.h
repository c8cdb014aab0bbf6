// The formats a user would pick instead of GRP for the same indexed
// picture: an 8-bit paletted PNG (written and read with libpng) and a
// colour-mapped run-length TGA (written here, read with stb_image).
#pragma once

#include <cstdint>
#include <vector>

#include "grp_codec.h"

namespace peers {

// An 8-bit paletted PNG of `indices` (top row first) with `palette`,
// written by libpng at its default settings. Empty on failure.
std::vector<std::uint8_t> EncodePng(const std::vector<std::uint8_t>& indices, int width,
                                    int height, const grp::PaletteTable& palette);

// Decodes a paletted PNG into `out` (width * height indices, top row first)
// without expanding the palette. False on any libpng error.
bool DecodePng(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);

// A TGA of image type 9 (colour-mapped, run-length coded), 256 24-bit
// colour-map entries, top-left origin; runs of two or more as run packets.
std::vector<std::uint8_t> EncodeTga(const std::vector<std::uint8_t>& indices, int width,
                                    int height, const grp::PaletteTable& palette);

// The TGA above decoded as the request decodes a GRP: its indices, one byte
// a pixel, top row first, the colour map left alone (a small decoder of our
// own for this one image type). False when the file is not of that type or
// ends early.
bool DecodeTgaIndices(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);

// stb_image's decode of a TGA: what it hands back (3 bytes a pixel for a
// 24-bit colour map, since it always expands the map), freed by the owner.
struct StbPixels {
  std::uint8_t* data = nullptr;
  int width = 0, height = 0, channels = 0;
  StbPixels() = default;
  StbPixels(const StbPixels&) = delete;
  StbPixels& operator=(const StbPixels&) = delete;
  ~StbPixels();
};
bool DecodeTga(const std::uint8_t* data, std::size_t size, StbPixels& out);

}  // namespace peers
