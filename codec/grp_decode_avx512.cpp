// The AVX-512 form of the GRP row decoder: the same function as
// plain::DecodeGrpRows, for processors with AVX-512 F, BW, VL and VBMI (byte
// permutes across a whole vector). Only x86 builds have it, and the table of
// forms (grp_forms.cpp) runs it only where cpuid and the
// operating system say those instructions and their registers work. It
// comes in two widths: 64-byte blocks in ZMM registers (DecodeGrpRows), and
// 32-byte blocks in YMM registers (DecodeGrpRows32), which 32-bit builds run.
//
// Each row is taken a block at a time from its first byte; a run whose
// value byte ends one block carries its count byte into the next as one bit.
// The masks of a block give its count bytes (block_masks.h), so every other
// byte before its first 0xFF is the value byte of a token, and each value
// byte's pixel count comes from its successor, all in a few vector steps. A
// running sum over the block's pixel counts then says where each token's
// pixels end, and each of the next vector's pixels finds the token it
// belongs to by a binary search in those sums, six compares (five for 32
// bytes) for all of them at once; one permute then fetches the pixels'
// values from the block. So a vector of pixels is made with no step per
// token, however short the tokens are. A block of literals alone is its own
// bytes, stored as they stand. Blocks that yield more than four vectors of
// pixels (long runs, where there are few tokens to store) store each token
// instead, 64 bytes of its value at a time. The searched and the literal
// stores are masked to the pixels made, so they reach the end of a row's
// memory like the byte loop; only the token stores reach past the last
// pixel.
// The rows loop (decode_row.h) finishes each row byte by byte and clears
// what the wide stores left past its last pixel.
#include <cstdint>
#include <cstring>

#include "block_masks.h"
#include "decode_row.h"
#include "grp_codec.h"
#include "token_stores.h"

#include "cpu_features.h"

#if ZEDEV_HAVE_AVX512_FORMS
#include "avx512_intrinsics.h"

