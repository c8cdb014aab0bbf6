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
// they stand; a block with a half of more than 96 pixels (long runs, few
// tokens) stores each run, and each stretch of literals as its own bytes,
// 32 bytes at a time (token_stores.h).
// The rows loop (decode_row.h) finishes each row byte by byte and clears
// what the wide stores left past its last pixel.
#include <cstdint>
#include <cstring>

#include "block_masks.h"
#include "decode_row.h"
#include "grp_codec.h"
#include "token_stores.h"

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
// The vectors of 16 pixels each half of a block makes in the common case
// of dense art, and the pixels they hold; the same for halves of up to 96
// pixels, which take six vectors with no branch between them.
constexpr unsigned kShortVectors = 4;
constexpr unsigned kShortHalf = 16 * kShortVectors;
constexpr unsigned kLongVectors = 6;
constexpr unsigned kLongHalf = 16 * kLongVectors;
// How far past the last pixel stored the wide stores may reach: a run's or
// a stretch's stores, more than the longer halves' vectors.
constexpr std::size_t kSlack = detail::kRunStore;
static_assert(kSlack >= kLongHalf);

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

struct Block {
  __m256i bytes;
  Mask terminators;    // bytes 0xFF
  Mask values;         // value bytes of the tokens taken
  Mask run_values;     // those of runs
  bool next_is_count;  // the next block's byte 0 is the count byte of this one's last token
  bool literals_only;  // every token taken is a literal
  // For each value byte the pixels it yields, 0 for every other byte; their
  // running sums within each half of the block, and the pixels of the low
  // half and of both, all exact while a half yields fewer than 255.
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
  block.run_values = values & next_counts;
  block.next_is_count = ((values & next_counts) >> (kBlock - 1)) != 0;
  block.literals_only = (values & next_counts) == 0 && (counts & window) == 0;
  block.pixels =
      _mm256_and_si256(BitsToBytes(values),
                       _mm256_blendv_epi8(_mm256_set1_epi8(1), run_pixels, next_is_count));

  // Running sums within each half by shifted adds, saturating at 255: exact
  // while the half yields fewer pixels, and the half's last sum is then its
  // pixels. Only halves of fewer are searched; longer ones store by token.
  __m256i s = block.pixels;
  s = _mm256_adds_epu8(s, _mm256_slli_si256(s, 1));
  s = _mm256_adds_epu8(s, _mm256_slli_si256(s, 2));
  s = _mm256_adds_epu8(s, _mm256_slli_si256(s, 4));
  s = _mm256_adds_epu8(s, _mm256_slli_si256(s, 8));
  block.sums = s;
  block.low_total = static_cast<unsigned>(_mm256_extract_epi16(s, 7)) >> 8;
  block.total = block.low_total + (static_cast<unsigned>(_mm256_extract_epi16(s, 15)) >> 8);
}

// The vectors of 16 pixels each half of a block makes: pixel j of a half
// is the value byte of the first token whose running sum exceeds j, that
// is, the number of the half's bytes whose sum is at most j, found by four
// halvings, each a shuffle of the sums. Both halves go on together in
// their halves of the registers. While a half yields fewer than 128 pixels
// its sums and every j are below 128, so "sum <= j" is one signed compare,
// j > sum - 1, against the sums less one; the probes at the token found so
// far, 3 and 1 places on, read those sums shifted once per block. 15 vector
// operations make 16 + 16 pixels; with unsigned compares and the offsets
// added per probe they took 21. With the six-vector step below, this took
// dense art from 1.58 to 1.85 GB/s of file.
struct SearchTables {
  __m256i at7;   // sum 7 less one, in every byte of its half
  __m256i on3;   // byte i: sum i + 3 less one
  __m256i on1;   // byte i: sum i + 1 less one
  __m256i at0;   // byte i: sum i less one
};

inline SearchTables TablesOf(const Block& block) {
  const __m256i less_one = _mm256_sub_epi8(block.sums, _mm256_set1_epi8(1));
  return {_mm256_shuffle_epi8(less_one, _mm256_set1_epi8(7)), _mm256_bsrli_epi128(less_one, 3),
          _mm256_bsrli_epi128(less_one, 1), less_one};
}

// Pixels 16k to 16k + 15 of each half of the block, in that half.
inline __m256i SearchedPixels(const Block& block, const SearchTables& t, unsigned k) {
  const __m256i j = _mm256_add_epi8(
      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6,
                       7, 8, 9, 10, 11, 12, 13, 14, 15),
      _mm256_set1_epi8(static_cast<char>(16 * k)));
  // Whether the sum at the token found so far, in `table`, is at most j.
  const auto at_most_j = [&](__m256i table, __m256i token) {
    return _mm256_cmpgt_epi8(j, _mm256_shuffle_epi8(table, token));
  };
  __m256i token = _mm256_and_si256(_mm256_cmpgt_epi8(j, t.at7), _mm256_set1_epi8(8));
  token = _mm256_add_epi8(token, _mm256_and_si256(at_most_j(t.on3, token), _mm256_set1_epi8(4)));
  token = _mm256_add_epi8(token, _mm256_and_si256(at_most_j(t.on1, token), _mm256_set1_epi8(2)));
  token = _mm256_sub_epi8(token, at_most_j(t.at0, token));  // 0xFF is -1
  return _mm256_shuffle_epi8(block.bytes, token);
}

