// Thumbnails of GRP pictures: the size a thumbnail service asks for fitted
// to the picture, and the picture shrunk to it as 32-bit colour pixels.
// Linked into the thumbnail handler DLL: allocates with malloc, never
// throws.
//
//   FitThumbnail         picture size + requested size -> thumbnail size
//   PixelUnder           the picture pixel a thumbnail pixel samples
//   MakeThumbnail        an opened Picture -> BGRA pixels of that size
//   ThumbnailSampler     a picture's size -> the rows to decode, then BGRA pixels
//   ThumbnailFromBytes   GRP and PAL bytes -> BGRA pixels (what fuzzers call)
//   ThumbnailReader      a picture's path -> its thumbnail's size, then its pixels
//                        where the caller says, read in chunks (what the handler calls)
//   OpenThumbnailWith    a picture's path -> BGRA pixels
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "grp_picture.h"
#include "grp_stream.h"

namespace grp {

struct ThumbnailSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const ThumbnailSize&, const ThumbnailSize&) = default;
};

// The size of the thumbnail of a `width` x `height` picture for a service
// asking for `size`: the picture's own size when its longer side is at most
// `size` (never enlarged), else the longer side becomes `size` and the
// shorter one keeps the proportion, rounded to nearest, at least 1.
ThumbnailSize FitThumbnail(std::uint32_t width, std::uint32_t height, std::uint32_t size);

// The picture pixel under the centre of thumbnail pixel `i` of `count`
// along a side of `side` pixels: the nearest-neighbour rule every
// thumbnail of the project samples by.
constexpr std::uint32_t PixelUnder(std::uint32_t i, std::uint32_t count, std::uint32_t side) {
  return static_cast<std::uint32_t>((std::uint64_t{i} * 2 + 1) * side / (std::uint64_t{count} * 2));
}

// The largest pixel block a thumbnail is made from: a thumbnail runs inside
// the file manager's own process, so it holds itself to far less than the
// plug-in's kBlockLimit (256 MiB: 16384 x 16384).
inline constexpr std::uint64_t kThumbnailBlockLimit = std::uint64_t{1} << 28;

// A thumbnail: size.width * size.height pixels, rows top first, no padding,
// each pixel four bytes blue, green, red, alpha (always 255).
struct Thumbnail {
  ThumbnailSize size{};
  std::unique_ptr<std::uint8_t, FreeDeleter> bgra;
  std::size_t byte_count() const { return std::size_t{size.width} * size.height * 4; }
};

// Shrinks `picture` to FitThumbnail(width, height, size): each thumbnail
// pixel takes the colour of the picture pixel under its centre. Refuses a
// size of 0 (TooLarge is never given: the thumbnail is never larger than the
// picture). On a refusal `out` is left empty.
Refusal MakeThumbnail(const Picture& picture, std::uint32_t size, Thumbnail& out);

// The picture rows a thumbnail samples and the thumbnail made from them,
// for pictures never decoded whole: the same pixels MakeThumbnail gives.
// The sampled rows are decoded a strip at a time (kStripBytes, or one row
// of a wider picture), each strip's thumbnail rows written before the next.
class ThumbnailSampler {
 public:
  static constexpr std::size_t kStripBytes = std::size_t{64} << 10;

  // Sets up the thumbnail of a `dims` picture for `size`: the rows and
  // columns under each thumbnail pixel's centre, and the strip.
  // NoThumbnailSize for a size of 0, NotGrp for dimensions below 1 or too
  // wide, NoMemory.
  Refusal Prepare(GrpDimensions dims, std::uint32_t size);
  ThumbnailSize size() const { return size_; }
  // Thumbnail rows per strip.
  std::uint32_t strip_rows() const { return strip_rows_; }
  // DecodeRows' request for the sampled rows of thumbnail rows `first` to
  // first + strip_rows() - 1 (those the thumbnail has) into the strip,
  // which holds them from now on.
  RowRequest Strip(std::uint32_t first);
  // The strip's thumbnail rows into the thumbnail: row y at bgra + y *
  // pitch, each pixel four bytes blue, green, red, alpha (255).
  void Write(const PaletteTable& table, std::uint8_t* bgra, std::ptrdiff_t pitch) const;
  // Thumbnail row `y`, one of the strip's, as size().width palette indices.
  void IndicesOf(std::uint32_t y, std::uint8_t* out) const;

