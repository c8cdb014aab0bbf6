/*
 * Turns decoded image pixels into the bytes of a GRP picture and its palette, and puts refusals
 * into words. EncodeImage first passes the size through CheckGrpSize, then brings either kind of
 * image to one byte per pixel: an indexed image's bytes are used as they stand, an RGBA image's
 * colours are numbered. Both go through the same encoder, whose output is scanned and decoded back
 * against the source before anything is handed out. A refusal travels in one EncodeAnswer, filled
 * with the values EncodeRefusalWords later reads.
 */
#include "grp_image.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

#include "grp_encoder.h"

namespace grp {
namespace {

// The mask keeps the value to one byte, so the text is two digits and a terminator: 5 gives 05,
// 255 gives FF.
std::string Hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v & 0xFFu);
  return text;
}

std::string At(PixelPosition at) {
  return "(" + std::to_string(at.x) + ", " + std::to_string(at.y) + ")";
}

// Rows lie end to end, so the remainder is the column and the quotient the row: offset 7 at width
// 3 is (1, 2). The width must not be 0; EncodeImage has refused such an image before it calls
// this.
PixelPosition PositionOf(std::size_t offset, std::uint32_t width) {
  return {static_cast<std::uint32_t>(offset % width), static_cast<std::uint32_t>(offset / width)};
}

std::string Size(const EncodeAnswer& a) {
  return std::to_string(a.width) + " x " + std::to_string(a.height);
}

std::string Where(const EncodeAnswer& a) {
  return "index " + std::to_string(a.index) + " (first at pixel " + At(a.at) + ")";
}

}  // namespace

std::string EncodeRefusalWords(const EncodeAnswer& a) {
  switch (a.refusal) {
    case EncodeRefusal::None: return "";
    case EncodeRefusal::NoPixels:
      return "an image of " + Size(a) + " pixels has no pixel to write; a GRP picture holds at least one";
    case EncodeRefusal::TooWide:
      return "rows of " + std::to_string(a.width) + " pixels are wider than a GRP row can be (" +
             std::to_string(kMaxWidth) + ")";
    case EncodeRefusal::TooManyRows:
      return "a picture of " + Size(a) + " pixels has more rows than a GRP can hold";
    case EncodeRefusal::LargerThanBlock:
      return "a picture of " + Size(a) + " pixels is larger than the plug-in's pixel block can be (" +
             std::to_string(kBlockLimit) + " bytes)";
    case EncodeRefusal::BadPixelBytes:
      return "internal error: the image holds " + std::to_string(a.pixel_bytes) +
             " bytes, not what its size needs";
    case EncodeRefusal::IndexBeyondPalette:
      return Where(a) + " lies beyond " + a.image_name + "'s " + std::to_string(a.palette_entries) +
             "-entry palette";
    case EncodeRefusal::IndexEndsRow:
      return Where(a) + ": a GRP pixel cannot be 255, that byte ends a row";
    case EncodeRefusal::IndexTransparent:
      return Where(a) + " is transparent (alpha " + std::to_string(a.alpha) +
             "), and a GRP has no transparency";
    case EncodeRefusal::IndexNotBlack:
      return Where(a) + " has colour #" + Hex2(a.colour.r) + Hex2(a.colour.g) + Hex2(a.colour.b) +
             ", but indices 128 to 254 always show black; give that colour an index below 128";
    case EncodeRefusal::PixelTransparent:
      return "pixel " + At(a.at) + " is transparent (alpha " + std::to_string(a.alpha) +
             "), and a GRP has no transparency";
    case EncodeRefusal::TooManyColours:
      return std::to_string(a.colours) +
             " distinct colours after reduction to 5 bits per channel, more than the 128 a "
             "palette holds";
    case EncodeRefusal::EncoderRefused: return "internal error: the encoder refused the pixels";
    case EncodeRefusal::NotScanningBack:
      return "internal error: the encoded picture does not scan back to its size";
    case EncodeRefusal::NotDecodingBack:
      return "internal error: the encoded picture does not decode back to its pixels";
  }
  // Reached only when the refusal holds a value that is none of the enumerators.
  return "";
}

