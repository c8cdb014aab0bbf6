// The scanner's state across blocks of file bytes, shared by its wide
// forms: which bytes of a block are count bytes, given the bytes before it,
// and the rows' bookkeeping. Only bitmasks and counts, a bit a byte: each
// form builds the masks its own way, for blocks of 64 bytes (64-bit masks)
// or 32 (32-bit masks, the 32-bit build's machine word).
#pragma once

#include <cstdint>
#include <optional>

#include "block_masks.h"
#include "grp_codec.h"

namespace grp::detail {

// Internal linkage: each wide form's file is compiled for its own processor
// features, and a copy of these made there must never be the one another
// file calls.
namespace {

template <class Mask>
struct BlockMasks {
  Mask terminators;          // bytes 0xFF
  Mask counts;               // count bytes
  bool all_high_are_counts;  // every byte 0x80..0xFE is a count byte
};

// The roles within one block, given the bytes before it.
template <class Mask>
class RoleTracker {
 public:
  // `ff` marks the block's bytes 0xFF, `high` its bytes 0x80..0xFF, and
  // `valid` the bytes that belong to the file.
  BlockMasks<Mask> Classify(Mask ff, Mask high, Mask valid) {
    constexpr int kLast = 8 * sizeof(Mask) - 1;
    ff &= valid;
    const Mask h = high & ~ff & valid;
    const Mask low = ~high & valid;

    const Mask before_low = static_cast<Mask>(low << 1) | low_carry_;
    const Mask before_high = static_cast<Mask>(h << 1) | high_carry_;
    // A stretch continued from before keeps the count bytes' phase it had.
    const Mask continued = ((h & 1) && high_carry_ && !odd_carry_) ? 1 : 0;
    const auto [counts, even_stretches] =
        FindCountBytes<Mask>(h, before_low, before_high, continued);

    low_carry_ = low >> kLast;
    high_carry_ = h >> kLast;
    odd_carry_ = high_carry_ && !(even_stretches >> kLast);
    return {ff, counts, counts == h};
  }

  // In place of Classify, for a block with no 0xFF whose every byte
  // 0x80..0xFE follows a byte below 0x80: each of those is a count byte, a
  // stretch of its own. `last_is_high` says whether the block's last byte
  // is one.
  void AfterIsolatedCounts(bool last_is_high) {
    low_carry_ = last_is_high ? 0 : 1;
    high_carry_ = last_is_high ? 1 : 0;
    // A stretch of one byte, at an odd position, whose count byte is its
    // first: the next byte, if high, begins the next token.
    odd_carry_ = last_is_high;
  }

 private:
  Mask low_carry_ = 0;
  Mask high_carry_ = 0;
  bool odd_carry_ = false;
};

// Row bookkeeping.
class RowChecker {
 public:
  // One 0xFF ending a row of `pixels`; false when the file is refused.
  bool EndRow(std::int64_t pixels) {
    ++terminators_;
    // Before the first row ends neither value can match: -1 is no count.
    if (pixels == width_ || pixels == empty_) return true;
    return EndFirstRow(pixels);
  }

  std::optional<GrpDimensions> Result() const {
    if (width_ <= 0 || terminators_ < 2) return std::nullopt;
    if (terminators_ - 1 > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
    return GrpDimensions{static_cast<std::int32_t>(width_),
                         static_cast<std::int32_t>(terminators_ - 1)};
  }

 private:
  bool EndFirstRow(std::int64_t pixels) {
    if (width_ != -1) return false;  // a later row of the wrong width
    width_ = pixels;
    empty_ = 0;
    // A first row of 0 pixels or wider than kMaxWidth refuses the file
    // whatever follows.
    return pixels != 0 && pixels <= kMaxWidth;
  }

  std::int64_t width_ = -1;  // -1 until the first row ends
  std::int64_t empty_ = -1;  // 0 once empty rows are allowed
  std::uint64_t terminators_ = 0;
};

}  // namespace
}  // namespace grp::detail
