// Where a picture goes in a preview pane: pixel for pixel, enlarged by the
// largest whole number that fits, when it fits; otherwise shrunk by the
// codec's thumbnail rule to the largest size that fits.
#pragma once

#include <algorithm>
#include <cstdint>

#include "grp_thumbnail.h"

namespace zedev_shell {

struct PreviewPlacement {
  grp::ThumbnailSize size{};      // what is painted; 0 x 0 when nothing fits
  std::uint32_t zoom = 0;         // the whole-number enlargement, 0 when shrunk
  std::uint32_t longer_side = 0;  // when shrunk: the size FitThumbnail was given
};

// The placement of a `width` x `height` picture in a `pane_width` x
// `pane_height` pane.
inline PreviewPlacement PlacePreview(std::uint32_t width, std::uint32_t height,
                                     std::uint32_t pane_width, std::uint32_t pane_height) {
  PreviewPlacement out;
  if (width == 0 || height == 0 || pane_width == 0 || pane_height == 0) return out;
  if (width <= pane_width && height <= pane_height) {
    out.zoom = std::min(pane_width / width, pane_height / height);
    out.size = {width * out.zoom, height * out.zoom};
    return out;
  }
  // The longer side's bound: the pane's side along it, and no more than
  // keeps the shorter side within the pane's other side; then down until
  // the rounding of the shorter side fits too.
  const bool wide = width >= height;
  const std::uint64_t longer = wide ? width : height, shorter = wide ? height : width;
  const std::uint64_t along = wide ? pane_width : pane_height;
  const std::uint64_t across = wide ? pane_height : pane_width;
  std::uint64_t side = std::min({longer, along, (across + 1) * longer / shorter});
  for (; side > 0; --side) {
    const grp::ThumbnailSize fit =
        grp::FitThumbnail(width, height, static_cast<std::uint32_t>(side));
    if (fit.width <= pane_width && fit.height <= pane_height) {
      out.size = fit;
      out.longer_side = static_cast<std::uint32_t>(side);
      return out;
    }
  }
  return out;
}

}  // namespace zedev_shell