EncodeAnswer CheckGrpSize(std::uint32_t width, std::uint32_t height) {
  EncodeAnswer a;
  a.width = width;
  a.height = height;
  // The casts could turn a huge size negative, but dims is read only by the last test, once width
  // and height have passed their bounds.
  const GrpDimensions dims{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  if (width == 0 || height == 0)
    a.refusal = EncodeRefusal::NoPixels;
  else if (width > static_cast<std::uint32_t>(kMaxWidth))
    a.refusal = EncodeRefusal::TooWide;
  else if (height > static_cast<std::uint32_t>(INT32_MAX) - 1)
    a.refusal = EncodeRefusal::TooManyRows;
  else if (!PixelBlockSize(dims, kBlockLimit))
    a.refusal = EncodeRefusal::LargerThanBlock;
  return a;
}

EncodeAnswer EncodeImage(const ImageView& image, EncodedGrp& out) {
  EncodeAnswer a = CheckGrpSize(image.width, image.height);
  if (!a.ok()) return a;
  // Captures the answer by reference and returns a copy, so the fields a refusal's words need must
  // be set before the call.
  const auto refuse = [&a](EncodeRefusal refusal) {
    a.refusal = refusal;
    return a;
  };
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  // The loops below index the pixels up to this count without a further check, so a buffer of the
  // wrong length has to stop here. A 2 x 3 image needs 6 bytes when indexed and 24 as RGBA.
  if (image.pixels.size() != pixels * (image.indexed ? 1 : 4)) {
    a.pixel_bytes = image.pixels.size();
    return refuse(EncodeRefusal::BadPixelBytes);
  }
  PaletteTable table{};
  std::vector<std::uint8_t> indices;          // an RGBA image's, made here
  std::span<const std::uint8_t> source;        // the indices encoded
  int colours = 0;

  if (image.indexed) {
    constexpr std::size_t kUnused = SIZE_MAX;
    // SIZE_MAX can stand for an unused index because a pixel offset is below the pixel count and
    // cannot reach it.
    std::array<std::size_t, 256> first{};  // where each index first occurs
    first.fill(kUnused);
    for (std::size_t i = 0; i < pixels; ++i)
      if (first[image.pixels[i]] == kUnused) first[image.pixels[i]] = i;
    // Indices are judged in rising order of value, not by position: if 5 first occurs at pixel 90
    // and 200 at pixel 0 and both are bad, the refusal names 5. A palette entry that no pixel uses
    // refuses nothing, even a transparent one.
    for (unsigned v = 0; v < 256; ++v) {
      if (first[v] == kUnused) continue;
      // Where the refused index first lies, set only for a refusal.
      const auto refuse_index = [&](EncodeRefusal refusal) {
        a.index = static_cast<std::uint8_t>(v);
        a.at = PositionOf(first[v], image.width);
        return refuse(refusal);
      };
      // Comes first because the lookup below reads palette[v]. A pixel of 255 is therefore told as
      // lying beyond a shorter palette, and as ending a row only when the palette has an entry
      // 255.
      if (v >= image.palette.size()) {
        a.image_name = image.name;
        a.palette_entries = image.palette.size();
        return refuse_index(EncodeRefusal::IndexBeyondPalette);
      }
      if (v == kRowTerminator) return refuse_index(EncodeRefusal::IndexEndsRow);
      const Rgba c = image.palette[v];
      if (c.a != 255) {
        a.alpha = c.a;
        return refuse_index(EncodeRefusal::IndexTransparent);
      }
      if (v >= kPaletteWords && (c.r | c.g | c.b) != 0) {
        a.colour = c;
        return refuse_index(EncodeRefusal::IndexNotBlack);
      }
      // Adds 1 for an index below 128 and 0 from there up, as the black indices take no entry of
      // the stored palette.
      colours += v < kPaletteWords;
    }
    // Entries 0..127 are kept whether used or not, so that a palette comes
    // back whole from to-png and from-png.
    for (std::size_t i = 0; i < image.palette.size() && i < kPaletteWords; ++i)
      table[i] = RgbQuad{image.palette[i].b, image.palette[i].g, image.palette[i].r, 0};
    // Only a view: the caller's pixels must stay alive and unchanged until the check below has
    // compared against them.
    source = image.pixels;
  } else {
    // Colours reduced to 5 bits a channel, numbered in order of first
    // appearance; slot holds the index, or -1 for a colour not seen yet.
    std::vector<std::int16_t> slot(1 << 15, -1);
    indices.resize(pixels);
    int distinct = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t* p = &image.pixels[4 * i];
      if (p[3] != 255) {
        a.at = PositionOf(i, image.width);
        a.alpha = p[3];
        return refuse(EncodeRefusal::PixelTransparent);
      }
      // Packs the top five bits of red, green and blue into 15 bits: (255, 128, 8) gives 31, 16
      // and 1, so 31744 + 512 + 1 = 32257.
      const unsigned key = (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3);
      if (slot[key] < 0) {
        // From the 129th colour on, the slot gets 0 as a placeholder. That marks the colour as
        // seen, so it is counted once and the refusal can give the full number; the test after the
        // loop keeps such indices from being encoded.
        slot[key] = static_cast<std::int16_t>(distinct < kPaletteWords ? distinct : 0);
        // Clearing the low three bits stores the reduced colour, so 0xFF becomes 0xF8. RgbQuad
        // takes blue first, hence p[2] before p[0].
        if (distinct < kPaletteWords)
          table[distinct] = RgbQuad{static_cast<std::uint8_t>(p[2] & 0xF8),
                                    static_cast<std::uint8_t>(p[1] & 0xF8),
                                    static_cast<std::uint8_t>(p[0] & 0xF8), 0};
        ++distinct;
      }
      indices[i] = static_cast<std::uint8_t>(slot[key]);
    }
    // Tested only after the whole image is read, so a transparent pixel anywhere is reported ahead
    // of too many colours.
    if (distinct > kPaletteWords) {
      a.colours = static_cast<std::size_t>(distinct);
      return refuse(EncodeRefusal::TooManyColours);
    }
    colours = distinct;
    source = indices;
  }

  const auto width = static_cast<std::int32_t>(image.width);
  const auto height = static_cast<std::int32_t>(image.height);
  GrpEncodeOptions options;
  options.empty_zero_rows = true;
  std::vector<std::uint8_t> bytes = EncodeGrp(source, width, height, options);
  if (bytes.empty()) return refuse(EncodeRefusal::EncoderRefused);

  // What the plug-in will make of these bytes must be these pixels.
  const std::optional<GrpDimensions> dims = ScanGrpBytes(bytes);
  if (!dims || dims->width != width || dims->height != height)
    return refuse(EncodeRefusal::NotScanningBack);
  // Decoded back a strip of rows at a time, top-down, each strip going on
  // from where the one before stopped, so that the check holds a few MiB
  // rather than a second picture.
  const auto line = static_cast<std::size_t>(width);
  // As many rows as fit in 4 MiB: 4096 at width 1024. The floor of 1 keeps the loop moving should
  // a single row be longer than that.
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
    // The bytes in left start at row y0, not at the first row, and this says so; the two must
    // advance together.
    request.bytes_row = y0;
    const RowsDone done = DecodeRows(left, request);
    // The last strip may fill only part of the buffer, so just the rows asked for are compared;
    // beyond them lies what the strip before left.
    if (std::memcmp(strip.data(), source.data() + static_cast<std::size_t>(y0) * line,
                    line * static_cast<std::size_t>(rows)) != 0)
      return refuse(EncodeRefusal::NotDecodingBack);
    left = left.subspan(done.consumed);
    y0 += rows;
  }

  // No refusal can follow from here on, so this is the first place where out is written.
  out.width = width;
  out.height = height;
  out.colours = colours;
  out.grp = std::move(bytes);
  out.pal = EncodePalette(table);
  return a;
}

}  // namespace grp
