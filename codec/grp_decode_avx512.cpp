// The AVX-512 form of the GRP row decoder: the same function as
// plain::DecodeGrpRows, for processors with AVX-512 F, BW and VBMI (byte
// permutes across a whole 64-byte vector). Only x86 builds have it, and the
// public DecodeGrpRows (cpu_features.cpp) runs it only where cpuid and the
// operating system say those instructions and their registers work.
//
// Each row is taken 64 bytes at a time from its first byte; a run whose
// value byte ends one block carries its count byte into the next as one bit.
// The masks of a block give its count bytes (block_masks.h), so every other
// byte before its first 0xFF is the value byte of a token, and each value
// byte's pixel count comes from its successor, all in a few vector steps. A
// running sum over the block's 64 pixel counts then says where each token's
// pixels end, and each of the next 64 pixels finds the token it belongs to
// by a binary search in those sums, six compares for all 64 at once; one
// permute then fetches the pixels' values from the block. So up to 64 pixels
// are made with no step per token, however short the tokens are. A block of
// literals alone is its own bytes, stored as they stand. Blocks that yield
// more than the sums' bytes hold (long runs, where there are few tokens to
// store) store each token instead, 64 bytes of its value at a time. The
// searched and the literal stores are masked to the pixels made, so they
// reach the end of a row's memory like the byte loop; only the token stores
// reach past the last pixel.
// The rows loop (decode_row.h) finishes each row byte by byte and clears
// what the wide stores left past its last pixel.
#include <cstdint>
#include <cstring>

#include "block_masks.h"
#include "decode_row.h"
#include "grp_codec.h"

#include "cpu_features.h"

#if ZEDEV_HAVE_AVX512_FORMS
#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512VBMI__)
#error "this file holds the AVX-512 forms: compile it with -mavx512f -mavx512bw -mavx512vbmi"
#endif
// GCC 12's own AVX-512 header starts some intrinsics from an undefined
// vector and then warns that it may be used uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace grp::avx512 {

