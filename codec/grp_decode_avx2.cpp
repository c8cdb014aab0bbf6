// The AVX2 form of the GRP row decoder: the same function as
// plain::DecodeGrpRows, for processors with AVX2 and BMI1 whose operating
// system saves the YMM registers. Only x86 builds have it, and the table of
// forms (grp_forms.cpp) runs it where cpuid and XGETBV say so and the
// AVX-512 form cannot run.
//
// It works as the AVX-512 form does in 32-byte blocks (grp_decode_avx512.cpp):
// each row is taken a block at a time from its first byte, the block's
// masks give its count bytes (block_masks.h), so every other byte before
// its first 0xFF is the value byte of a token, and each value byte's pixel
// count comes from its successor. Running sums over those counts say where
// each token's pixels end, and each pixel finds its token by halving the
// sums. AVX2 shuffles bytes only within each 16-byte half of a register,
// so each half of a block makes its own pixels in its own half, four
// halvings for 16 pixels of each at once; and it has no byte-masked store,
// so vectors are stored whole, into the room past the last pixel that the
// rows loop clears. A block of literals alone is its own bytes, stored as
// they stand; a block of 256 pixels or more (long runs, few tokens) stores
// each token, 32 bytes of its value at a time.
// The rows loop (decode_row.h) finishes each row byte by byte and clears
// what the wide stores left past its last pixel.
#include <cstdint>
#include <cstring>

#include "block_masks.h"
#include "decode_row.h"
#include "grp_codec.h"

#include "cpu_features.h"

#if ZEDEV_HAVE_AVX2_FORMS
#if !defined(__AVX2__)
#error "this file holds the AVX2 form: compile it with -mavx2"
#endif
#include <immintrin.h>

namespace grp::avx2 {

namespace {

using Mask = std::uint32_t;
constexpr unsigned kBlock = 32;
// What one token stores at the least: one vector of its value.
constexpr std::size_t kTokenStore = 32;
// The vectors of 16 pixels each half of a block makes in the common case
// (StoreShortHalves), and the pixels they hold.
constexpr unsigned kShortVectors = 4;
constexpr unsigned kShortHalf = 16 * kShortVectors;
// How far past the last pixel stored the wide stores may reach: the vectors
// of a short half.
constexpr std::size_t kSlack = kShortHalf;
// The most pixels a block is searched for: what its sums' bytes hold.
constexpr unsigned kMostSearched = 255;

using detail::Cursor;
using detail::LowestBit;

// The 32 bits of `m` spread to 32 bytes: 0xFF where the bit is set.
inline __m256i BitsToBytes(Mask m) {
  const __m256i v = _mm256_shuffle_epi8(
      _mm256_set1_epi32(static_cast<int>(m)),
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3,
                       3, 3, 3, 3, 3, 3, 3));
  const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  return _mm256_cmpeq_epi8(_mm256_and_si256(v, bits), bits);
}

inline Mask SignBits(__m256i v) { return static_cast<Mask>(_mm256_movemask_epi8(v)); }

// 0xFF in each byte where a <= b, as unsigned bytes.
inline __m256i NotAbove(__m256i a, __m256i b) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(a, b), a);
}

struct Block {
  __m256i bytes;
  Mask terminators;    // bytes 0xFF
  Mask values;         // value bytes of the tokens taken
  bool next_is_count;  // the next block's byte 0 is the count byte of this one's last token
  bool literals_only;  // every token taken is a literal
  // For each value byte the pixels it yields, 0 for every other byte; their
  // running sums within each half of the block (exact while the block yields
  // fewer than 256); the pixels of the low half and of the whole block.
  __m256i pixels;
  __m256i sums;
  unsigned low_total;
  unsigned total;
};