 private:
  ThumbnailSize size_{};
  std::size_t width_ = 0;
  std::uint32_t strip_rows_ = 0;
  std::uint32_t strip_first_ = 0;
  std::uint32_t strip_count_ = 0;
  GrpDimensions dims_{};
  std::unique_ptr<std::int32_t, FreeDeleter> rows_;
  std::unique_ptr<std::uint32_t, FreeDeleter> columns_;
  std::unique_ptr<std::uint8_t, FreeDeleter> strip_;
};

// ScanGrpBytes on `grp_bytes` within `limit` (NotGrp, TooLarge), the colour
// table from `pal_bytes` (PaletteTooShort under 256 bytes), then the sampled
// rows alone decoded: the thumbnail MakeThumbnail makes of the picture.
Refusal ThumbnailFromBytes(std::span<const std::uint8_t> grp_bytes,
                           std::span<const std::uint8_t> pal_bytes, std::uint32_t size,
                           std::uint64_t limit, Thumbnail& out);

// The chunk a thumbnail reads its picture in: most pictures' files whole,
// read once, within the memory a thumbnail may take.
inline constexpr std::size_t kThumbnailChunk = std::size_t{8} << 20;

// A thumbnail read from a picture's file in chunks (grp_stream.h): Open
// scans it and loads its palette, so that its size is known before its
// pixels are written where the caller says. Holds a chunk and the sampled
// rows, never the file.
class ThumbnailReader {
 public:
  // Opens the picture at `path` with `open`, scans it within `limit`, loads
  // its companion palette and prepares the sampler for `size`. The
  // picture's refusals (PictureDoesNotOpen, ScanGrpStream's) come first,
  // then the palette's (LoadCompanionPaletteWith's, under `kNames`). A
  // wanted row may grow the chunk up to `limit` bytes.
  template <PaletteNames kNames = PaletteNames::Plugin, typename Char, typename Opener>
  Refusal Open(const Char* path, std::size_t length, Opener open, std::uint32_t size,
               std::uint64_t limit) {
    stream_ = nullptr;
    if (size == 0) return Refusal::NoThumbnailSize;
    stream_ = open(path);
    if (!stream_) return Refusal::PictureDoesNotOpen;
    chunk_ = ChunkBuffer(limit > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(limit), kThumbnailChunk);
    if (const Refusal r = ScanGrpStream(stream_.get(), chunk_, limit, scan_); r != Refusal::None)
      return r;
    if (const Refusal r = LoadCompanionPaletteWith<kNames>(path, length, open, table_);
        r != Refusal::None)
      return r;
    return sampler_.Prepare(scan_.dims, size);
  }
  ThumbnailSize size() const { return sampler_.size(); }
  // After a successful Open: reads the picture again, decodes the sampled
  // rows and writes the thumbnail's row j at bgra + j * pitch (as
  // ThumbnailSampler::Write). The stream and the chunk are released.
  Refusal Write(std::uint8_t* bgra, std::ptrdiff_t pitch);

 private:
  FilePtr stream_;
  ChunkBuffer chunk_;
  StreamScan scan_;
  PaletteTable table_{};
  ThumbnailSampler sampler_;
};

// ThumbnailReader's Open, then its Write into a fresh Thumbnail `out`.
template <typename Char, typename Open>
Refusal OpenThumbnailWith(const Char* path, std::size_t length, Open open, std::uint32_t size,
                          std::uint64_t limit, Thumbnail& out) {
  out = Thumbnail{};
  ThumbnailReader reader;
  if (const Refusal r = reader.Open(path, length, open, size, limit); r != Refusal::None) return r;
  Thumbnail thumb;
  thumb.size = reader.size();
  thumb.bgra.reset(static_cast<std::uint8_t*>(std::malloc(thumb.byte_count())));
  if (!thumb.bgra) return Refusal::NoMemory;
  const auto pitch = static_cast<std::ptrdiff_t>(std::size_t{thumb.size.width} * 4);
  if (const Refusal r = reader.Write(thumb.bgra.get(), pitch); r != Refusal::None) return r;
  out = std::move(thumb);
  return Refusal::None;
}

}  // namespace grp
