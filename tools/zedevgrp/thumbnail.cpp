#include "thumbnail.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "grp_image.h"
#include "grp_report.h"
#include "output_file.h"
#include "png_io.h"
#include "platform.h"

namespace zedevgrp {

grp::Picture ShrinkPicture(const grp::Picture& picture, ThumbnailSize thumb) {
  const auto width = static_cast<std::uint32_t>(picture.dims.width);
  const auto height = static_cast<std::uint32_t>(picture.dims.height);
  // Each thumbnail pixel takes the picture pixel under its centre; the
  // result is a picture of its own.
  grp::Picture small;
  small.dims = {static_cast<std::int32_t>(thumb.width), static_cast<std::int32_t>(thumb.height)};
  small.table = picture.table;
  small.indices.reset(static_cast<std::uint8_t*>(std::malloc(small.pixel_count())));
  if (!small.indices) throw std::bad_alloc();
  std::vector<std::uint32_t> columns(thumb.width);
  for (std::uint32_t x = 0; x < thumb.width; ++x) columns[x] = grp::PixelUnder(x, thumb.width, width);
  for (std::uint32_t y = 0; y < thumb.height; ++y) {
    const std::uint8_t* source =
        picture.indices.get() + std::size_t{grp::PixelUnder(y, thumb.height, height)} * width;
    std::uint8_t* row = small.indices.get() + std::size_t{y} * thumb.width;
    for (std::uint32_t x = 0; x < thumb.width; ++x) row[x] = source[columns[x]];
  }
  return small;
}

std::string WriteThumbnail(const std::string& grp_path, const std::string& palette_override,
                           const std::string& out_path, std::uint32_t size) {
  if (SameFile(out_path, grp_path)) return "its output " + out_path + " would replace it";
  const std::optional<FileStamp> before = StampOf(grp_path);
  grp::WholeFile file;
  const grp::Examination e = grp::ExaminePicture(grp_path, palette_override, grp::Look::ForConversion,
                                                 nullptr, {}, &file);
  if (e.read.status == grp::ReadStatus::Ok && (!before || StampOf(grp_path) != before))
    return kChangedWhileRead;
  if (std::string error = grp::ReadingError(e); !error.empty()) return error;
  if (SameFile(out_path, e.palette.found))
    return "its output " + out_path + " would replace its palette " + e.palette.found;
  const std::span<const std::uint8_t> bytes = file.span();
  const grp::GrpDimensions* const dims = &*e.dims;
  const grp::PaletteTable& table = e.table;
  const auto width = static_cast<std::uint32_t>(dims->width);
  const auto height = static_cast<std::uint32_t>(dims->height);

  // Only the rows under the thumbnail's pixels are decoded, one at a time,
  // into a buffer of one row: the memory held is the file, a row and the
  // thumbnail's own row, whatever the picture's height.
  const ThumbnailSize thumb = FitThumbnail(width, height, size);
  const auto stride = static_cast<std::size_t>(grp::RowStride(dims->width));
  std::unique_ptr<std::uint8_t, grp::FreeDeleter> source(
      static_cast<std::uint8_t*>(std::malloc(stride)));
  if (!source) return "not enough memory to read a row of " + std::to_string(width) + " pixels";
  std::vector<std::uint32_t> columns(thumb.width);
  for (std::uint32_t x = 0; x < thumb.width; ++x) columns[x] = grp::PixelUnder(x, thumb.width, width);
  const std::uint8_t* row_start = bytes.data();  // where file row `row` begins
  const std::uint8_t* const end = bytes.data() + bytes.size();
  std::uint32_t row = 0;
  const RowFill fill = [&](std::uint32_t y, std::uint8_t* out, std::string&) {
    // Every 0xFF ends a row, and the scan found height + 1 of them.
    for (const std::uint32_t wanted = grp::PixelUnder(y, thumb.height, height); row < wanted; ++row)
      row_start = static_cast<const std::uint8_t*>(
                      std::memchr(row_start, grp::kRowTerminator, end - row_start)) + 1;
    const auto* terminator = static_cast<const std::uint8_t*>(
        std::memchr(row_start, grp::kRowTerminator, end - row_start));
    std::memset(source.get(), 0, stride);
    grp::DecodeGrpRows({row_start, static_cast<std::size_t>(terminator + 1 - row_start)},
                       {dims->width, 1}, {source.get(), stride}, nullptr, nullptr);
    for (std::uint32_t x = 0; x < thumb.width; ++x) out[x] = source.get()[columns[x]];
    return true;
  };
  std::array<Rgba, 256> palette;
  for (int i = 0; i < 256; ++i)
    palette[i] = Rgba{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 255};

  // Opened and overwritten where it is: some services create the output and
  // keep it open.
  std::string error;
  grp::FilePtr out(std::fopen(out_path.c_str(), "wb"));
  if (!out) return out_path + ": cannot create: " + std::strerror(errno);
  if (!WriteIndexedPng(out.get(), thumb.width, thumb.height, fill, palette, error))
    return out_path + ": " + error;
  if (std::fclose(out.release()) != 0)
    return out_path + ": write failed: " + std::strerror(grp::platform::WriteFailure());
  return "";
}

}  // namespace zedevgrp