inline void ReadBlock(const std::uint8_t* p, bool zero_is_count, Block& block) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i all_ones = _mm256_set1_epi8(-1);
  const Mask terminators = SignBits(_mm256_cmpeq_epi8(x, all_ones));
  const Mask high = SignBits(x) & ~terminators;
  // Byte 0 begins a token, or is the count byte of a run whose value byte
  // ended the block before; then it is counted like a 0xFF, after which a
  // token begins.
  const Mask carried = zero_is_count ? 1 : 0;
  const Mask counts =
      detail::CountBytesFromTokenStart<Mask>(high & ~carried, terminators | carried) | carried;
  // The tokens taken stand before the first 0xFF, or fill the block.
  const Mask window = (terminators & (0 - terminators)) - 1;
  const Mask values = window & ~counts;
  block.bytes = x;
  block.terminators = terminators;
  block.values = values;

  // The successor is a count byte exactly when it is 0x80..0xFE.
  const __m256i next_is_count =
      _mm256_andnot_si256(_mm256_cmpeq_epi8(next, all_ones), next);  // sign set: a count
  const Mask next_counts = SignBits(next_is_count);
  const __m256i run_pixels = _mm256_and_si256(next, _mm256_set1_epi8(0x7F));
  block.next_is_count = ((values & next_counts) >> (kBlock - 1)) != 0;
  block.literals_only = (values & next_counts) == 0 && (counts & window) == 0;
  block.pixels =
      _mm256_and_si256(BitsToBytes(values),
                       _mm256_blendv_epi8(_mm256_set1_epi8(1), run_pixels, next_is_count));

  // Running sums within each half by shifted adds.
  __m256i s = block.pixels;
  s = _mm256_add_epi8(s, _mm256_slli_si256(s, 1));
  s = _mm256_add_epi8(s, _mm256_slli_si256(s, 2));
  s = _mm256_add_epi8(s, _mm256_slli_si256(s, 4));
  s = _mm256_add_epi8(s, _mm256_slli_si256(s, 8));
  block.sums = s;
  // Each qword's pixels (at most 8 * 127), summed per half.
  const __m256i qwords = _mm256_sad_epu8(block.pixels, _mm256_setzero_si256());
  const __m128i low_half = _mm256_castsi256_si128(qwords);
  const __m128i high_half = _mm256_extracti128_si256(qwords, 1);
  block.low_total =
      static_cast<unsigned>(_mm_cvtsi128_si32(low_half) + _mm_extract_epi16(low_half, 4));
  block.total = block.low_total + static_cast<unsigned>(_mm_cvtsi128_si32(high_half) +
                                                        _mm_extract_epi16(high_half, 4));
}

// Makes the block's `total` pixels (1 to kMostSearched) at out + dst. Each
// half of the block makes its own pixels in its half of the registers, 16
// at a time: pixel j of a half is the value byte of the first token whose
// running sum exceeds j, that is, the number of the half's bytes whose sum
// is at most j, found by four halvings, each a shuffle of the sums. So both
// halves go on together, the low half's pixels to out + dst and the high
// half's after them. The vectors are stored whole: a half's last vector
// reaches past its last pixel by up to 15 bytes, which the high half's
// first vector covers again (stored once more at the end for that) or
// which lie past the block's pixels, in the room the caller keeps.
// Pixels 16k to 16k + 15 of each half of the block, in that half.
inline __m256i SearchedPixels(const Block& block, __m256i s7, unsigned k) {
  const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0,
                                         1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i sums = block.sums;
  const __m256i j = _mm256_add_epi8(lanes, _mm256_set1_epi8(static_cast<char>(16 * k)));
  __m256i token = _mm256_and_si256(NotAbove(s7, j), _mm256_set1_epi8(8));
  const __m256i by_4 =
      NotAbove(_mm256_shuffle_epi8(sums, _mm256_add_epi8(token, _mm256_set1_epi8(3))), j);
  token = _mm256_or_si256(token, _mm256_and_si256(by_4, _mm256_set1_epi8(4)));
  const __m256i by_2 =
      NotAbove(_mm256_shuffle_epi8(sums, _mm256_add_epi8(token, _mm256_set1_epi8(1))), j);
  token = _mm256_or_si256(token, _mm256_and_si256(by_2, _mm256_set1_epi8(2)));
  const __m256i by_1 = NotAbove(_mm256_shuffle_epi8(sums, token), j);
  token = _mm256_sub_epi8(token, by_1);  // 0xFF is -1
  return _mm256_shuffle_epi8(block.bytes, token);
}

// Halves of at most kShortHalf pixels each, the common case of dense art:
// always kShortVectors vectors of each, stored the low half's first, with
// no branch on how many there are (a branch the processor cannot foresee
// there: with one, dense art decoded at 0.97 GB/s of file against 1.21).
inline void StoreShortHalves(const Block& block, std::uint8_t* out, std::size_t dst) {
  const __m256i s7 = _mm256_shuffle_epi8(block.sums, _mm256_set1_epi8(7));
  __m256i v[kShortVectors];
  for (unsigned k = 0; k < kShortVectors; ++k) v[k] = SearchedPixels(block, s7, k);
  std::uint8_t* const low_out = out + dst;
  std::uint8_t* const high_out = out + dst + block.low_total;
  for (unsigned k = 0; k < kShortVectors; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low_out + 16 * k), _mm256_castsi256_si128(v[k]));
  for (unsigned k = 0; k < kShortVectors; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high_out + 16 * k),
                     _mm256_extracti128_si256(v[k], 1));
}

