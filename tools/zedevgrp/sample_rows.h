// Pictures shrunk as they are read: a file is read in chunks twice, a scan
// and then only the rows a smaller picture samples, decoded a strip at a
// time, for the commands that print or cache pictures smaller than they are
// (show, thumbnail-cache). What they hold is a chunk, a strip and their
// answer, whatever the file's size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "grp_picture.h"
#include "grp_stream.h"

namespace zedevgrp {

// The most a strip of decoded rows holds, whatever the picture's width
// (one row when a row alone is larger). Each call of the decoder goes on
// from where the last one stopped, so a small strip costs no speed.
inline constexpr std::size_t kStripBytes = std::size_t{1} << 20;

// The most a wanted row's bytes may take in the chunk a file is read
// through (which starts at grp::kChunkBytes): rows longer than this are
// those of pictures millions of pixels wide.
inline constexpr std::size_t kLongestRowBytes = std::size_t{8} << 20;

// Why a file read in chunks was refused (`size` bytes read of it, refused
// for `refusal`), in to-png's words where the file is small enough to
// examine whole or does not open; "" when that examination now finds
// nothing wrong with it (it changed since it was read).
std::string StreamRefusalWords(const std::string& path, const std::string& palette_override,
                               std::uint64_t size, grp::Refusal refusal);

// The bytes SamplePicture holds besides its answer, for a picture `width`
// pixels wide of which `rows` rows are sampled.
std::uint64_t SampleStripBytes(std::uint32_t width, std::size_t rows);

// The memory SampleFile holds besides its answers, for any picture: its
// chunk, grown at most to kLongestRowBytes, and a strip.
inline constexpr std::uint64_t kSampleFileBytes = kLongestRowBytes + kStripBytes;

// The picture `stream` holds, as its scan into `chunk` measured it, sampled:
// pixel (x, y) of `out` is picture pixel (columns[x], rows[y]). `rows` is
// ascending (repeats allowed), every entry below scan.dims.height, and every
// column below scan.dims.width. `out` has `table` for its colour table. The
// stream is read again from its start through `chunk` (a stream the scan
// held whole is not); a stream that changed since its scan gives other
// pixels, never a store outside `out`. PictureSizeFailed when it cannot be
// rewound, PictureShortRead when a read fails, TooLarge when a wanted row
// is longer than the chunk may grow, NoMemory.
grp::Refusal SamplePicture(std::FILE* stream, grp::ChunkBuffer& chunk, const grp::StreamScan& scan,
                           const grp::PaletteTable& table, std::span<const std::uint32_t> rows,
                           std::span<const std::uint32_t> columns, grp::Picture& out);

// Which pixels a smaller picture takes: pixel (x, y) is picture pixel
// (columns[x], rows[y]), as SamplePicture wants them.
struct Sampling {
  std::vector<std::uint32_t> rows, columns;
};

// A file sampled: the picture's dimensions, the palette it is shown with
// (its path, and its colours) and one picture per sampling asked for.
struct SampledFile {
  grp::GrpDimensions dims{};
  std::string palette;
  grp::PaletteTable table{};
  std::vector<grp::Picture> pictures;
};

// The samplings wanted of a picture of the given dimensions.
using ChooseSamplings = std::function<std::vector<Sampling>(grp::GrpDimensions)>;

// Reads the GRP picture at `path` with its palette (`palette_override`, or
// the one FindPalette finds) in chunks: a scan that refuses the file as
// soon as its pixels are certain to pass grp::kBlockLimit, then a pass per
// sampling that decodes only its rows. "" on success, else the words of why
// not: to-png's words for a file small enough to examine whole, the
// refusal's for a larger one, kChangedWhileRead for a file that changed
// from before the scan to after the last pass (its identity, size or
// modification time). A file modified so recently that a change could hide
// inside the clock's granularity is read once more, after it has been left
// alone a moment, and refused unless it gives the same pictures. Throws
// std::bad_alloc when memory for the answers cannot be had.
std::string SampleFile(const std::string& path, const std::string& palette_override,
                       const ChooseSamplings& choose, SampledFile& out);

}  // namespace zedevgrp
