// Whether two pictures, each with its palette, are the same picture: what a
// modder asks before putting an edit back where the original was. The game
// draws indices, so pixels that look the same on other indices count as a
// difference. Not part of the plug-in.
//
//   ComparePictures  two pictures with their files' bytes -> a PictureDiff
//   DiffAnswerText   the answer in words ("identical indices")
//   DescribeDiff     the whole comparison in one line of words
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "grp_picture.h"

namespace grp {

enum class DiffAnswer : std::uint8_t {
  IdenticalBytes,    // both picture files and both palette files byte for byte
  IdenticalIndices,  // the same size, indices and colours; the files differ where nothing shows
  IdenticalColours,  // every pixel shows the same colour, but some lie on other indices
  Different,         // another size, or some pixel shows another colour
};

// "identical bytes", "identical indices", "identical colours, different
// indices", "different".
const char* DiffAnswerText(DiffAnswer answer);

// The pixels that differ in index or in colour, as the plug-in shows them.
struct PixelBox {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;  // inclusive; meaningless when empty
};

struct PictureDiff {
  DiffAnswer answer = DiffAnswer::Different;
  GrpDimensions a{}, b{};
  bool sizes_differ = false;
  std::uint64_t pixels = 0;          // pixels on another index or of another colour
  std::uint64_t other_index = 0;     // of those, on another index
  std::uint64_t other_colour = 0;    // of those, of another colour
  PixelBox box;                      // around `pixels`, when there are any
  // True for answers the game draws alike: the same indices and colours.
  bool same() const {
    return answer == DiffAnswer::IdenticalBytes || answer == DiffAnswer::IdenticalIndices;
  }
};

// A picture to compare: decoded with its palette's table, and its picture
// and palette files' bytes.
struct ComparedPicture {
  const Picture& picture;
  std::span<const std::uint8_t> grp;
  std::span<const std::uint8_t> pal;
};

PictureDiff ComparePictures(const ComparedPicture& a, const ComparedPicture& b);

// One line: the answer, and for pictures of one size the count of pixels
// that differ and their box ("different: 12 pixels differ (12 on another
// index, 3 of another colour), x 4 to 9, y 0 to 2").
std::string DescribeDiff(const PictureDiff& diff);

}  // namespace grp
