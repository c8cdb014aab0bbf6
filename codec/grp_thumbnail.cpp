/*
 * Shrinks palette pictures to thumbnails by taking one picture pixel per thumbnail pixel and
 * storing its colour as four BGRA bytes. A decoded picture is sampled directly. Otherwise a
 * sampler lists the rows and columns needed, issues a decode request per strip and colours what
 * the decoder left there. The byte and stream readers drive it alike: Prepare once, then Strip,
 * decode and Write in turn, with ascending rows because decoding moves forward through the bytes.
 * All strips share one buffer, so each must be written out before the next is decoded.
 */
#include "grp_thumbnail.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "grp_forms.h"

namespace grp {

ThumbnailSize FitThumbnail(std::uint32_t width, std::uint32_t height, std::uint32_t size) {
  const std::uint32_t longer = width > height ? width : height;
  // Past this return `longer` exceeds `size`, so it is at least 1 and the division below cannot be
  // by zero.
  if (longer <= size) return {width, height};
  const auto scale = [&](std::uint32_t side) {
    // Adding half the divisor rounds to nearest: for a 1000 x 335 picture and size 100, (67000 +
    // 1000) / 2000 gives 34 for an exact 33.5. A side of 4 gives 1800 / 2000 = 0, which the next
    // line raises to 1.
    const std::uint64_t scaled =
        (std::uint64_t{side} * size * 2 + longer) / (std::uint64_t{longer} * 2);
    return scaled == 0 ? std::uint32_t{1} : static_cast<std::uint32_t>(scaled);
  };
  return width >= height ? ThumbnailSize{size, scale(height)} : ThumbnailSize{scale(width), size};
}

Refusal MakeThumbnail(const Picture& picture, std::uint32_t size, Thumbnail& out) {
  out = Thumbnail{};
  if (size == 0) return Refusal::NoThumbnailSize;
  const auto width = static_cast<std::uint32_t>(picture.dims.width);
  const auto height = static_cast<std::uint32_t>(picture.dims.height);
  // PixelUnder would give pixel 0 for an empty side, which does not exist, so empty pictures stop
  // here.
  if (width == 0 || height == 0 || !picture.indices) return Refusal::NotGrp;
  const ThumbnailSize thumb = FitThumbnail(width, height, size);

  // At most size * size pixels of four bytes, and never more than the
  // picture's own pixel count: no overflow for any size a caller passes
  // once the picture fits memory, but checked all the same.
  const auto bytes = CheckedMul(std::uint64_t{thumb.width} * thumb.height, 4, SIZE_MAX);
  if (!bytes) return Refusal::NoMemory;
  std::unique_ptr<std::uint8_t, FreeDeleter> bgra(
      static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(*bytes))));
  // Each thumbnail row samples the same columns, so their positions are worked out once. Shrinking
  // 300 columns to 96 picks column 1 first (300 / 192) and column 298 last (191 * 300 / 192).
  std::unique_ptr<std::uint32_t, FreeDeleter> columns(
      static_cast<std::uint32_t*>(std::malloc(std::size_t{thumb.width} * sizeof(std::uint32_t))));
  if (!bgra || !columns) return Refusal::NoMemory;

  // The source column and row under each thumbnail pixel's centre.
  for (std::uint32_t x = 0; x < thumb.width; ++x)
    columns.get()[x] = PixelUnder(x, thumb.width, width);
  std::uint8_t* to = bgra.get();
  for (std::uint32_t y = 0; y < thumb.height; ++y) {
    const std::uint32_t source_y = PixelUnder(y, thumb.height, height);
    const std::uint8_t* row = picture.indices.get() + std::size_t{source_y} * width;
    for (std::uint32_t x = 0; x < thumb.width; ++x, to += 4) {
      const RgbQuad& colour = picture.table[row[columns.get()[x]]];
      to[0] = colour.rgbBlue;
      to[1] = colour.rgbGreen;
      to[2] = colour.rgbRed;
      to[3] = 0xFF;
    }
  }
  out.size = thumb;
  // `out` is filled only here, after the last step that can fail, which keeps it empty on every
  // refusal.
  out.bgra = std::move(bgra);
  return Refusal::None;
}

