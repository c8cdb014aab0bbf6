// Fuzz target: the byte-level scanner. Its answer must equal the reference
// model's, and a success must keep the scanner's promises: exactly
// height + 1 bytes 0xFF, a first row of width pixels, and every later row up
// to the last 0xFF of width pixels or none.
#include <algorithm>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::ExactCopy input(data, size);
  const auto bytes = input.span();

  const auto dims = grp::ScanGrpBytes(bytes);
  const auto rows = fuzz::ReferenceRows(bytes);
  const auto expected = fuzz::ReferenceScan(rows);

  FUZZ_CHECK(dims.has_value() == expected.has_value());
  if (!dims) return 0;
  FUZZ_CHECK(dims->width == expected->width && dims->height == expected->height);

  FUZZ_CHECK(dims->width >= 1 && dims->height >= 1);
  const auto terminators = std::count(bytes.begin(), bytes.end(), std::uint8_t{0xFF});
  FUZZ_CHECK(terminators == static_cast<std::ptrdiff_t>(dims->height) + 1);
  FUZZ_CHECK(rows[0].pixels.size() == static_cast<std::size_t>(dims->width));
  for (std::int32_t r = 1; r <= dims->height; ++r) {
    const std::size_t n = rows[static_cast<std::size_t>(r)].pixels.size();
    FUZZ_CHECK(rows[static_cast<std::size_t>(r)].terminated);
    FUZZ_CHECK(n == 0 || n == static_cast<std::size_t>(dims->width));
  }
  FUZZ_CHECK(grp::PixelBlockSize(*dims, UINT64_MAX).has_value());
  return 0;
}
