#include "thumbnail.h"

#include <cstdlib>
#include <vector>

#include "convert.h"
#include "grp_report.h"

namespace zedevgrp {

ThumbnailSize FitThumbnail(std::uint32_t width, std::uint32_t height, std::uint32_t size) {
  const std::uint32_t longer = width > height ? width : height;
  if (longer <= size) return {width, height};
  const auto scale = [&](std::uint32_t side) {
    const std::uint64_t scaled =
        (std::uint64_t{side} * size * 2 + longer) / (std::uint64_t{longer} * 2);
    return scaled == 0 ? std::uint32_t{1} : static_cast<std::uint32_t>(scaled);
  };
  return width >= height ? ThumbnailSize{size, scale(height)} : ThumbnailSize{scale(width), size};
}

std::string WriteThumbnail(const std::string& grp_path, const std::string& palette_override,
                           const std::string& out_path, std::uint32_t size) {
  grp::Picture picture;
  const grp::Examination e =
      grp::ExaminePicture(grp_path, palette_override, grp::Look::Convert, &picture);
  if (std::string error = grp::ReadingError(e); !error.empty()) return error;

  const auto width = static_cast<std::uint32_t>(picture.dims.width);
  const auto height = static_cast<std::uint32_t>(picture.dims.height);
  const ThumbnailSize thumb = FitThumbnail(width, height, size);

  // Each thumbnail pixel takes the picture pixel under its centre; the
  // result is a picture of its own.
  grp::Picture small;
  small.dims = {static_cast<std::int32_t>(thumb.width), static_cast<std::int32_t>(thumb.height)};
  small.table = picture.table;
  small.indices.reset(static_cast<std::uint8_t*>(std::malloc(small.pixel_count())));
  if (!small.indices) return "not enough memory";
  std::vector<std::uint32_t> columns(thumb.width);
  for (std::uint32_t x = 0; x < thumb.width; ++x)
    columns[x] = static_cast<std::uint32_t>((std::uint64_t{x} * 2 + 1) * width /
                                            (std::uint64_t{thumb.width} * 2));
  for (std::uint32_t y = 0; y < thumb.height; ++y) {
    const auto source_y = static_cast<std::uint32_t>((std::uint64_t{y} * 2 + 1) * height /
                                                     (std::uint64_t{thumb.height} * 2));
    const std::uint8_t* source = picture.indices.get() + std::size_t{source_y} * width;
    std::uint8_t* row = small.indices.get() + std::size_t{y} * thumb.width;
    for (std::uint32_t x = 0; x < thumb.width; ++x) row[x] = source[columns[x]];
  }
  if (std::string error = WritePicture(out_path, ImageKind::Png, small); !error.empty())
    return out_path + ": " + error;
  return "";
}

}  // namespace zedevgrp