// Makes the block's pixels at out + dst when each half yields at most
// 16 * kVectors of them: always kVectors vectors of each half, stored the
// low half's first, with no branch on how many there are (a branch the
// processor cannot foresee there: with one, dense art decoded at 0.97 GB/s
// of file against 1.21). The vectors are stored whole: a half's last
// vector reaches past its last pixel, into the high half's first pixels
// (stored after it) or past the block's pixels, in the room the caller
// keeps, up to 16 * kVectors bytes past the high half's first.
template <unsigned kVectors>
inline void StoreHalves(const Block& block, std::uint8_t* out, std::size_t dst) {
  static_assert(16 * kVectors < 128, "the search compares signed bytes");
  const SearchTables tables = TablesOf(block);
  // Unrolled, so that each vector's j is a constant and the vectors stay in
  // registers; as loops, GCC kept them in memory and built each j anew.
  __m256i v[kVectors];
#pragma GCC unroll 8
  for (unsigned k = 0; k < kVectors; ++k) v[k] = SearchedPixels(block, tables, k);
  std::uint8_t* const low_out = out + dst;
  std::uint8_t* const high_out = out + dst + block.low_total;
#pragma GCC unroll 8
  for (unsigned k = 0; k < kVectors; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low_out + 16 * k), _mm256_castsi256_si128(v[k]));
#pragma GCC unroll 8
  for (unsigned k = 0; k < kVectors; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high_out + 16 * k),
                     _mm256_extracti128_si256(v[k], 1));
}

// The token stores: 32 bytes a vector. Where the block's pixels and the
// room past them fit, the file has a vector's bytes past the block, and
// some literals stand together, its runs and stretches of literals each
// store 128 bytes, with no branch between them (token_stores.h): on mixed
// art that took the decoder from 1.0-1.1x the SSE2 decoder to 1.4x, where
// storing each token, two vectors and more for a longer run, left AVX2
// doing what SSE2 does. Where no two literals stand together (a literal
// between runs, as in lit+run), each token is one store of the same, and
// four vectors a token measured 0.72x of two. Near the room's end, or the
// file's, each token is stored and checked.
struct TokenVectors {
  using Vector = __m256i;
  static constexpr std::size_t kBytes = 32;
  static constexpr std::size_t kTokenStore = 64;
  static Vector Splat(std::uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
  static void Store(std::uint8_t* p, Vector v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static Vector Load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static Vector Select(bool a, Vector x, Vector y) {
    return _mm256_blendv_epi8(y, x, _mm256_set1_epi32(-static_cast<int>(a)));
  }
};

// The pixels of the whole block, exact however many.
inline unsigned ExactTotal(const Block& block) {
  const __m256i qwords = _mm256_sad_epu8(block.pixels, _mm256_setzero_si256());
  const __m128i halves =
      _mm_add_epi64(_mm256_castsi256_si128(qwords), _mm256_extracti128_si256(qwords, 1));
  return static_cast<unsigned>(
      _mm_cvtsi128_si32(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves))));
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
      StoreHalves<kShortVectors>(block, out, dst);
      dst += total;
    } else if (block.low_total <= kLongHalf && total - block.low_total <= kLongHalf &&
               limit - dst >= block.low_total + kLongHalf) {
      StoreHalves<kLongVectors>(block, out, dst);
      dst += total;
    } else {
      alignas(32) std::uint8_t pixels[kBlock];
      _mm256_store_si256(reinterpret_cast<__m256i*>(pixels), block.pixels);
      unsigned first_left;
      const Mask items = detail::RunsAndStretches(block.values, block.run_values);
      if (detail::BitCount(items) < detail::BitCount(block.values) &&
          end - p >= static_cast<std::ptrdiff_t>(kBlock + TokenVectors::kBytes) &&
          limit - dst >= ExactTotal(block) + detail::kRunStore) {
        detail::StoreRunsAndStretches<TokenVectors>(p, pixels, block.values, block.run_values,
                                                    items, out, dst);
      } else if (limit - dst >= ExactTotal(block) + TokenVectors::kTokenStore) {
        detail::StoreTokens<TokenVectors, false>(p, pixels, block.values, out, dst, limit,
                                                 first_left);
      } else if (!detail::StoreTokens<TokenVectors, true>(p, pixels, block.values, out, dst,
                                                          limit, first_left)) {
        return {p + first_left, dst};
      }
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
