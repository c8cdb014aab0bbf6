/*
 * Compares two pictures by their decoded form and their raw file bytes, and can draw the pixels
 * that differ. Load fills one Loaded per path, DiffPictures hands both to grp::ComparePictures and
 * prints the verdict, and DiffImage runs only once the sizes are known to match. A failure to load
 * or to write the PNG is told on stderr and ends as kDiffTrouble.
 */
#include "diff.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "grp_diff.h"
#include "grp_examine.h"
#include "grp_report.h"
#include "platform_layer.h"
#include "png_io.h"
#include "printable.h"

namespace zedevgrp {
namespace {

struct Loaded {
  grp::Picture picture;
  grp::WholeFile grp;
  grp::WholeFile pal;
  std::string pal_path;
};

// The picture at `path` with its palette, and both files' bytes; empty on
// success, else why not, naming the file.
std::string Load(const std::string& path, Loaded& out) {
  const grp::Examination e = grp::ExaminePicture(
      path, "", grp::Look::ForConversion, grp::platform::FileKindAt, &out.picture, {}, &out.grp);
  if (std::string error = grp::RefusalWords(e, grp::RefusalReader::Converter); !error.empty())
    return path + ": " + error;
  out.pal_path = e.palette.found;
  grp::OpenFailure failure;
  // The examination filled in the picture file's bytes; the palette's are read here from the path
  // it found, because the comparison wants both files' bytes.
  if (grp::ReadNamed(out.pal_path.c_str(), out.pal, failure, grp::platform::FileKindAt) !=
      grp::ReadStatus::Ok)
    return out.pal_path + ": " + grp::DescribeOpenFailure(failure);
  return "";
}

// B's differing pixels in their colour, the others a quarter of their own
// colour over white.
std::vector<std::uint8_t> DiffImage(const grp::Picture& a, const grp::Picture& b) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(b.pixel_count() * 4);
  for (std::size_t i = 0; i < b.pixel_count(); ++i) {
    // Both index arrays are read up to B's pixel count, so the pictures must be of one size;
    // DiffPictures returns before this when they are not.
    const std::uint8_t ia = a.indices.get()[i], ib = b.indices.get()[i];
    std::uint8_t r, g, bl;
    b.Rgb(ib, r, g, bl);
    // Index and table entry must both agree: the same colour on another index still counts as
    // differing.
    if (ia == ib && a.table[ia] == b.table[ib]) {
      // One part colour to three parts white: 0 becomes 765 / 4 = 191, 100 becomes 216, and 255
      // stays 255.
      auto fade = [](std::uint8_t c) { return static_cast<std::uint8_t>((c + 3 * 255) / 4); };
      r = fade(r), g = fade(g), bl = fade(bl);
    }
    rgba.insert(rgba.end(), {r, g, bl, 255});
  }
  return rgba;
}

}  // namespace

int DiffPictures(const std::string& a, const std::string& b, const std::string& diff_png) {
  Loaded la, lb;
  for (auto [path, loaded] : {std::pair{&a, &la}, std::pair{&b, &lb}}) {
    if (std::string error = Load(*path, *loaded); !error.empty()) {
      std::fprintf(stderr, "zedevgrp: %s\n", Printable(error).c_str());
      return kDiffTrouble;
    }
  }
  const grp::PictureDiff d = grp::ComparePictures({la.picture, la.grp.span(), la.pal.span()},
                                                  {lb.picture, lb.grp.span(), lb.pal.span()});
  std::printf("%s\n", Printable(a + " + " + la.pal_path + ", " + b + " + " + lb.pal_path + ": " +
                                 grp::DescribeDiff(d))
                           .c_str());
  // Flushed so that the verdict comes out ahead of any message written to stderr below.
  std::fflush(stdout);
  if (!diff_png.empty()) {
    if (d.sizes_differ) {
      std::fprintf(stderr, "zedevgrp: %s not written: the pictures differ in size\n",
                   Printable(diff_png).c_str());
      return kDiffDifferent;
    }
    std::string error;
    if (!WriteRgbaPng(diff_png, static_cast<std::uint32_t>(d.b.width),
                      static_cast<std::uint32_t>(d.b.height), DiffImage(la.picture, lb.picture),
                      error)) {
      std::fprintf(stderr, "zedevgrp: %s\n", Printable(diff_png + ": " + error).c_str());
      return kDiffTrouble;
    }
  }
  return d.same() ? kDiffSame : kDiffDifferent;
}

}  // namespace zedevgrp
