// Counts of what a GRP file is made of, for tools that describe a file and
// say why the scanner refused it. The verdict on a file is always the
// scanner's (grp::ScanGrpBytes); this census only describes the tokens, and the tests
// hold its row counts against the scanner on the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace grp {

struct GrpCensus {
  std::uint64_t bytes = 0;
  std::uint64_t terminators = 0;       // bytes 0xFF: rows, the last of them the end mark
  std::uint64_t first_row_pixels = 0;  // the width, when the scanner accepts
  std::uint64_t runs = 0;              // run tokens before the last 0xFF
  std::uint64_t zero_runs = 0;         // of which with count byte 0x80
  std::uint64_t run_pixels = 0;
  std::uint64_t literals = 0;          // literal tokens before the last 0xFF
  std::uint64_t high_literals = 0;     // of which with a value of 0x80 or more
  std::uint64_t empty_rows = 0;        // picture rows after the first with no pixel
  std::uint64_t end_row_pixels = 0;    // pixels before the end mark (normally 0)
  std::uint64_t tail_bytes = 0;        // bytes after the last 0xFF
  // The first row after the first whose pixel count is neither the first
  // row's nor 0 (0-based), and that count; odd_row < 0 when there is none.
  std::int64_t odd_row = -1;
  std::uint64_t odd_row_pixels = 0;
};

GrpCensus CountGrpTokens(std::span<const std::uint8_t> bytes);

// Why a file with this census fails the scanner, in words, naming the row
// and the counts.
std::string ExplainScanRefusal(const GrpCensus& census);

}  // namespace grp
