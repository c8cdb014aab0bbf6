#include "sample_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace zedevgrp {
namespace {

std::size_t StripRows(std::uint32_t width, std::size_t rows) {
  const std::size_t fit = std::max<std::size_t>(1, kStripBytes / std::max<std::uint32_t>(width, 1));
  return std::max<std::size_t>(1, std::min(fit, rows));
}

}  // namespace

std::uint64_t SampleStripBytes(std::uint32_t width, std::size_t rows) {
  return std::uint64_t{StripRows(width, rows)} * width;
}

grp::Picture SamplePicture(std::span<const std::uint8_t> bytes, grp::GrpDimensions dims,
                           const grp::PaletteTable& table, std::span<const std::uint32_t> rows,
                           std::span<const std::uint32_t> columns) {
  grp::Picture out;
  out.table = table;
  out.dims = {static_cast<std::int32_t>(columns.size()), static_cast<std::int32_t>(rows.size())};
  out.indices.reset(
      static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(1, out.pixel_count()))));
  if (!out.indices) throw std::bad_alloc();
  const auto width = static_cast<std::uint32_t>(dims.width);
  // The distinct rows wanted, in order; each output row names its strip row.
  std::vector<std::int32_t> wanted;
  for (const std::uint32_t y : rows)
    if (wanted.empty() || static_cast<std::uint32_t>(wanted.back()) != y)
      wanted.push_back(static_cast<std::int32_t>(y));
  const std::size_t strip_rows = StripRows(width, wanted.size());
  std::unique_ptr<std::uint8_t, grp::FreeDeleter> strip(
      static_cast<std::uint8_t*>(std::malloc(strip_rows * std::max<std::uint32_t>(width, 1))));
  if (!strip) throw std::bad_alloc();

  std::span<const std::uint8_t> left = bytes;
  std::int32_t bytes_row = 0;
  std::size_t out_row = 0;
  for (std::size_t at = 0; at < wanted.size(); at += strip_rows) {
    const std::size_t n = std::min(strip_rows, wanted.size() - at);
    grp::RowRequest request;
    request.dims = dims;
    request.to = {{strip.get(), n * width}, 0, static_cast<std::int64_t>(width), false};
    request.rows.sampled = std::span<const std::int32_t>(wanted).subspan(at, n);
    request.bytes_row = bytes_row;
    const grp::RowsDone done = grp::DecodeRows(left, request);
    left = left.subspan(done.consumed);
    bytes_row = done.next_row;
    // The output rows these strip rows give, each column sampled.
    for (; out_row < rows.size() && static_cast<std::int32_t>(rows[out_row]) <= wanted[at + n - 1];
         ++out_row) {
      const std::size_t in_strip =
          static_cast<std::size_t>(
              std::lower_bound(wanted.begin() + static_cast<std::ptrdiff_t>(at),
                               wanted.begin() + static_cast<std::ptrdiff_t>(at + n),
                               static_cast<std::int32_t>(rows[out_row])) -
              wanted.begin()) -
          at;
      const std::uint8_t* source = strip.get() + in_strip * width;
      std::uint8_t* row = out.indices.get() + out_row * columns.size();
      for (std::size_t x = 0; x < columns.size(); ++x) row[x] = source[columns[x]];
    }
  }
  return out;
}

}  // namespace zedevgrp
