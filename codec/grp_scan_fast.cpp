// The public GRP scanner: the same function as plain::ScanGrpBytes, computed
// 64 bytes at a time where the target has SSE2 (every x86-64, and 32-bit x86
// built with -msse2); elsewhere it is the byte-at-a-time form itself.
//
// Every byte has one of three roles, and each role has a pixel weight whose
// sum over a row is that row's pixel count:
//   0xFF               a row terminator                      weight 0
//   a count byte       0x80..0xFE right after a value byte    weight c - 0x81
//   a value byte       any other byte                         weight 1
// (a run "v c" weighs 1 + c - 0x81 = c - 0x80, a literal 1.) Bytes below 0x80
// are always value bytes and 0xFF always ends a row, so the only question is
// which high bytes 0x80..0xFE are count bytes. In a stretch of consecutive
// high bytes the roles alternate; the first is a count byte exactly when the
// byte before the stretch is below 0x80 (a value byte; after 0xFF or at the
// start of the file it is a value byte itself). The scanner derives the
// count-byte mask of each block from 64-bit byte-class masks with one
// addition that carries through the stretches, and keeps the state of a
// stretch that crosses into the next block.
#include <cstdint>
#include <cstring>

#include "grp_codec.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace grp {

#if defined(__SSE2__)

namespace {

constexpr std::uint64_t kEvenBits = 0x5555555555555555ull;
constexpr std::uint64_t kOddBits = ~kEvenBits;

inline int PopCount(std::uint64_t v) { return __builtin_popcountll(v); }
inline int LowestBit(std::uint64_t v) { return __builtin_ctzll(v); }

// The 16 bits of `mask` spread to 16 bytes: 0xFF where the bit is set.
inline __m128i BitsToBytes(unsigned mask) {
  __m128i v = _mm_cvtsi32_si128(static_cast<int>(mask));
  v = _mm_unpacklo_epi8(v, v);
  v = _mm_unpacklo_epi16(v, v);
  v = _mm_unpacklo_epi32(v, v);  // bytes 0-7 hold mask bits 0-7, bytes 8-15 bits 8-15
  const __m128i select = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  return _mm_cmpeq_epi8(_mm_and_si128(v, select), select);
}

struct BlockMasks {
  std::uint64_t terminators;  // bytes 0xFF
  std::uint64_t counts;       // count bytes
  std::uint64_t values;       // value bytes
};

// The roles within one block, given the bytes before it.
class RoleTracker {
 public:
  BlockMasks Classify(const std::uint8_t* block, std::uint64_t valid) {
    std::uint64_t ff = 0;
    std::uint64_t high = 0;  // 0x80..0xFF
    const __m128i all_ones = _mm_set1_epi8(-1);
    for (int i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
      ff |= static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, all_ones))) << (16 * i);
      high |= static_cast<std::uint64_t>(_mm_movemask_epi8(v)) << (16 * i);
    }
    ff &= valid;
    const std::uint64_t h = high & ~ff & valid;
    const std::uint64_t low = ~high & valid;

    const std::uint64_t before_low = (low << 1) | low_carry_;
    const std::uint64_t before_high = (h << 1) | high_carry_;
    const std::uint64_t starts = h & ~before_high;
    // A stretch whose count bytes sit at even positions: it starts at an even
    // position after a value byte, or at an odd one after anything else.
    std::uint64_t even_phase = starts & ((kEvenBits & before_low) | (kOddBits & ~before_low));
    if ((h & 1) && high_carry_ && !odd_carry_) even_phase |= 1;  // continued from before
    // Adding a stretch's first bit carries through the stretch and clears it.
    const std::uint64_t even_stretches = h & ~(h + even_phase);
    const std::uint64_t counts = (even_stretches & kEvenBits) | (h & ~even_stretches & kOddBits);

    low_carry_ = low >> 63;
    high_carry_ = h >> 63;
    odd_carry_ = high_carry_ && !(even_stretches >> 63);
    return {ff, counts, valid & ~ff & ~counts};
  }

 private:
  std::uint64_t low_carry_ = 0;
  std::uint64_t high_carry_ = 0;
  bool odd_carry_ = false;
};

