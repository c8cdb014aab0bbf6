#include "thumbnail.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "grp_examine.h"
#include "grp_image.h"
#include "grp_report.h"
#include "output_file.h"
#include "png_io.h"
#include "platform_layer.h"
#include "sample_rows.h"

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

namespace {

// The most a wanted row's bytes may take in the chunk: rows longer than a
// chunk are those of pictures millions of pixels wide.
constexpr std::size_t kLongestThumbnailRowBytes = grp::kThumbnailChunk;

}  // namespace

std::string WriteThumbnail(const std::string& grp_path, const std::string& palette_override,
                           const std::string& out_path, std::uint32_t size) {
  if (SameFile(out_path, grp_path)) return "its output " + out_path + " would replace it";
  const std::optional<FileStamp> before = StampOf(grp_path);

  // Read in chunks, twice: a scan, then the rows under the thumbnail's
  // pixels alone. The memory held is a chunk, those rows and a PNG row,
  // whatever the picture's size.
  grp::StreamScan scan;
  grp::ChunkBuffer chunk(kLongestThumbnailRowBytes, grp::kThumbnailChunk);
  const grp::FilePtr stream = grp::OpenFileForReading(grp_path.c_str());
  const grp::Refusal scanned = stream ? grp::ScanGrpStream(stream.get(), chunk, grp::kBlockLimit, scan)
                                      : grp::Refusal::PictureDoesNotOpen;
  if (scanned != grp::Refusal::None) {
    std::string words = StreamRefusalWords(grp_path, palette_override, scan.size, scanned);
    // It reads well now: it was not what it is when scanned.
    return words.empty() ? std::string(kChangedWhileRead) : words;
  }

  grp::PaletteTable table;
  const grp::PaletteSearch palette =
      grp::FindPalette(grp_path, palette_override, table, grp::platform::FileKindAt);
  if (palette.refusal != grp::Refusal::None) {
    grp::Examination e;
    e.path = grp_path;
    e.palette = palette;
    e.converter_refusals.push_back(palette.refusal);
    return grp::RefusalWords(e, grp::RefusalReader::Viewer);
  }
  if (SameFile(out_path, palette.found))
    return "its output " + out_path + " would replace its palette " + palette.found;

  grp::ThumbnailSampler sampler;
  if (const grp::Refusal r = sampler.Prepare(scan.dims, size); r != grp::Refusal::None)
    return grp::RefusalText(r);
  grp::StreamRows rows;
  if (const grp::Refusal r = rows.Begin(stream.get(), chunk, &scan); r != grp::Refusal::None)
    return grp::RefusalText(r);

  // The sampled rows are decoded a strip at a time as the PNG's rows ask for
  // them; a read that fails now (the file changed since its scan) ends the
  // PNG unfinished.
  const ThumbnailSize thumb = sampler.size();
  const RowFill fill = [&](std::uint32_t y, std::uint8_t* out, std::string& fill_error) {
    if (y % sampler.strip_rows() == 0) {
      grp::RowsDone done;
      if (const grp::Refusal r = rows.Next(sampler.Strip(y), done); r != grp::Refusal::None) {
        fill_error = r == grp::Refusal::TooLarge ? std::string("a row of it is too long to read")
                                                 : std::string(grp::RefusalText(r));
        return false;
      }
    }
    sampler.IndicesOf(y, out);
    return true;
  };
  std::array<Rgba, 256> colours;
  for (int i = 0; i < 256; ++i)
    colours[i] = Rgba{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 255};

  // Opened and overwritten where it is: some services create the output and
  // keep it open.
  std::string error;
  grp::FilePtr out(std::fopen(out_path.c_str(), "wb"));
  if (!out) return out_path + ": cannot create: " + std::strerror(errno);
  if (!WriteIndexedPng(out.get(), thumb.width, thumb.height, fill, colours, error))
    return out_path + ": " + error;
  if (std::fclose(out.release()) != 0)
    return out_path + ": write failed: " + std::strerror(grp::platform::WriteFailure());
  if (!before || StampOf(grp_path) != before) return kChangedWhileRead;
  return "";
}

}  // namespace zedevgrp