inline void StoreBySearch(const Block& block, std::uint8_t* out, std::size_t dst) {
  const unsigned low_total = block.low_total;
  const unsigned high_total = block.total - low_total;
  const unsigned low_vectors = (low_total + 15) / 16;
  const unsigned high_vectors = (high_total + 15) / 16;
  const unsigned vectors = low_vectors > high_vectors ? low_vectors : high_vectors;
  const __m256i s7 = _mm256_shuffle_epi8(block.sums, _mm256_set1_epi8(7));
  std::uint8_t* const low_out = out + dst;
  std::uint8_t* const high_out = out + dst + low_total;
  __m128i high_first = _mm_setzero_si128();
  for (unsigned k = 0; k < vectors; ++k) {
    const __m256i pixels = SearchedPixels(block, s7, k);
    if (k < low_vectors)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(low_out + 16 * k),
                       _mm256_castsi256_si128(pixels));
    if (k < high_vectors) {
      const __m128i high = _mm256_extracti128_si256(pixels, 1);
      if (k == 0) high_first = high;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(high_out + 16 * k), high);
    }
  }
  if (low_vectors > 1 && high_vectors != 0)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high_out), high_first);
}

// Stores the block's tokens one by one, in order, each after checking that
// its stores stay below `limit`; false, with `at` set to the first token
// that does not fit, when one does not.
inline bool StoreTokens(const std::uint8_t* p, const Block& block, std::uint8_t* out,
                        std::size_t& dst, std::size_t limit, unsigned& at) {
  alignas(32) std::uint8_t pixels[kBlock];
  _mm256_store_si256(reinterpret_cast<__m256i*>(pixels), block.pixels);
  Mask values = block.values;
  std::size_t d = dst;
  while (values != 0) {
    const std::size_t i = LowestBit(values);
    const std::size_t n = pixels[i];
    if (limit - d < n + kTokenStore) {
      dst = d;
      at = static_cast<unsigned>(i);
      return false;
    }
    const __m256i run = _mm256_set1_epi8(static_cast<char>(p[i]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + d), run);
    for (std::size_t k = kTokenStore; k < n; k += kTokenStore)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + d + k), run);
    d += n;
    values &= values - 1;
  }
  dst = d;
  return true;
}

// The block steps for one row, while the file has a block and its
// successor byte left; the rows loop finishes what they leave.
inline Cursor DecodeRowBlocks(Cursor at, const std::uint8_t* end, std::uint8_t* out,
                              std::size_t limit, bool& ended) {
  const std::uint8_t* p = at.p;
  std::size_t dst = at.dst;
  Block block;
  bool zero_is_count = false;
  while (end - p > static_cast<std::ptrdiff_t>(kBlock)) {
    ReadBlock(p, zero_is_count, block);
    const unsigned total = block.total;
    if (total == 0) {
      // Nothing to store: the block starts with the row's 0xFF.
    } else if (block.literals_only && limit - dst >= kBlock) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + dst), block.bytes);
      dst += total;
    } else if (block.low_total <= kShortHalf && total - block.low_total <= kShortHalf &&
               limit - dst >= block.low_total + kShortHalf) {
      StoreShortHalves(block, out, dst);
      dst += total;
    } else if (total <= kMostSearched && limit - dst >= total + 16) {
      StoreBySearch(block, out, dst);
      dst += total;
    } else {
      unsigned first_left;
      if (!StoreTokens(p, block, out, dst, limit, first_left)) return {p + first_left, dst};
    }
    if (block.terminators != 0) {
      ended = true;
      return {p + LowestBit(block.terminators) + 1, dst};
    }
    zero_is_count = block.next_is_count;
    p += kBlock;
  }
  // Past a count byte whose run is stored already.
  return {p + (zero_is_count ? 1 : 0), dst};
}

}  // namespace

DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context) {
  return detail::DecodeRows<kSlack>(bytes, dims, block, hook, context, DecodeRowBlocks);
}

RowsDone DecodeRows(std::span<const std::uint8_t> bytes, const RowRequest& request) {
  return detail::DecodeRequest<kSlack>(bytes, request, DecodeRowBlocks);
}

}  // namespace grp::avx2

#endif