// Row bookkeeping shared by the whole-block and the terminator paths.
class RowChecker {
 public:
  // One 0xFF ending a row of `pixels`; false when the file is refused.
  bool EndRow(std::int64_t pixels) {
    ++terminators_;
    if (!width_known_) {
      width_ = pixels;
      width_known_ = true;
      // A first row of 0 pixels or wider than kMaxWidth refuses the file
      // whatever follows.
      return pixels != 0 && pixels <= kMaxWidth;
    }
    return pixels == width_ || pixels == 0;
  }

  std::optional<GrpDimensions> Result() const {
    if (!width_known_ || width_ == 0 || terminators_ < 2) return std::nullopt;
    if (terminators_ - 1 > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
    return GrpDimensions{static_cast<std::int32_t>(width_),
                         static_cast<std::int32_t>(terminators_ - 1)};
  }

 private:
  std::int64_t width_ = 0;
  bool width_known_ = false;
  std::uint64_t terminators_ = 0;
};

// Pixel weight of the bytes of `block` selected by `range`.
inline std::int64_t RangeWeight(const std::uint8_t* block, const BlockMasks& m,
                                std::uint64_t range) {
  std::uint64_t counts = m.counts & range;
  std::int64_t sum = PopCount(m.values & range) - PopCount(counts);
  for (; counts != 0; counts &= counts - 1) sum += block[LowestBit(counts)] & 0x7F;
  return sum;
}

// A block holding at least one 0xFF: rows end inside it, one check each.
// False when the file is refused.
inline bool ScanTerminatorBlock(const std::uint8_t* block, const BlockMasks& m,
                                std::int64_t& row_pixels, RowChecker& rows) {
  std::uint64_t below_start = 0;  // bits before the current row's first byte
  for (std::uint64_t ends = m.terminators; ends != 0; ends &= ends - 1) {
    const std::uint64_t end_bit = ends & (0 - ends);
    const std::uint64_t range = (end_bit - 1) & ~below_start;
    if (!rows.EndRow(row_pixels + RangeWeight(block, m, range))) return false;
    row_pixels = 0;
    below_start = (end_bit << 1) - 1;  // end_bit 1 << 63 wraps to all ones
  }
  row_pixels += RangeWeight(block, m, ~below_start);
  return true;
}

}  // namespace

std::optional<GrpDimensions> ScanGrpBytes(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  RoleTracker roles;
  RowChecker rows;
  std::int64_t row_pixels = 0;
  const __m128i low7 = _mm_set1_epi8(0x7F);

  for (; left >= 64; p += 64, left -= 64) {
    const BlockMasks m = roles.Classify(p, ~std::uint64_t{0});
    if (m.terminators != 0) {
      if (!ScanTerminatorBlock(p, m, row_pixels, rows)) return std::nullopt;
      continue;
    }
    // No row ends here: the whole block adds to the current row.
    __m128i sums = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const __m128i counts = BitsToBytes(static_cast<unsigned>(m.counts >> (16 * i)) & 0xFFFF);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(_mm_and_si128(v, counts), low7),
                                              _mm_setzero_si128()));
    }
    sums = _mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums));
    row_pixels += _mm_cvtsi128_si32(sums) + PopCount(m.values) - PopCount(m.counts);
  }
  if (left != 0) {
    // The last bytes, copied so that no load reaches past the file's end;
    // the zeros after them are masked out of every class.
    alignas(16) std::uint8_t last[64] = {};
    std::memcpy(last, p, left);
    const BlockMasks m = roles.Classify(last, (std::uint64_t{1} << left) - 1);
    if (!ScanTerminatorBlock(last, m, row_pixels, rows)) return std::nullopt;
  }
  return rows.Result();
}

#else  // no SSE2: the byte-at-a-time form is the public one

std::optional<GrpDimensions> ScanGrpBytes(std::span<const std::uint8_t> bytes) {
  return plain::ScanGrpBytes(bytes);
}

#endif

}  // namespace grp
