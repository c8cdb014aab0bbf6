/*
 * Compares two decoded pictures pixel by pixel and puts the outcome in one line of words. Unequal
 * sizes settle the answer at once; otherwise one pass over both index arrays gathers counts and a
 * box, and the answer follows from the counts. The files' bytes only split pictures with no
 * differing pixel into two answers.
 */
#include "grp_diff.h"

#include <algorithm>
#include <cstring>

namespace grp {

const char* DiffAnswerText(DiffAnswer answer) {
  switch (answer) {
    case DiffAnswer::IdenticalBytes: return "identical bytes";
    case DiffAnswer::IdenticalIndices: return "identical indices";
    case DiffAnswer::IdenticalColours: return "identical colours, different indices";
    case DiffAnswer::Different: return "different";
  }
  return "";
}

PictureDiff ComparePictures(const ComparedPicture& a, const ComparedPicture& b) {
  PictureDiff d;
  d.a = a.picture.dims;
  d.b = b.picture.dims;
  if (d.a.width != d.b.width || d.a.height != d.b.height) {
    d.sizes_differ = true;
    d.answer = DiffAnswer::Different;
    return d;
  }
  const auto width = static_cast<std::uint32_t>(d.a.width);
  const std::size_t count = a.picture.pixel_count();
  const std::uint8_t* pa = a.picture.indices.get();
  const std::uint8_t* pb = b.picture.indices.get();
  for (std::size_t i = 0; i < count; ++i) {
    const bool other_index = pa[i] != pb[i];
    // Each index goes through its own picture's table, so index 5 in both is still another colour
    // when the palettes differ at entry 5.
    const bool other_colour = !(a.picture.table[pa[i]] == b.picture.table[pb[i]]);
    if (!other_index && !other_colour) continue;
    const auto x = static_cast<std::uint32_t>(i % width), y = static_cast<std::uint32_t>(i / width);
    // The first differing pixel seeds the box, as left would otherwise stay at its default 0. Rows
    // come in order, so top is final here and bottom is the latest y: at width 10, i = 23 gives x
    // 3, y 2.
    if (d.pixels == 0) d.box = PixelBox{x, y, x, y};
    d.box.left = std::min(d.box.left, x);
    d.box.right = std::max(d.box.right, x);
    d.box.bottom = y;
    ++d.pixels;
    d.other_index += other_index;
    d.other_colour += other_colour;
  }
  // The sizes go first, because std::equal reads as many bytes of b as a has.
  const bool same_bytes = a.grp.size() == b.grp.size() && a.pal.size() == b.pal.size() &&
                          std::equal(a.grp.begin(), a.grp.end(), b.grp.begin()) &&
                          std::equal(a.pal.begin(), a.pal.end(), b.pal.begin());
  // Colour outranks index: a single pixel of another colour decides, however many others changed
  // only their index.
  if (d.other_colour > 0)
    d.answer = DiffAnswer::Different;
  else if (d.other_index > 0)
    d.answer = DiffAnswer::IdenticalColours;
  else
    d.answer = same_bytes ? DiffAnswer::IdenticalBytes : DiffAnswer::IdenticalIndices;
  return d;
}

std::string DescribeDiff(const PictureDiff& d) {
  std::string text = DiffAnswerText(d.answer);
  auto size = [](GrpDimensions g) {
    return std::to_string(g.width) + " x " + std::to_string(g.height);
  };
  if (d.sizes_differ) return text + ": " + size(d.a) + " and " + size(d.b) + " pixels";
  if (d.pixels == 0) return text;
  const auto plural = [](std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
  };
  return text + ": " + plural(d.pixels, " pixel differs", " pixels differ") + " (" +
         std::to_string(d.other_index) + " on another index, " + std::to_string(d.other_colour) +
         " of another colour), x " + std::to_string(d.box.left) + " to " +
         std::to_string(d.box.right) + ", y " + std::to_string(d.box.top) + " to " +
         std::to_string(d.box.bottom);
}

}  // namespace grp
