// Fuzz target: the row decoder over every file the scanner accepts. An
// accepted file must decode to exactly its rows: each row of width pixels
// or none, placed bottom-up, every padding byte left 0, nothing stored
// outside the block (guard zones on both sides), and one hook call per row.
// A second decode stops at a row picked from the input and must leave that
// row and every later one 0.
#include "fuzz_support.h"

namespace {

// Pictures whose block would be larger than this are scanned but not
// decoded, to keep each run small.
constexpr std::uint64_t kLargestBlock = 2u << 20;

void DecodeAndCheck(std::span<const std::uint8_t> bytes, grp::GrpDimensions dims,
                    std::size_t block_size, const std::vector<fuzz::ReferenceRow>& rows,
                    std::int64_t stop_at, bool use_plain) {
  fuzz::GuardedBlock block(block_size);
  fuzz::HookLog log;
  log.stop_at = stop_at;
  log.expected_height = dims.height;
  const auto decode = use_plain ? grp::plain::DecodeGrpRows : grp::DecodeGrpRows;
  const auto result = decode(bytes, dims, block.span(), fuzz::HookLog::Call, &log);

  const bool stops = stop_at >= 0 && stop_at < dims.height;
  const std::int64_t decoded = stops ? stop_at : dims.height;
  FUZZ_CHECK(result == (stops ? grp::DecodeResult::Stopped : grp::DecodeResult::Completed));
  FUZZ_CHECK(!log.height_mismatch);
  FUZZ_CHECK(log.rows.size() == static_cast<std::size_t>(stops ? stop_at + 1 : dims.height));
  for (std::size_t i = 0; i < log.rows.size(); ++i)
    FUZZ_CHECK(log.rows[i] == static_cast<std::int32_t>(i));
  FUZZ_CHECK(block.GuardsIntact());

  const auto expected = fuzz::ReferenceBlock(rows, dims, block_size, decoded);
  FUZZ_CHECK(fuzz::SameBytes(block.data(), expected.data(), block_size));

  // The same promise in the block's own terms: every memory row holds width
  // pixels or none, never the value 0xFF, and zeros past the width.
  const std::size_t stride = static_cast<std::size_t>(grp::RowStride(dims.width));
  const std::size_t width = static_cast<std::size_t>(dims.width);
  for (std::int32_t y = 0; y < dims.height; ++y) {
    const std::uint8_t* row = block.data() + static_cast<std::size_t>(dims.height - 1 - y) * stride;
    for (std::size_t x = 0; x < stride; ++x) {
      FUZZ_CHECK(row[x] != 0xFF);
      if (x >= width || y >= decoded) FUZZ_CHECK(row[x] == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::ExactCopy input(data, size);
  const auto bytes = input.span();

  const auto dims = grp::ScanGrpBytes(bytes);
  if (!dims) return 0;
  const auto block_size = grp::PixelBlockSize(*dims, kLargestBlock);
  if (!block_size) return 0;

  const auto rows = fuzz::ReferenceRows(bytes);
  const auto size_bytes = static_cast<std::size_t>(*block_size);
  for (const bool use_plain : {false, true}) {
    DecodeAndCheck(bytes, *dims, size_bytes, rows, -1, use_plain);
    // A stop row from the input's own size, so that every row index and
    // the closing one are reached across the corpus.
    DecodeAndCheck(bytes, *dims, size_bytes, rows,
                   static_cast<std::int64_t>(size % (static_cast<std::size_t>(dims->height) + 1)),
                   use_plain);
  }
  return 0;
}
