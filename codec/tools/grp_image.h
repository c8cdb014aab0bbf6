// Pictures from images: turning the pixels of a decoded image (indexed, or
// 8-bit RGBA) into the bytes of a GRP file and its PAL palette, with the
// refusals every front end gives in the same words. The tools' side of the
// codec; not part of the plug-in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "grp_codec.h"

namespace grp {

struct Rgba {
  std::uint8_t r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The pixels of a decoded image, rows top first. An indexed image has one
// byte per pixel and its palette (alpha included); any other has four bytes
// per pixel, R G B A.
struct ImageView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool indexed = false;
  std::span<const Rgba> palette;         // indexed only
  std::span<const std::uint8_t> pixels;  // width * height * (indexed ? 1 : 4)
  // How refusals name the image whose palette an index lies beyond; a front
  // end that read the image from a file of its own kind says so ("the PNG").
  const char* name = "the image";
};

// Refuses an image size that no GRP the plug-in opens can have; empty when
// the size is fine.
std::string CheckGrpSize(std::uint32_t width, std::uint32_t height);

// A picture ready to be written as GRP and PAL.
struct EncodedGrp {
  std::int32_t width = 0, height = 0;
  int colours = 0;                // palette entries in use among 0..127
  std::vector<std::uint8_t> grp;  // the picture file
  std::vector<std::uint8_t> pal;  // the 256-byte palette file
};

// Turns an image into GRP and PAL bytes, or says why it cannot be one (empty
// string on success): an indexed image keeps its indices (0 to 254; indices
// 128 and up must be black, as the plug-in shows them) and entries 0..127 of
// its palette; any other keeps its colours, at most 128 after reduction to
// 5 bits per channel, indexed in order of first appearance. Transparency is
// refused. The result is checked by scanning and decoding it back.
std::string EncodeImage(const ImageView& image, EncodedGrp& out);

}  // namespace grp