Refusal ThumbnailSampler::Prepare(GrpDimensions dims, std::uint32_t size) {
  *this = ThumbnailSampler{};
  if (size == 0) return Refusal::NoThumbnailSize;
  if (dims.width < 1 || dims.height < 1 || dims.width > kMaxWidth) return Refusal::NotGrp;
  const auto width = static_cast<std::uint32_t>(dims.width);
  const auto height = static_cast<std::uint32_t>(dims.height);
  const ThumbnailSize thumb = FitThumbnail(width, height, size);
  // A 300-pixel-wide picture gets 65536 / 300 = 218 rows per strip, cut to the thumbnail's height
  // if that is less. A picture wider than 65536 gives 0 and takes one row. The result must be at
  // least 1, because callers step through the thumbnail by it.
  const std::size_t per_strip = kStripBytes / width;
  const std::uint32_t strip_rows =
      per_strip == 0 ? 1 : per_strip < thumb.height ? static_cast<std::uint32_t>(per_strip) : thumb.height;
  rows_.reset(static_cast<std::int32_t*>(std::malloc(std::size_t{thumb.height} * sizeof(std::int32_t))));
  columns_.reset(
      static_cast<std::uint32_t*>(std::malloc(std::size_t{thumb.width} * sizeof(std::uint32_t))));
  strip_.reset(static_cast<std::uint8_t*>(std::malloc(std::size_t{strip_rows} * width)));
  if (!rows_ || !columns_ || !strip_) return Refusal::NoMemory;
  // The rows under the thumbnail's pixel centres ascend strictly: a
  // thumbnail is never taller than its picture.
  for (std::uint32_t y = 0; y < thumb.height; ++y)
    rows_.get()[y] = static_cast<std::int32_t>(PixelUnder(y, thumb.height, height));
  for (std::uint32_t x = 0; x < thumb.width; ++x) columns_.get()[x] = PixelUnder(x, thumb.width, width);
  // Set only once all three allocations succeeded: after a refusal size() stays 0 x 0 and Strip
  // asks for no rows.
  size_ = thumb;
  width_ = width;
  strip_rows_ = strip_rows;
  dims_ = dims;
  return Refusal::None;
}

// Remembers which thumbnail rows the strip stands for, and Write and IndicesOf rely on that. With
// 100 thumbnail rows and 40 per strip, Strip(80) covers the last 20; a `first` at or past the
// height covers none.
RowRequest ThumbnailSampler::Strip(std::uint32_t first) {
  strip_first_ = first < size_.height ? first : size_.height;
  const std::uint32_t left = size_.height - strip_first_;
  strip_count_ = left < strip_rows_ ? left : strip_rows_;
  RowRequest request;
  request.dims = dims_;
  request.to = {{strip_.get(), std::size_t{strip_rows_} * width_}, 0,
                static_cast<std::int64_t>(width_), false};
  // The request points into this sampler's row list and strip, so it is usable only while the
  // sampler lives and is not prepared again.
  request.rows.sampled = {rows_.get() + strip_first_, strip_count_};
  if (strip_count_ == 0) request.rows.count = 0;  // nothing left to want
  return request;
}

void ThumbnailSampler::Write(const PaletteTable& table, std::uint8_t* bgra,
                             std::ptrdiff_t pitch) const {
  ColourRows job;
  job.rows = strip_.get();
  job.row_bytes = width_;
  job.row_count = strip_count_;
  job.columns = columns_.get();
  job.count = size_.width;
  job.table = &table;
  // `bgra` is the thumbnail's row 0, not the strip's, so callers pass the same pointer for each
  // strip. The offset is computed signed, which lets a negative pitch lay rows out upwards in
  // memory.
  job.bgra = bgra + static_cast<std::ptrdiff_t>(strip_first_) * pitch;
  job.pitch = pitch;
  ColourSampledRows(job);
}

namespace plain {

void ColourSampledRows(const ColourRows& job) {
  // Each index's four bytes at once.
  std::uint32_t colours[256];
  for (int i = 0; i < 256; ++i) {
    const RgbQuad& entry = (*job.table)[i];
    const std::uint8_t quad[4] = {entry.rgbBlue, entry.rgbGreen, entry.rgbRed, 0xFF};
    // Copying bytes rather than shifting them keeps blue first in memory on either byte order.
    std::memcpy(&colours[i], quad, 4);
  }
  // Locals throughout: stores through bytes would otherwise make the
  // compiler read the job again for every pixel.
  const std::uint32_t* const columns = job.columns;
  const std::uint8_t* const rows = job.rows;
  const std::size_t width = job.row_bytes;
  const std::uint32_t count = job.count;
  const std::uint32_t row_count = job.row_count;
  std::uint8_t* const bgra = job.bgra;
  const std::ptrdiff_t pitch = job.pitch;
  for (std::uint32_t i = 0; i < row_count; ++i) {
    const std::uint8_t* const row = rows + std::size_t{i} * width;
    std::uint8_t* to = bgra + static_cast<std::ptrdiff_t>(i) * pitch;
    std::uint32_t x = 0;
    // The paired loads need little-endian order: the low half of `c01` must be column x and the
    // high half column x + 1, and likewise for the two stored pixels.
    if constexpr (std::endian::native == std::endian::little) {
      // Two columns read and two pixels stored at a time: the loop is
      // bound by its loads and stores.
      for (; x + 4 <= count; x += 4, to += 16) {
        std::uint64_t c01, c23;
        std::memcpy(&c01, columns + x, 8);
        std::memcpy(&c23, columns + x + 2, 8);
        const std::uint64_t p01 = colours[row[static_cast<std::uint32_t>(c01)]] |
                                  std::uint64_t{colours[row[c01 >> 32]]} << 32;
        const std::uint64_t p23 = colours[row[static_cast<std::uint32_t>(c23)]] |
                                  std::uint64_t{colours[row[c23 >> 32]]} << 32;
        std::memcpy(to, &p01, 8);
        std::memcpy(to + 8, &p23, 8);
      }
    }
    // Finishes the up to three columns left over, or does the whole row where the block above is
    // compiled out.
    for (; x < count; ++x, to += 4) std::memcpy(to, &colours[row[columns[x]]], 4);
  }
}

}  // namespace plain

