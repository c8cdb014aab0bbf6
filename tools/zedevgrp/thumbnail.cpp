#include "thumbnail.h"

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

grp::DecodedGrp ShrinkPicture(const grp::DecodedGrp& picture, ThumbnailSize thumb) {
  const auto width = static_cast<std::uint32_t>(picture.dims.width);
  const auto height = static_cast<std::uint32_t>(picture.dims.height);
  const std::size_t stride = static_cast<std::size_t>(grp::RowStride(picture.dims.width));

  // Each thumbnail pixel takes the picture pixel under its centre; the
  // result is a picture of its own, bottom-up like the decoded one.
  grp::DecodedGrp small;
  small.dims = {static_cast<std::int32_t>(thumb.width), static_cast<std::int32_t>(thumb.height)};
  const std::size_t small_stride = static_cast<std::size_t>(grp::RowStride(small.dims.width));
  small.block.assign(small_stride * thumb.height, 0);
  std::vector<std::uint32_t> columns(thumb.width);
  for (std::uint32_t x = 0; x < thumb.width; ++x)
    columns[x] = static_cast<std::uint32_t>((std::uint64_t{x} * 2 + 1) * width /
                                            (std::uint64_t{thumb.width} * 2));
  for (std::uint32_t y = 0; y < thumb.height; ++y) {
    const auto source_y = static_cast<std::uint32_t>((std::uint64_t{y} * 2 + 1) * height /
                                                     (std::uint64_t{thumb.height} * 2));
    const std::uint8_t* source = picture.block.data() + (height - 1 - source_y) * stride;
    std::uint8_t* row = small.block.data() + (thumb.height - 1 - y) * small_stride;
    for (std::uint32_t x = 0; x < thumb.width; ++x) row[x] = source[columns[x]];
  }
  return small;
}

std::string WriteThumbnail(const std::string& grp_path, const std::string& palette_override,
                           const std::string& out_path, std::uint32_t size) {
  grp::DecodedGrp picture;
  grp::PaletteTable table;
  grp::PaletteSearch search;
  if (std::string error =
          grp::ReadPictureAndPalette(grp_path, palette_override, picture, table, search);
      !error.empty())
    return error;

  const ThumbnailSize thumb = FitThumbnail(static_cast<std::uint32_t>(picture.dims.width),
                                           static_cast<std::uint32_t>(picture.dims.height), size);
  const grp::DecodedGrp small = ShrinkPicture(picture, thumb);
  if (std::string error = WritePicture(out_path, ImageKind::Png, small, table); !error.empty())
    return out_path + ": " + error;
  return "";
}

}  // namespace zedevgrp