namespace grp::avx512 {

namespace {

// The two widths the form runs in. 64-bit builds take 64-byte blocks in ZMM
// registers; in a 64-bit build the 32-byte form measured a quarter slower on
// dense art. 32-bit builds take 32-byte blocks in YMM registers (AVX-512 VL):
// there only 8 vector registers and 32-bit general ones exist, and 64-bit
// masks and the search's vectors spill to the stack at every step.
struct Zmm {
  using Vector = __m512i;
  using Mask = std::uint64_t;
  static constexpr unsigned kBytes = 64;
  static Vector Load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  static void Store(std::uint8_t* p, Mask m, Vector v) { _mm512_mask_storeu_epi8(p, m, v); }
  static void StoreAligned(std::uint8_t* p, Vector v) { _mm512_store_si512(p, v); }
  static Vector Bytes(char c) { return _mm512_set1_epi8(c); }
  static Vector Zero() { return _mm512_setzero_si512(); }
  static Mask Equal(Vector a, Vector b) { return _mm512_cmpeq_epi8_mask(a, b); }
  static Mask Below(Vector a, Vector b) { return _mm512_cmplt_epu8_mask(a, b); }
  static Mask NotAbove(Vector a, Vector b) { return _mm512_cmple_epu8_mask(a, b); }
  static Mask Signs(Vector v) { return _mm512_movepi8_mask(v); }
  static Vector And(Vector a, Vector b) { return _mm512_and_si512(a, b); }
  static Vector Add(Vector a, Vector b) { return _mm512_add_epi8(a, b); }
  static Vector Sub(Vector a, Vector b) { return _mm512_sub_epi8(a, b); }
  static Vector AddWhere(Vector v, Mask m, Vector b) { return _mm512_mask_add_epi8(v, m, v, b); }
  static Vector KeepWhere(Mask m, Vector v) { return _mm512_maskz_mov_epi8(m, v); }
  static Vector Blend(Mask m, Vector a, Vector b) { return _mm512_mask_blend_epi8(m, a, b); }
  static Vector Permute(Vector index, Vector table) {
    return _mm512_permutexvar_epi8(index, table);
  }
  static Vector Shuffle(Vector v, Vector index) { return _mm512_shuffle_epi8(v, index); }
  static Vector AddQwords(Vector a, Vector b) { return _mm512_add_epi64(a, b); }
  static Vector SubQwords(Vector a, Vector b) { return _mm512_sub_epi64(a, b); }
  template <int kBits>
  static Vector ShiftQwords(Vector v) { return _mm512_slli_epi64(v, kBits); }
  // Qword q of `v` into qword q + kBy, 0 into the first kBy.
  template <int kBy>
  static Vector QwordsUp(Vector v) { return _mm512_alignr_epi64(v, Zero(), 8 - kBy); }
  static Vector QwordSums(Vector v) { return _mm512_sad_epu8(v, Zero()); }
  static unsigned LastQword(Vector v) {
    return static_cast<unsigned>(_mm_extract_epi32(_mm512_extracti32x4_epi32(v, 3), 2));
  }
  static Vector Lanes() {
    return _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                           46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29,
                           28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11,
                           10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  }
  // Byte 0 of each qword, as a shuffle's index into all eight of its bytes.
  static Vector QwordLowBytes() {
    return _mm512_set_epi8(8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8,
                           0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0,
                           8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  }
};

struct Ymm {
  using Vector = __m256i;
  using Mask = std::uint32_t;
  static constexpr unsigned kBytes = 32;
  static Vector Load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void Store(std::uint8_t* p, Mask m, Vector v) { _mm256_mask_storeu_epi8(p, m, v); }
  static void StoreAligned(std::uint8_t* p, Vector v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static Vector Bytes(char c) { return _mm256_set1_epi8(c); }
  static Vector Zero() { return _mm256_setzero_si256(); }
  static Mask Equal(Vector a, Vector b) { return _mm256_cmpeq_epi8_mask(a, b); }
  static Mask Below(Vector a, Vector b) { return _mm256_cmplt_epu8_mask(a, b); }
  static Mask NotAbove(Vector a, Vector b) { return _mm256_cmple_epu8_mask(a, b); }
  static Mask Signs(Vector v) { return _mm256_movepi8_mask(v); }
  static Vector And(Vector a, Vector b) { return _mm256_and_si256(a, b); }
  static Vector Add(Vector a, Vector b) { return _mm256_add_epi8(a, b); }
  static Vector Sub(Vector a, Vector b) { return _mm256_sub_epi8(a, b); }
  static Vector AddWhere(Vector v, Mask m, Vector b) { return _mm256_mask_add_epi8(v, m, v, b); }
  static Vector KeepWhere(Mask m, Vector v) { return _mm256_maskz_mov_epi8(m, v); }
  static Vector Blend(Mask m, Vector a, Vector b) { return _mm256_mask_blend_epi8(m, a, b); }
  static Vector Permute(Vector index, Vector table) {
    return _mm256_permutexvar_epi8(index, table);
  }
  static Vector Shuffle(Vector v, Vector index) { return _mm256_shuffle_epi8(v, index); }
  static Vector AddQwords(Vector a, Vector b) { return _mm256_add_epi64(a, b); }
  static Vector SubQwords(Vector a, Vector b) { return _mm256_sub_epi64(a, b); }
  template <int kBits>
  static Vector ShiftQwords(Vector v) { return _mm256_slli_epi64(v, kBits); }
  template <int kBy>
  static Vector QwordsUp(Vector v) { return _mm256_alignr_epi64(v, Zero(), 4 - kBy); }
  static Vector QwordSums(Vector v) { return _mm256_sad_epu8(v, Zero()); }
  static unsigned LastQword(Vector v) {
    return static_cast<unsigned>(_mm_extract_epi32(_mm256_extracti32x4_epi32(v, 1), 2));
  }
  static Vector Lanes() {
    return _mm256_set_epi8(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                           14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  }
  static Vector QwordLowBytes() {
    return _mm256_set_epi8(8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8,
                           0, 0, 0, 0, 0, 0, 0, 0);
  }
};

// How far past the last pixel stored the wide stores may reach: a token's
// vector.
constexpr std::size_t kSlack = 64;

using detail::Cursor;
using detail::LowestBit;

template <class W>
struct Block {
  using Mask = typename W::Mask;
  typename W::Vector bytes;
  Mask terminators;    // bytes 0xFF
  Mask values;         // value bytes of the tokens taken
  bool next_is_count;  // the next block's byte 0 is the count byte of this one's last token
  bool literals_only;  // every token taken is a literal
  // For each value byte the pixels it yields, 0 for every other byte, and
  // the running sums of those; the sums at the last byte of each qword, in
  // its qword; the pixels of the whole block.
  typename W::Vector pixels;
  typename W::Vector sums;
  typename W::Vector qword_sums;
  unsigned total;
};

template <class W>
inline void ReadBlock(const std::uint8_t* p, bool zero_is_count, Block<W>& block) {
  using Mask = typename W::Mask;
  constexpr unsigned kBlock = W::kBytes;
  const auto x = W::Load(p);
  const auto next = W::Load(p + 1);
  const Mask terminators = W::Equal(x, W::Bytes(-1));
  const Mask high = W::Signs(x) & ~terminators;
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
  const Mask next_counts = W::Below(W::Sub(next, W::Bytes(-128)), W::Bytes(0x7F));
  const auto run_pixels = W::And(next, W::Bytes(0x7F));
  // A value byte at the end of the block takes the next block's byte 0 as
  // its count byte when it can be one.
  block.next_is_count = ((values & next_counts) >> (kBlock - 1)) != 0;
  // Every token a literal: the pixels are the block's bytes up to its first
  // 0xFF, as they stand.
  block.literals_only = (values & next_counts) == 0 && (counts & window) == 0;
  block.pixels = W::KeepWhere(values, W::Blend(next_counts, W::Bytes(1), run_pixels));

  // Running sums. Within each qword, shifted adds carry every byte into the
  // bytes above it, exact while the qword's pixels stay below 256; each
  // qword then adds the pixels of the qwords before it (their byte sums,
  // vpsadbw, summed across the block). The sums are exact whenever the
  // block yields fewer than 256 pixels, and only such blocks are searched;
  // the total is exact always.
  auto within = W::AddQwords(block.pixels, W::template ShiftQwords<8>(block.pixels));
  within = W::AddQwords(within, W::template ShiftQwords<16>(within));
  within = W::AddQwords(within, W::template ShiftQwords<32>(within));
  const auto qword_pixels = W::QwordSums(block.pixels);
  auto upto = W::AddQwords(qword_pixels, W::template QwordsUp<1>(qword_pixels));
  upto = W::AddQwords(upto, W::template QwordsUp<2>(upto));
  if constexpr (kBlock == 64) upto = W::AddQwords(upto, W::template QwordsUp<4>(upto));
  block.qword_sums = upto;
  block.total = W::LastQword(upto);
  const auto before = W::SubQwords(upto, qword_pixels);
  block.sums = W::Add(within, W::Shuffle(before, W::QwordLowBytes()));
}

// The most pixels a block is searched for, in windows of a vector each:
// four windows, and the sums' bytes hold no more than 255.
template <class W>
constexpr unsigned kMostSummed = W::kBytes == 64 ? 254 : 4 * W::kBytes;

// Makes the block's `total` pixels (at most kMostSummed) at out + dst, a
// vector at a time, and stores nothing past them: pixel j is the value byte
// of the first token whose running sum exceeds j, found by halving the
// sums. The first halvings down to 8 tokens probe sums that are the same
// for every pixel, each the last of a qword (bytes 31; 15 or 47; 7, 23, 39
// or 55 of 64): they are taken once for the whole block, from the qwords'
// sums, which are ready before the bytes' sums, and chosen by the masks so
// far. The last three probe the sums, or the sums 1 or 3 places on, at the
// token found so far.
// On dense art this is most of the decoder's time, and what bounds it is
// how many vector operations it issues, not how long their chain is. Each
// of these measured slower on such art: the seven qword probes compared at
// once and their masks added, in place of the three halvings (a shorter
// chain, more operations), by 5 %; the probes broadcast from a copy of the
// sums in memory in place of the permutes, by 11 %; every block's tokens
// stored one by one (token_stores.h), by 1.7 to 2.6 times.
template <class W>
inline void StoreBySearch(const Block<W>& block, unsigned total, std::uint8_t* out,
                          std::size_t dst) {
  using Mask = typename W::Mask;
  using Vector = typename W::Vector;
  constexpr unsigned kBlock = W::kBytes;
  const Vector lanes = W::Lanes();
  // The sum at byte 8q + 7 is qword q's sum, whose low byte is byte 8q.
  const auto sum_at = [&](char lane) {
    return W::Permute(W::Bytes(static_cast<char>(lane - 7)), block.qword_sums);
  };
  const Vector s15 = sum_at(15), s7 = sum_at(7), s23 = sum_at(23);
  Vector s31, s47, s39, s55;  // the 64-byte block's alone
  if constexpr (kBlock == 64) {
    s31 = sum_at(31), s47 = sum_at(47), s39 = sum_at(39), s55 = sum_at(55);
  }
  const Vector sums_on_3 = W::Permute(W::Add(lanes, W::Bytes(3)), block.sums);
  const Vector sums_on_1 = W::Permute(W::Add(lanes, W::Bytes(1)), block.sums);
  const Vector all_pixels = W::Bytes(static_cast<char>(total));
  const auto make = [&](unsigned first) {
    const Vector j = W::Add(lanes, W::Bytes(static_cast<char>(first)));
    Vector token;
    if constexpr (kBlock == 64) {
      const Mask by_32 = W::NotAbove(s31, j);
      const Mask by_16 = W::NotAbove(W::Blend(by_32, s15, s47), j);
      const Vector s8 = W::Blend(by_32, W::Blend(by_16, s7, s23), W::Blend(by_16, s39, s55));
      const Mask by_8 = W::NotAbove(s8, j);
      token = W::KeepWhere(by_32, W::Bytes(32));
      token = W::AddWhere(token, by_16, W::Bytes(16));
      token = W::AddWhere(token, by_8, W::Bytes(8));
    } else {
      const Mask by_16 = W::NotAbove(s15, j);
      const Mask by_8 = W::NotAbove(W::Blend(by_16, s7, s23), j);
      token = W::KeepWhere(by_16, W::Bytes(16));
      token = W::AddWhere(token, by_8, W::Bytes(8));
    }
    const Mask by_4 = W::NotAbove(W::Permute(token, sums_on_3), j);
    token = W::AddWhere(token, by_4, W::Bytes(4));
    const Mask by_2 = W::NotAbove(W::Permute(token, sums_on_1), j);
    token = W::AddWhere(token, by_2, W::Bytes(2));
    const Mask by_1 = W::NotAbove(W::Permute(token, block.sums), j);
    token = W::AddWhere(token, by_1, W::Bytes(1));
    // A masked store writes no byte outside its mask: the pixels below total.
    W::Store(out + dst + first, W::Below(j, all_pixels), W::Permute(token, block.bytes));
  };
  // Straight code with a branch for each further window measured faster
  // than a loop over them.
  make(0);
  if (total > kBlock) make(kBlock);
  if (total > 2 * kBlock) make(2 * kBlock);
  if (total > 3 * kBlock) make(3 * kBlock);
}

// The token stores' vector: one ZMM store at either width.
struct TokenVectors {
  using Vector = __m512i;
  static constexpr std::size_t kBytes = 64;
  static constexpr std::size_t kTokenStore = kBytes;
  static Vector Splat(std::uint8_t v) { return _mm512_set1_epi8(static_cast<char>(v)); }
  static void Store(std::uint8_t* p, Vector v) { _mm512_storeu_si512(p, v); }
};

// The block steps for one row, while the file has a block and its
// successor byte left; the rows loop finishes what they leave.
template <class W>
inline Cursor DecodeRowBlocks(Cursor at, const std::uint8_t* end, std::uint8_t* out,
                              std::size_t limit, bool& ended) {
  constexpr unsigned kBlock = W::kBytes;
  const std::uint8_t* p = at.p;
  std::size_t dst = at.dst;
  Block<W> block;
  bool zero_is_count = false;
  while (end - p > static_cast<std::ptrdiff_t>(kBlock)) {
    ReadBlock<W>(p, zero_is_count, block);
    const unsigned total = block.total;
    if (block.literals_only && limit - dst >= total) {
      W::Store(out + dst, block.values, block.bytes);
      dst += total;
    } else if (total <= kMostSummed<W> && limit - dst >= total) {
      StoreBySearch<W>(block, total, out, dst);
      dst += total;
    } else {
      alignas(64) std::uint8_t pixels[W::kBytes];
      W::StoreAligned(pixels, block.pixels);
      unsigned first_left;
      if (!detail::StoreTokens<TokenVectors, true>(p, pixels, block.values, out, dst, limit,
                                                   first_left))
        return {p + first_left, dst};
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

template <class W>
DecodeResult DecodeInBlocks(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                            std::span<std::uint8_t> block, RowHook hook, void* context) {
  return detail::DecodeRows<kSlack>(bytes, dims, block, hook, context, DecodeRowBlocks<W>);
}

}  // namespace

DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context) {
  return DecodeInBlocks<Zmm>(bytes, dims, block, hook, context);
}

DecodeResult DecodeGrpRows32(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                             std::span<std::uint8_t> block, RowHook hook, void* context) {
  return DecodeInBlocks<Ymm>(bytes, dims, block, hook, context);
}

RowsDone DecodeRows(std::span<const std::uint8_t> bytes, const RowRequest& request) {
  return detail::DecodeRequest<kSlack>(bytes, request, DecodeRowBlocks<Zmm>);
}

RowsDone DecodeRows32(std::span<const std::uint8_t> bytes, const RowRequest& request) {
  return detail::DecodeRequest<kSlack>(bytes, request, DecodeRowBlocks<Ymm>);
}

}  // namespace grp::avx512

#endif
