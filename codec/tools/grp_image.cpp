#include "grp_image.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

#include "grp_encoder.h"

namespace grp {
namespace {

std::string Hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v & 0xFFu);
  return text;
}

std::string At(std::size_t offset, std::uint32_t width) {
  return "(" + std::to_string(offset % width) + ", " + std::to_string(offset / width) + ")";
}

}  // namespace

std::string CheckGrpSize(std::uint32_t width, std::uint32_t height) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width == 0 || height == 0)
    return "an image of " + size + " pixels has no pixel to write; a GRP picture holds at least one";
  if (width > static_cast<std::uint32_t>(kMaxWidth))
    return "rows of " + std::to_string(width) + " pixels are wider than a GRP row can be (" +
           std::to_string(kMaxWidth) + ")";
  if (height > static_cast<std::uint32_t>(INT32_MAX) - 1)
    return "a picture of " + size + " pixels has more rows than a GRP can hold";
  const GrpDimensions dims{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  if (!PixelBlockSize(dims, kBlockLimit))
    return "a picture of " + size + " pixels is larger than the plug-in's pixel block can be (" +
           std::to_string(kBlockLimit) + " bytes)";
  return "";
}

std::string EncodeImage(const ImageView& image, EncodedGrp& out) {
  if (std::string error = CheckGrpSize(image.width, image.height); !error.empty()) return error;
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  if (image.pixels.size() != pixels * (image.indexed ? 1 : 4))
    return "internal error: the image holds " + std::to_string(image.pixels.size()) +
           " bytes, not what its size needs";
  PaletteTable table{};
  std::vector<std::uint8_t> indices;          // an RGBA image's, made here
  std::span<const std::uint8_t> source;        // the indices encoded
  int colours = 0;

  if (image.indexed) {
    constexpr std::size_t kUnused = SIZE_MAX;
    std::array<std::size_t, 256> first{};  // where each index first occurs
    first.fill(kUnused);
    for (std::size_t i = 0; i < pixels; ++i)
      if (first[image.pixels[i]] == kUnused) first[image.pixels[i]] = i;
    for (unsigned v = 0; v < 256; ++v) {
      if (first[v] == kUnused) continue;
      const std::string where = "index " + std::to_string(v) + " (first at pixel " +
                                At(first[v], image.width) + ")";
      if (v >= image.palette.size())
        return where + " lies beyond " + image.name + "'s " + std::to_string(image.palette.size()) +
               "-entry palette";
      if (v == kRowTerminator) return where + ": a GRP pixel cannot be 255, that byte ends a row";
      const Rgba c = image.palette[v];
      if (c.a != 255)
        return where + " is transparent (alpha " + std::to_string(c.a) +
               "), and a GRP has no transparency";
      if (v >= kPaletteWords && (c.r | c.g | c.b) != 0)
        return where + " has colour #" + Hex2(c.r) + Hex2(c.g) + Hex2(c.b) +
               ", but indices 128 to 254 always show black; give that colour an index below 128";
      colours += v < kPaletteWords;
    }
    // Entries 0..127 are kept whether used or not, so that a palette comes
    // back whole from to-png and from-png.
    for (std::size_t i = 0; i < image.palette.size() && i < kPaletteWords; ++i)
      table[i] = RgbQuad{image.palette[i].b, image.palette[i].g, image.palette[i].r, 0};
    source = image.pixels;
  } else {
    // Colours reduced to 5 bits a channel, numbered in order of first
    // appearance; slot holds the index, or -1 for a colour not seen yet.
    std::vector<std::int16_t> slot(1 << 15, -1);
    indices.resize(pixels);
    int distinct = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t* p = &image.pixels[4 * i];
      if (p[3] != 255)
        return "pixel " + At(i, image.width) + " is transparent (alpha " + std::to_string(p[3]) +
               "), and a GRP has no transparency";
      const unsigned key = (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3);
      if (slot[key] < 0) {
        slot[key] = static_cast<std::int16_t>(distinct < kPaletteWords ? distinct : 0);
        if (distinct < kPaletteWords)
          table[distinct] = RgbQuad{static_cast<std::uint8_t>(p[2] & 0xF8),
                                    static_cast<std::uint8_t>(p[1] & 0xF8),
                                    static_cast<std::uint8_t>(p[0] & 0xF8), 0};
        ++distinct;
      }
      indices[i] = static_cast<std::uint8_t>(slot[key]);
    }
    if (distinct > kPaletteWords)
      return std::to_string(distinct) +
             " distinct colours after reduction to 5 bits per channel, more than the 128 a "
             "palette holds";
    colours = distinct;
    source = indices;
  }

  const auto width = static_cast<std::int32_t>(image.width);
  const auto height = static_cast<std::int32_t>(image.height);
  GrpEncodeOptions options;
  options.empty_zero_rows = true;
  std::vector<std::uint8_t> bytes = EncodeGrp(source, width, height, options);
  if (bytes.empty()) return "internal error: the encoder refused the pixels";

  // What the plug-in will make of these bytes must be these pixels.
  const std::optional<GrpDimensions> dims = ScanGrpBytes(bytes);
  if (!dims || dims->width != width || dims->height != height)
    return "internal error: the encoded picture does not scan back to its size";
  // Decoded back a strip of rows at a time, top-down, each strip going on
  // from where the one before stopped, so that the check holds a few MiB
  // rather than a second picture.
  const auto line = static_cast<std::size_t>(width);
  const std::size_t strip_rows = std::max<std::size_t>(1, (std::size_t{4} << 20) / line);
  std::vector<std::uint8_t> strip(line * std::min<std::size_t>(strip_rows, height));
  std::span<const std::uint8_t> left = bytes;
  for (std::int32_t y0 = 0; y0 < height;) {
    const auto rows = static_cast<std::int32_t>(
        std::min<std::size_t>(strip_rows, static_cast<std::size_t>(height - y0)));
    RowRequest request;
    request.dims = *dims;
    request.to = {strip, 0, static_cast<std::int64_t>(line), false};
    request.rows = {y0, rows};
    request.bytes_row = y0;
    const RowsDone done = DecodeRows(left, request);
    if (std::memcmp(strip.data(), source.data() + static_cast<std::size_t>(y0) * line,
                    line * static_cast<std::size_t>(rows)) != 0)
      return "internal error: the encoded picture does not decode back to its pixels";
    left = left.subspan(done.consumed);
    y0 += rows;
  }

  out.width = width;
  out.height = height;
  out.colours = colours;
  out.grp = std::move(bytes);
  out.pal = EncodePalette(table);
  return "";
}

}  // namespace grp
