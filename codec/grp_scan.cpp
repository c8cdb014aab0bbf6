// The GRP scanner: validates the row structure and derives the dimensions.
// This is the byte-at-a-time reference form; the public grp::ScanGrpBytes,
// defined in cpu_features.cpp, runs it or one of the wide forms.
#include <cstdint>

#include "grp_codec.h"

namespace grp {
namespace plain {

// Aligned to 64 bytes: where its byte loop falls within a cache line
// would otherwise move with the order the program is linked in, and its
// time with it (tall, narrow pictures are scanned here).
[[gnu::aligned(64)]]
std::optional<GrpDimensions> ScanGrpBytes(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();

  // 64-bit counters: a row of 2^32 bytes of runs adds at most 63 * 2^32
  // pixels, so neither count can wrap on any file that fits in memory.
  std::uint64_t row_pixels = 0;
  std::uint64_t width = 0;
  bool width_known = false;
  std::uint64_t terminators = 0;

  while (p != end) {
    const std::uint8_t b = *p;
    if (b == kRowTerminator) {
      ++terminators;
      ++p;
      if (!width_known) {
        width = row_pixels;
        width_known = true;
      } else if (row_pixels != width && row_pixels != 0) {
        return std::nullopt;
      }
      row_pixels = 0;
    } else if (end - p >= 2 && IsRunCount(p[1])) {
      row_pixels += p[1] - kRunBase;
      p += 2;
    } else {
      ++row_pixels;
      ++p;
    }
  }

  if (!width_known || width == 0 || terminators < 2) return std::nullopt;
  if (width > static_cast<std::uint64_t>(kMaxWidth)) return std::nullopt;
  if (terminators - 1 > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
  return GrpDimensions{static_cast<std::int32_t>(width),
                       static_cast<std::int32_t>(terminators - 1)};
}

}  // namespace plain

// The public ScanGrpBytes, which runs the form the processor is best at, is
// in grp_forms.cpp; the wide forms are grp_scan_sse2.cpp and
// grp_scan_avx512.cpp.

}  // namespace grp
