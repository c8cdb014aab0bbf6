// The SSE2 form of the GRP scanner: the same function as plain::ScanGrpBytes,
// computed 64 bytes at a time (ScanGrpBytes), or 32 (ScanGrpBytes32, which
// 32-bit builds run: its masks fit their registers). Only x86 builds have
// it, and the table of forms (grp_forms.cpp) runs it only on processors
// with SSE2.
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
// count-byte mask of each block from byte-class masks, a bit a byte, with one
// addition that carries through the stretches, and keeps the state of a
// stretch that crosses into the next block.
#include <cstdint>
#include <cstring>

#include "block_masks.h"
#include "grp_codec.h"
#include "scan_state.h"

#include "cpu_features.h"

#if ZEDEV_HAVE_SSE2_FORMS
#if !defined(__SSE2__)
#error "this file holds the SSE2 forms: compile it with -msse2"
#endif
#include <emmintrin.h>

namespace grp::sse2 {

namespace {

using detail::LowestBit;

// The 16 bits of `mask` spread to 16 bytes: 0xFF where the bit is set.
inline __m128i BitsToBytes(unsigned mask) {
  __m128i v = _mm_cvtsi32_si128(static_cast<int>(mask));
  v = _mm_unpacklo_epi8(v, v);
  v = _mm_unpacklo_epi16(v, v);
  v = _mm_unpacklo_epi32(v, v);  // bytes 0-7 hold mask bits 0-7, bytes 8-15 bits 8-15
  const __m128i select = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  return _mm_cmpeq_epi8(_mm_and_si128(v, select), select);
}

using detail::RowChecker;

// A block of file bytes, kBytes of them (64 or 32): one bit a byte in its
// masks, kVectors vectors of 16 bytes.
template <class Mask>
struct Geometry {
  static constexpr int kBytes = 8 * sizeof(Mask);
  static constexpr int kVectors = kBytes / 16;
};

template <class Mask>
using Vectors = __m128i[Geometry<Mask>::kVectors];

// The block's bytes 0xFF, as byte masks.
template <class Mask>
inline void FindTerminators(const Vectors<Mask>& v, Vectors<Mask>& ff_bytes) {
  #pragma GCC unroll 4
  for (int i = 0; i < Geometry<Mask>::kVectors; ++i)
    ff_bytes[i] = _mm_cmpeq_epi8(v[i], _mm_set1_epi8(-1));
}

// The sign bits of the block's bytes, bit i for byte i.
template <class Mask>
inline Mask SignBits(const Vectors<Mask>& v) {
  Mask bits = 0;
  #pragma GCC unroll 4
  for (int i = 0; i < Geometry<Mask>::kVectors; ++i)
    bits |= static_cast<Mask>(static_cast<unsigned>(_mm_movemask_epi8(v[i]))) << (16 * i);
  return bits;
}

// The roles of one block's bytes, from its vectors and their 0xFF bytes.
template <class Mask>
inline detail::BlockMasks<Mask> Classify(detail::RoleTracker<Mask>& roles, const Vectors<Mask>& v,
                                         const Vectors<Mask>& ff_bytes, Mask valid) {
  return roles.Classify(SignBits<Mask>(ff_bytes), SignBits<Mask>(v), valid);
}

// Each byte's pixel weight plus 1, so that it fits an unsigned byte: 1 for
// 0xFF, 2 for a value byte, c - 0x80 for a count byte c.
template <class Mask>
inline void BiasedWeights(const Vectors<Mask>& v, const Vectors<Mask>& ff_bytes,
                          const detail::BlockMasks<Mask>& m, Vectors<Mask>& w) {
  const __m128i two = _mm_set1_epi8(2);
  const __m128i low7 = _mm_set1_epi8(0x7F);
  #pragma GCC unroll 4
  for (int i = 0; i < Geometry<Mask>::kVectors; ++i) {
    const __m128i ff = ff_bytes[i];
    // The common case needs no mask spreading: the count bytes are exactly
    // the bytes 0x80..0xFE.
    const __m128i counts =
        m.all_high_are_counts
            ? _mm_andnot_si128(ff, _mm_cmplt_epi8(v[i], _mm_setzero_si128()))
            : BitsToBytes(static_cast<unsigned>(m.counts >> (16 * i)) & 0xFFFF);
    w[i] = _mm_or_si128(_mm_andnot_si128(counts, _mm_add_epi8(two, ff)),
                        _mm_and_si128(_mm_and_si128(v[i], low7), counts));
  }
}

// A block holding at least one 0xFF: running sums of the weights in 16-bit
// lanes give every row's share of the block by one subtraction. False when
// the file is refused.
template <class Mask>
inline bool ScanTerminatorBlock(const Vectors<Mask>& w, Mask terminators,
                                std::int64_t& row_pixels, RowChecker& rows) {
  constexpr int kBytes = Geometry<Mask>::kBytes;
  alignas(16) std::int16_t running[kBytes];  // weight of bytes 0..i, inclusive
  const __m128i one = _mm_set1_epi16(1);
  __m128i carry = _mm_setzero_si128();
  #pragma GCC unroll 8
  for (int i = 0; i < kBytes / 8; ++i) {
    const __m128i bytes = w[i / 2];
    __m128i x = (i % 2 == 0) ? _mm_unpacklo_epi8(bytes, _mm_setzero_si128())
                             : _mm_unpackhi_epi8(bytes, _mm_setzero_si128());
    x = _mm_sub_epi16(x, one);  // remove the bias
    x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi16(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi16(x, carry);
    _mm_store_si128(reinterpret_cast<__m128i*>(running + 8 * i), x);
    carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)),
                              _MM_SHUFFLE(3, 3, 3, 3));
  }
  // A terminator weighs 0, so the running sum at it closes its row.
  std::int64_t before = 0;
  for (Mask m = terminators; m != 0; m &= m - 1) {
    const std::int64_t at = running[LowestBit(m)];
    if (!rows.EndRow(row_pixels + at - before)) return false;
    row_pixels = 0;
    before = at;
  }
  row_pixels += running[kBytes - 1] - before;
  return true;
}

