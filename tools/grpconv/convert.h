// The conversions of grpconv, one picture at a time, over the codec: a GRP
// with its palette to an indexed PNG or an 8-bit BMP, an image to a GRP and
// its PAL, and the description `info` prints. Each returns an empty string
// on success and otherwise the cause, in words, without the file's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "png_io.h"

namespace grpconv {

// The names the naming rule tried for `picture`, in order, and the one that
// opened (empty when none did).
struct PaletteSearch {
  std::vector<std::string> tried;
  std::string found;
};

// Finds and reads the picture's palette: `palette_override` when not empty,
// else the companion palette by the naming rule.
std::string LoadPalette(const std::string& picture, const std::string& palette_override,
                        grp::PaletteTable& table, PaletteSearch& search);

// A decoded picture: its size and its bottom-up pixel block of
// RowStride(width) * height bytes, file row y at (height - 1 - y) * stride.
struct DecodedGrp {
  grp::GrpDimensions dims{};
  std::vector<std::uint8_t> block;
};

// Reads, scans and decodes the GRP file at `path`.
std::string DecodeGrpFile(const std::string& path, DecodedGrp& out);

enum class ImageKind { Png, Bmp };

// Writes `picture` with `table` as an indexed PNG (256-entry palette, pixels
// the indices) or an 8-bit BMP at `path`, directly (no temporary name).
std::string WritePicture(const std::string& path, ImageKind kind, const DecodedGrp& picture,
                         const grp::PaletteTable& table);

// to-png for one file: decode `grp_path`, write `out_path` whole or not at
// all. `palette_used` receives the palette's name.
std::string ConvertToImage(const std::string& grp_path, const std::string& palette_override,
                           const std::string& out_path, ImageKind kind, std::string& palette_used);

// A picture ready to be written as GRP and PAL.
struct EncodedGrp {
  std::int32_t width = 0, height = 0;
  int colours = 0;               // palette entries in use among 0..127
  std::vector<std::uint8_t> grp;  // the picture file
  std::vector<std::uint8_t> pal;  // the 256-byte palette file
};

// Refuses a PNG header whose size no GRP the plug-in opens can have.
std::string CheckGrpSize(std::uint32_t width, std::uint32_t height);

// Turns a decoded PNG into GRP and PAL bytes, or says why it cannot be one:
// an indexed PNG keeps its indices (0 to 254; indices 128 and up must be
// black, as the plug-in shows them); any other keeps its colours, at most 128
// after reduction to 5 bits per channel, indexed in order of first
// appearance. Transparency is refused. The result is checked by scanning and
// decoding it back.
std::string EncodePng(const PngImage& image, EncodedGrp& out);

// from-png for one file: read `png_path`, write `grp_path` and the palette
// beside it by the naming rule's first form, both whole or neither.
std::string ConvertFromPng(const std::string& png_path, const std::string& grp_path,
                           std::string& pal_path);

// The palette path from-png writes for `grp_path`, or empty when the naming
// rule cannot build one.
std::string PalettePathFor(const std::string& grp_path);

// Everything `info` prints about one file, and whether the plug-in opens it.
struct GrpReport {
  std::string text;
  bool ok = false;
};
GrpReport DescribeGrp(const std::string& path, const std::string& palette_override);

}  // namespace grpconv