// `y` counts thumbnail rows and must lie in the strip last requested and decoded. Nothing checks
// it, and a smaller `y` would wrap in the unsigned subtraction.
void ThumbnailSampler::IndicesOf(std::uint32_t y, std::uint8_t* out) const {
  const std::uint8_t* row = strip_.get() + std::size_t{y - strip_first_} * width_;
  const std::uint32_t* const columns = columns_.get();
  for (std::uint32_t x = 0; x < size_.width; ++x) out[x] = row[columns[x]];
}

Refusal ThumbnailFromBytes(std::span<const std::uint8_t> grp_bytes,
                           std::span<const std::uint8_t> pal_bytes, std::uint32_t size,
                           std::uint64_t limit, Thumbnail& out) {
  out = Thumbnail{};
  if (size == 0) return Refusal::NoThumbnailSize;
  const std::optional<GrpDimensions> dims = ScanGrpBytes(grp_bytes);
  if (!dims) return Refusal::NotGrp;
  const std::optional<std::uint64_t> block = PixelBlockSize(*dims, limit);
  if (!block || *block > SIZE_MAX) return Refusal::TooLarge;
  const std::optional<PaletteTable> table = PaletteFromBytes(pal_bytes);
  if (!table) return Refusal::PaletteTooShort;
  ThumbnailSampler sampler;
  if (const Refusal r = sampler.Prepare(*dims, size); r != Refusal::None) return r;
  Thumbnail thumb;
  thumb.size = sampler.size();
  thumb.bgra.reset(static_cast<std::uint8_t*>(std::malloc(thumb.byte_count())));
  if (!thumb.bgra) return Refusal::NoMemory;
  const auto pitch = static_cast<std::ptrdiff_t>(std::size_t{thumb.size.width} * 4);
  // Each strip goes on from where the one before stopped.
  std::span<const std::uint8_t> left = grp_bytes;
  std::int32_t row = 0;
  for (std::uint32_t first = 0; first < thumb.size.height; first += sampler.strip_rows()) {
    RowRequest request = sampler.Strip(first);
    // Sampled rows are numbered within the whole picture, so the decoder must be told which
    // picture row `left` now begins with.
    request.bytes_row = row;
    const RowsDone done = DecodeRows(left, request);
    left = left.subspan(done.consumed);
    row = done.next_row;
    sampler.Write(*table, thumb.bgra.get(), pitch);
  }
  out = std::move(thumb);
  return Refusal::None;
}

Refusal ThumbnailReader::Write(std::uint8_t* bgra, std::ptrdiff_t pitch) {
  if (!stream_) return Refusal::PictureDoesNotOpen;
  // Taking the stream out of the member releases it on each return path, and makes a second Write
  // without a new Open return PictureDoesNotOpen.
  const FilePtr stream = std::move(stream_);
  StreamRows rows;
  // Passing the scan lets a file that fitted the chunk be decoded from there, which relies on
  // `chunk_` being unchanged since Open.
  Refusal r = rows.Begin(stream.get(), chunk_, &scan_);
  for (std::uint32_t first = 0; r == Refusal::None && first < sampler_.size().height;
       first += sampler_.strip_rows()) {
    RowsDone done;
    r = rows.Next(sampler_.Strip(first), done);
    if (r == Refusal::None) sampler_.Write(table_, bgra, pitch);
  }
  // Frees the chunk's memory on failure as well as success; size() still answers afterwards, since
  // the sampler is kept.
  chunk_ = ChunkBuffer{};
  return r;
}

}  // namespace grp
