// Pictures shrunk as they are decoded: only the rows a smaller picture
// samples are decoded, a strip of them at a time, for the commands that
// print or cache pictures smaller than they are (show, thumbnail-cache).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "grp_codec.h"
#include "grp_picture.h"

namespace zedevgrp {

// The most a strip of decoded rows holds, whatever the picture's width
// (one row when a row alone is larger). Each call of the decoder goes on
// from where the last one stopped, so a small strip costs no speed.
inline constexpr std::size_t kStripBytes = std::size_t{1} << 20;

// The bytes SamplePicture holds besides its answer, for a picture `width`
// pixels wide of which `rows` rows are sampled.
std::uint64_t SampleStripBytes(std::uint32_t width, std::size_t rows);

// The picture in `bytes` (as the scanner measured it: `dims`) sampled: pixel
// (x, y) of the answer is picture pixel (columns[x], rows[y]). `rows` is
// ascending (repeats allowed), every entry below dims.height, and every
// column below dims.width. The answer has `table` for its colour table.
// Throws std::bad_alloc when its memory cannot be had.
grp::Picture SamplePicture(std::span<const std::uint8_t> bytes, grp::GrpDimensions dims,
                           const grp::PaletteTable& table, std::span<const std::uint32_t> rows,
                           std::span<const std::uint32_t> columns);

}  // namespace zedevgrp