// 64 bytes 0xFF, then 64 bytes 0: the 64 bytes from `kFirstBytes + 64 - n`
// select the first n bytes of a block.
alignas(64) constexpr std::uint8_t kFirstBytes[128] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The sum of the biased weights of the block's first bytes, all but the
// last `skip` (all of them for 0).
template <class Mask>
inline std::int64_t Sum(const Vectors<Mask>& w, int skip) {
  const std::uint8_t* select = kFirstBytes + (64 - Geometry<Mask>::kBytes) + skip;
  __m128i sums = _mm_setzero_si128();
  #pragma GCC unroll 4
  for (int i = 0; i < Geometry<Mask>::kVectors; ++i) {
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(select + 16 * i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(w[i], keep), _mm_setzero_si128()));
  }
  sums = _mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums));
  return _mm_cvtsi128_si32(sums);
}

template <class Mask>
inline void Load(const std::uint8_t* p, Vectors<Mask>& v) {
  #pragma GCC unroll 4
  for (int i = 0; i < Geometry<Mask>::kVectors; ++i)
    v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
}

// Whether the block is the common one of a picture of few colours: no
// 0xFF, and every byte 0x80..0xFE follows a byte below 0x80 (`before` holds
// the bytes one place back), so that each is a count byte and no role
// masks are needed. The sign bit of a byte ANDed with its predecessor's, or
// of its 0xFF mask, says otherwise.
template <class Mask>
inline bool CountsAreIsolated(const Vectors<Mask>& v, const Vectors<Mask>& before,
                              const Vectors<Mask>& ff_bytes) {
  __m128i refused = _mm_setzero_si128();
  #pragma GCC unroll 4
  for (int i = 0; i < Geometry<Mask>::kVectors; ++i)
    refused = _mm_or_si128(refused, _mm_or_si128(_mm_and_si128(v[i], before[i]), ff_bytes[i]));
  return _mm_movemask_epi8(refused) == 0;
}

// The scanner over blocks of 8 * sizeof(Mask) bytes.
template <class Mask>
std::optional<GrpDimensions> ScanInBlocks(std::span<const std::uint8_t> bytes) {
  constexpr int kBytes = Geometry<Mask>::kBytes;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  detail::RoleTracker<Mask> roles;
  RowChecker rows;
  std::int64_t row_pixels = 0;
  Vectors<Mask> v;
  Vectors<Mask> ff;
  Vectors<Mask> w;

  for (; left >= kBytes; p += kBytes, left -= kBytes) {
    Load<Mask>(p, v);
    FindTerminators<Mask>(v, ff);
    if (p != bytes.data()) {
      Vectors<Mask> before;
      Load<Mask>(p - 1, before);
      if (CountsAreIsolated<Mask>(v, before, ff)) {
        BiasedWeights<Mask>(v, ff, {0, 0, true}, w);
        row_pixels += Sum<Mask>(w, 0) - kBytes;
        // The sign of the block's last byte.
        roles.AfterIsolatedCounts(
            (_mm_movemask_epi8(v[Geometry<Mask>::kVectors - 1]) & 0x8000) != 0);
        continue;
      }
    }
    const detail::BlockMasks<Mask> m = Classify<Mask>(roles, v, ff, static_cast<Mask>(~Mask{0}));
    BiasedWeights<Mask>(v, ff, m, w);
    if (m.terminators == 0) {
      // No row ends here: the whole block adds to the current row.
      row_pixels += Sum<Mask>(w, 0) - kBytes;
    } else if ((m.terminators & (m.terminators - 1)) == 0) {
      // One row ends here, the most common case with terminators: the
      // bytes before it close that row, those after it open the next.
      const int at = static_cast<int>(LowestBit(m.terminators));
      const std::int64_t before = Sum<Mask>(w, kBytes - at) - at;
      if (!rows.EndRow(row_pixels + before)) return std::nullopt;
      row_pixels = Sum<Mask>(w, 0) - kBytes - before;
    } else if (!ScanTerminatorBlock<Mask>(w, m.terminators, row_pixels, rows)) {
      return std::nullopt;
    }
  }
  if (left != 0) {
    // The last bytes, copied so that no load reaches past the file's end.
    // The zeros after them weigh as value bytes, but they come after every
    // terminator, and pixels after the last terminator are never counted.
    alignas(16) std::uint8_t last[kBytes] = {};
    std::memcpy(last, p, left);
    Load<Mask>(last, v);
    FindTerminators<Mask>(v, ff);
    const detail::BlockMasks<Mask> m =
        Classify<Mask>(roles, v, ff, static_cast<Mask>((Mask{1} << left) - 1));
    BiasedWeights<Mask>(v, ff, m, w);
    if (!ScanTerminatorBlock<Mask>(w, m.terminators, row_pixels, rows)) return std::nullopt;
  }
  return rows.Result();
}

}  // namespace

std::optional<GrpDimensions> ScanGrpBytes(std::span<const std::uint8_t> bytes) {
  return ScanInBlocks<std::uint64_t>(bytes);
}

std::optional<GrpDimensions> ScanGrpBytes32(std::span<const std::uint8_t> bytes) {
  return ScanInBlocks<std::uint32_t>(bytes);
}

}  // namespace grp::sse2

#endif