namespace {

using Mask = std::uint64_t;
constexpr unsigned kBlock = 64;
// What one token stores at the least, and the most pixels that the 64 sums
// of a block, one byte each, can place.
constexpr std::size_t kTokenStore = 64;
constexpr unsigned kMostSummed = 254;
// How far past the last pixel stored the wide stores may reach: a token's
// vector.
constexpr std::size_t kSlack = 64;

using detail::Cursor;
using detail::LowestBit;

struct Block {
  __m512i bytes;
  Mask terminators;  // bytes 0xFF
  Mask values;       // value bytes of the tokens taken
  bool next_is_count;  // the next block's byte 0 is the count byte of this one's last token
  bool literals_only;  // every token taken is a literal
  // For each value byte the pixels it yields, 0 for every other byte, and
  // the running sums of those; the sums at the last byte of each qword, in
  // its qword; the pixels of the whole block.
  __m512i pixels;
  __m512i sums;
  __m512i qword_sums;
  unsigned total;
};

// 0, 1, 2, ... 63.
inline __m512i Lanes() {
  return _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                         45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
                         27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                         9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

inline void ReadBlock(const std::uint8_t* p, bool zero_is_count, Block& block) {
  const __m512i x = _mm512_loadu_si512(p);
  const __m512i next = _mm512_loadu_si512(p + 1);
  const Mask terminators = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(-1));
  const Mask high = _mm512_movepi8_mask(x) & ~terminators;
  // Byte 0 begins a token, or is the count byte of a run whose value byte
  // ended the block before; then it is counted like a 0xFF, after which
  // a token begins.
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
  const Mask next_counts = _mm512_cmplt_epu8_mask(
      _mm512_sub_epi8(next, _mm512_set1_epi8(-128)), _mm512_set1_epi8(0x7F));
  const __m512i run_pixels = _mm512_and_si512(next, _mm512_set1_epi8(0x7F));
  // A value byte at the end of the block takes the next block's byte 0 as
  // its count byte when it can be one.
  block.next_is_count = ((values & next_counts) >> (kBlock - 1)) != 0;
  // Every token a literal: the pixels are the block's bytes up to its first
  // 0xFF, as they stand.
  block.literals_only = (values & next_counts) == 0 && (counts & window) == 0;
  block.pixels = _mm512_maskz_mov_epi8(
      values, _mm512_mask_blend_epi8(next_counts, _mm512_set1_epi8(1), run_pixels));

  // Running sums. Within each qword, shifted adds carry every byte into the
  // bytes above it, exact while the qword's pixels stay below 256; each
  // qword then adds the pixels of the qwords before it (their byte sums,
  // vpsadbw, summed across the block). The sums are exact whenever the
  // block yields at most kMostSummed pixels, and only such blocks are
  // searched; the total is exact always.
  const __m512i zero = _mm512_setzero_si512();
  __m512i within = _mm512_add_epi64(block.pixels, _mm512_slli_epi64(block.pixels, 8));
  within = _mm512_add_epi64(within, _mm512_slli_epi64(within, 16));
  within = _mm512_add_epi64(within, _mm512_slli_epi64(within, 32));
  const __m512i qword_pixels = _mm512_sad_epu8(block.pixels, zero);
  __m512i upto = _mm512_add_epi64(qword_pixels, _mm512_alignr_epi64(qword_pixels, zero, 7));
  upto = _mm512_add_epi64(upto, _mm512_alignr_epi64(upto, zero, 6));
  upto = _mm512_add_epi64(upto, _mm512_alignr_epi64(upto, zero, 4));
  block.qword_sums = upto;
  block.total = static_cast<unsigned>(_mm_extract_epi32(_mm512_extracti32x4_epi32(upto, 3), 2));
  const __m512i before = _mm512_sub_epi64(upto, qword_pixels);
  // Byte 0 of each qword into all eight of its bytes.
  const __m512i qword_low_bytes = _mm512_set_epi8(
      8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0,
      0, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0,
      0, 0);
  block.sums = _mm512_add_epi8(within, _mm512_shuffle_epi8(before, qword_low_bytes));
}

// Makes the block's `total` pixels (at most kMostSummed) at out + dst, 64
// at a time, and stores nothing past them: pixel j is the value byte of the
// first token whose running sum exceeds j, found by halving the 64 sums.
// The first three halvings probe sums that are the same for every pixel
// (byte 31; then 15 or 47; then 7, 23, 39 or 55), each the last of a qword:
// they are taken once for the whole block, from the qwords' sums, which are
// ready before the bytes' sums, and chosen by the masks so far. The last
// three probe the sums, or the sums 1 or 3 places on, at the token found so
// far.
inline void StoreBySearch(const Block& block, unsigned total, std::uint8_t* out,
                          std::size_t dst) {
  const __m512i lanes = Lanes();
  // The sum at byte 8q + 7 is qword q's sum, whose low byte is byte 8q.
  const auto sum_at = [&](char lane) {
    return _mm512_permutexvar_epi8(_mm512_set1_epi8(static_cast<char>(lane - 7)),
                                   block.qword_sums);
  };
  const __m512i s31 = sum_at(31), s15 = sum_at(15), s47 = sum_at(47), s7 = sum_at(7),
                s23 = sum_at(23), s39 = sum_at(39), s55 = sum_at(55);
  const __m512i sums_on_3 =
      _mm512_permutexvar_epi8(_mm512_add_epi8(lanes, _mm512_set1_epi8(3)), block.sums);
  const __m512i sums_on_1 =
      _mm512_permutexvar_epi8(_mm512_add_epi8(lanes, _mm512_set1_epi8(1)), block.sums);
  const __m512i all_pixels = _mm512_set1_epi8(static_cast<char>(total));
  const auto make_64 = [&](unsigned first) {
    const __m512i j = _mm512_add_epi8(lanes, _mm512_set1_epi8(static_cast<char>(first)));
    const Mask by_32 = _mm512_cmple_epu8_mask(s31, j);
    const Mask by_16 = _mm512_cmple_epu8_mask(_mm512_mask_blend_epi8(by_32, s15, s47), j);
    const __m512i s8 = _mm512_mask_blend_epi8(by_32, _mm512_mask_blend_epi8(by_16, s7, s23),
                                              _mm512_mask_blend_epi8(by_16, s39, s55));
    const Mask by_8 = _mm512_cmple_epu8_mask(s8, j);
    __m512i token = _mm512_maskz_mov_epi8(by_32, _mm512_set1_epi8(32));
    token = _mm512_mask_add_epi8(token, by_16, token, _mm512_set1_epi8(16));
    token = _mm512_mask_add_epi8(token, by_8, token, _mm512_set1_epi8(8));
    const Mask by_4 = _mm512_cmple_epu8_mask(_mm512_permutexvar_epi8(token, sums_on_3), j);
    token = _mm512_mask_add_epi8(token, by_4, token, _mm512_set1_epi8(4));
    const Mask by_2 = _mm512_cmple_epu8_mask(_mm512_permutexvar_epi8(token, sums_on_1), j);
    token = _mm512_mask_add_epi8(token, by_2, token, _mm512_set1_epi8(2));
    const Mask by_1 = _mm512_cmple_epu8_mask(_mm512_permutexvar_epi8(token, block.sums), j);
    token = _mm512_mask_add_epi8(token, by_1, token, _mm512_set1_epi8(1));
    // A masked store writes no byte outside its mask: the pixels below total.
    _mm512_mask_storeu_epi8(out + dst + first, _mm512_cmplt_epu8_mask(j, all_pixels),
                            _mm512_permutexvar_epi8(token, block.bytes));
  };
  // Straight code with a branch for each further 64 measured faster than a
  // loop over them.
  make_64(0);
  if (total > 64) make_64(64);
  if (total > 128) make_64(128);
  if (total > 192) make_64(192);
}

// Stores the block's tokens one by one, in order, each after checking that
// its stores stay below `limit`; false, with `at` set to the first token
// that does not fit, when one does not.
inline bool StoreTokens(const std::uint8_t* p, const Block& block, std::uint8_t* out,
                        std::size_t& dst, std::size_t limit, unsigned& at) {
  alignas(64) std::uint8_t pixels[kBlock];
  _mm512_store_si512(pixels, block.pixels);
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
    const __m512i run = _mm512_set1_epi8(static_cast<char>(p[i]));
    _mm512_storeu_si512(out + d, run);
    if (n > kTokenStore) [[unlikely]] _mm512_storeu_si512(out + d + kTokenStore, run);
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
    if (block.literals_only && limit - dst >= total) {
      _mm512_mask_storeu_epi8(out + dst, block.values, block.bytes);
      dst += total;
    } else if (total <= kMostSummed && limit - dst >= total) {
      StoreBySearch(block, total, out, dst);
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
  // Rows this narrow (tall pictures) gain nothing from the block steps: the
  // byte-at-a-time form does the same work without their per-row checks.
  if (dims.width < 32) return plain::DecodeGrpRows(bytes, dims, block, hook, context);
  return detail::DecodeRows<kSlack>(bytes, dims, block, hook, context, DecodeRowBlocks);
}

}  // namespace grp::avx512

#endif
