/*
 * Walks a GRP file's bytes token by token and gathers totals row by row, then turns those totals
 * into one sentence saying why a file is refused. Counts of the row in progress stay in locals
 * until its 0xFF arrives, so an unfinished row at the end adds only to the tail.
 */
#include "grp_census.h"

#include "grp_codec.h"

namespace grp {

GrpCensus CountGrpTokens(std::span<const std::uint8_t> bytes) {
  GrpCensus c;
  c.bytes = bytes.size();
  // Tokens after the last 0xFF belong to the tail and are not counted, so
  // the counts of a row are committed only when its terminator arrives.
  std::uint64_t runs = 0, zero_runs = 0, run_pixels = 0, literals = 0, high_literals = 0;
  std::uint64_t row_pixels = 0, last_row_pixels = 0, row_start = 0;
  const std::uint8_t* const begin = bytes.data();
  const std::uint8_t* p = begin;
  const std::uint8_t* const end = begin + bytes.size();
  while (p != end) {
    if (*p == grp::kRowTerminator) {
      if (c.terminators == 0) {
        c.first_row_pixels = row_pixels;
      } else if (row_pixels == 0) {
        // The end mark's own empty row is counted here too, and taken off again after the loop.
        ++c.empty_rows;
      } else if (row_pixels != c.first_row_pixels && c.odd_row < 0) {
        c.odd_row = static_cast<std::int64_t>(c.terminators);
        c.odd_row_pixels = row_pixels;
      }
      ++c.terminators;
      last_row_pixels = row_pixels;
      c.runs += runs;
      c.zero_runs += zero_runs;
      c.run_pixels += run_pixels;
      c.literals += literals;
      c.high_literals += high_literals;
      runs = zero_runs = run_pixels = literals = high_literals = row_pixels = 0;
      ++p;
      row_start = static_cast<std::uint64_t>(p - begin);
    } else if (end - p >= 2 && grp::IsRunCount(p[1])) {
      const unsigned n = p[1] - grp::kRunBase;
      ++runs;
      zero_runs += n == 0;
      run_pixels += n;
      row_pixels += n;
      p += 2;
    } else {
      ++literals;
      high_literals += *p >= grp::kRunBase;
      ++row_pixels;
      ++p;
    }
  }
  c.tail_bytes = c.terminators == 0 ? c.bytes : c.bytes - row_start;
  // The last row before the last 0xFF is the end mark's, not the picture's.
  if (c.terminators >= 2) {
    c.end_row_pixels = last_row_pixels;
    // Cannot go below 0, as this row came after the first and was counted as empty. For 05 FF FF
    // FF the count goes from 2 to 1.
    if (last_row_pixels == 0) --c.empty_rows;
  }
  return c;
}

// The order matters: the first cause that fits is given, and later tests lean on earlier ones.
// With at least two terminators `terminators - 1` cannot wrap, and the width is checked before a
// later row is compared with it.
std::string ExplainScanRefusal(const GrpCensus& c) {
  if (c.bytes == 0) return "the file is empty";
  if (c.terminators < 2)
    return "it holds " + std::to_string(c.terminators) +
           " row terminator" + (c.terminators == 1 ? "" : "s") +
           " (0xFF); a picture needs at least two, its rows and the end mark";
  if (c.first_row_pixels == 0) return "the first row is empty, and the width comes from it";
  if (c.first_row_pixels > static_cast<std::uint64_t>(grp::kMaxWidth))
    return "the first row holds " + std::to_string(c.first_row_pixels) +
           " pixels, more than the widest picture (" + std::to_string(grp::kMaxWidth) + ")";
  if (c.odd_row >= 0)
    return "row " + std::to_string(c.odd_row) + " (counted from 0) holds " +
           std::to_string(c.odd_row_pixels) + " pixels; every row must hold the width, " +
           std::to_string(c.first_row_pixels) + " pixels as the first row has, or none";
  if (c.terminators - 1 > static_cast<std::uint64_t>(INT32_MAX))
    return "it holds more rows than the scanner counts (" + std::to_string(c.terminators - 1) + ")";
  return "the scanner refused it";
}

}  // namespace grp
