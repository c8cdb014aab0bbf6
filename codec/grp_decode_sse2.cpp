// The SSE2 form of the GRP row decoder: the same function as
// plain::DecodeGrpRows, with 16-byte loads and stores. Only x86 builds (and
// the WebAssembly build, whose SIMD takes these forms) have it, and the
// table of forms (grp_forms.cpp) runs it on processors with SSE2
// that lack the AVX-512 form's instructions.
//
// The file is taken a block of bytes at a time (64, or 32 where the
// processor's words are 32 bits). One look at a block finds every token in
// it: which bytes are count bytes follows from the bitmasks of its bytes
// (block_masks.h), and every other byte up to the block's first 0xFF is
// the value byte of a token. The pixels each token yields come from its
// successor, for all bytes of the block in one vector step. Then:
//   - a block of literals alone is a straight copy of the file's bytes;
//   - a block whose tokens all yield one pixel (noise: literals, and runs
//     of one for values 0x80 and up) is its value bytes moved together,
//     one byte at a time without a branch;
//   - any other block has its tokens stored one after another with no
//     decision between them: each stores 32 bytes of its value and moves
//     the store position on by its pixel count, so the next token
//     overwrites what lay past it. Only runs longer than 32 pixels take
//     more stores.
// The rows loop (decode_row.h) finishes each row byte by byte and clears
// what the wide stores left past its last pixel.
#include <cstdint>
#include <cstring>

#include "block_masks.h"
#include "decode_row.h"
#include "grp_codec.h"
#include "token_stores.h"

#include "cpu_features.h"

#if ZEDEV_HAVE_SSE2_FORMS
#if !defined(__SSE2__)
#error "this file holds the SSE2 forms: compile it with -msse2"
#endif
#include <emmintrin.h>

namespace grp::sse2 {

namespace {

constexpr std::size_t kVector = 16;

// One bit per byte of a block. 64-bit masks where the processor's words
// hold them; the 32-bit build keeps to 32-bit words, so that no bit scan or
// shift becomes a call into the compiler's runtime.
#if defined(__x86_64__) || defined(__wasm__)
using Mask = std::uint64_t;
#else
using Mask = std::uint32_t;
#endif
constexpr unsigned kBlock = 8 * sizeof(Mask);
constexpr Mask kTopByte = static_cast<Mask>(1) << (kBlock - 1);

// What one token stores at the least: two vectors of its value.
constexpr std::size_t kTokenStore = 2 * kVector;
// How far past the last pixel stored the wide stores may reach: a token's
// two vectors, or a whole block copied for its literals.
constexpr std::size_t kSlack = kBlock > kTokenStore ? kBlock : kTokenStore;

using detail::Cursor;
using detail::LowestBit;

// Sixteen copies of every byte value, one load away from its value byte.
struct Broadcasts {
  alignas(kVector) std::uint8_t of[256][kVector];
};
constexpr Broadcasts MakeBroadcasts() {
  Broadcasts table{};
  for (unsigned v = 0; v < 256; ++v)
    for (std::size_t i = 0; i < kVector; ++i) table.of[v][i] = static_cast<std::uint8_t>(v);
  return table;
}
constexpr Broadcasts kBroadcasts = MakeBroadcasts();

inline Mask BitsOf(__m128i bytes, unsigned at) {
  return static_cast<Mask>(static_cast<unsigned>(_mm_movemask_epi8(bytes))) << at;
}

// One block of kBlock bytes from a token start, with the byte after it.
struct Block {
  Mask terminators;  // bytes 0xFF
  Mask counts;       // count bytes of runs
  Mask single;       // bytes whose `pixels` is 1
  // For each byte, the pixels it yields if it is a value byte: its
  // successor's count for a run, 1 for a literal.
  alignas(kVector) std::uint8_t pixels[kBlock];
  // The sum of `pixels` over every byte of the block: at least what its
  // tokens yield.
  std::size_t most_pixels;
};

inline void ReadBlock(const std::uint8_t* p, Block& block) {
  const __m128i all_ones = _mm_set1_epi8(-1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  const __m128i low_bits = _mm_set1_epi8(0x7F);
  Mask terminators = 0, top_bits = 0, single = 0;
  __m128i sum = zero;
#if defined(__wasm__)
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
#endif
  for (unsigned at = 0; at < kBlock; at += kVector) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    terminators |= BitsOf(_mm_cmpeq_epi8(x, all_ones), at);
    top_bits |= BitsOf(x, at);
    // The successor is a count byte exactly when it is 0x80..0xFE.
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
#if defined(__wasm__)
    // As signed bytes those are exactly the ones below -1: one compare.
    // A compare with 0 the compiler turns into a byte shift by 7, which
    // x86 lacks, and the engine makes of three operations.
    const __m128i is_count = _mm_cmplt_epi8(next, all_ones);
#else
    const __m128i is_count =
        _mm_andnot_si128(_mm_cmpeq_epi8(next, all_ones), _mm_cmplt_epi8(next, zero));
#endif
    const __m128i pixels = _mm_or_si128(_mm_and_si128(is_count, _mm_and_si128(next, low_bits)),
                                        _mm_andnot_si128(is_count, one));
    _mm_store_si128(reinterpret_cast<__m128i*>(block.pixels + at), pixels);
    single |= BitsOf(_mm_cmpeq_epi8(pixels, one), at);
#if defined(__wasm__)
    // WebAssembly has no sum of absolute differences (emscripten makes one
    // of ten operations): the bytes add in pairs into 16-bit sums instead.
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_srli_epi16(pixels, 8),
                                           _mm_and_si128(pixels, low_bytes)));
#else
    sum = _mm_add_epi64(sum, _mm_sad_epu8(pixels, zero));
#endif
  }
#if defined(__wasm__)
  // Into four 32-bit sums, then each half's in its low lane, as below.
  sum = _mm_madd_epi16(sum, _mm_set1_epi16(1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
#endif
  block.terminators = terminators;
  block.counts = detail::CountBytesFromTokenStart<Mask>(top_bits & ~terminators, terminators);
  block.single = single;
  block.most_pixels = static_cast<std::size_t>(_mm_cvtsi128_si32(sum)) +
                      static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}

// The token stores' vector: each token's value from the table.
struct TokenVectors {
  using Vector = __m128i;
  static constexpr std::size_t kBytes = kVector;
  static constexpr std::size_t kTokenStore = sse2::kTokenStore;
  static Vector Splat(std::uint8_t v) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kBroadcasts.of[v]));
  }
  static void Store(std::uint8_t* p, Vector v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
};

// Moves the value bytes `values` marks together to `out + dst`, for tokens
// of one pixel each; writes kBlock bytes from `dst`, the last ones spare.
inline void StoreSinglePixels(const std::uint8_t* p, Mask values, std::uint8_t* out,
                              std::size_t& dst) {
  std::size_t d = dst;
#if defined(__wasm__)
#pragma GCC unroll 64
#else
#pragma GCC unroll 16
#endif
  for (unsigned i = 0; i < kBlock; ++i) {
    out[d] = p[i];
    d += (values >> i) & 1;
  }
  dst = d;
}

// The block steps for one row, while the file has a block and its
// successor byte left; the rows loop finishes what they leave.
inline Cursor DecodeRowBlocks(Cursor at, const std::uint8_t* end, std::uint8_t* out,
                              std::size_t limit, bool& ended) {
  const std::uint8_t* p = at.p;
  std::size_t dst = at.dst;
  Block block;
  while (end - p > static_cast<std::ptrdiff_t>(kBlock)) {
    ReadBlock(p, block);
    // The tokens taken stand before the first 0xFF, and before the last
    // byte, whose successor the block has not classified.
    const unsigned stop = LowestBit(block.terminators | kTopByte);
    const Mask window = (static_cast<Mask>(1) << stop) - 1;
    const Mask values = window & ~block.counts;
    // A value byte just before the last byte takes it as its count byte.
    const unsigned taken = stop + static_cast<unsigned>((block.counts >> stop) & 1);

    if (limit - dst >= kBlock && (values & ~block.single) == 0) {
      if (taken == stop && (block.counts & window) == 0) {
        for (unsigned k = 0; k < kBlock; k += kVector)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + dst + k),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
        dst += stop;
      } else {
        StoreSinglePixels(p, values, out, dst);
      }
    } else if (limit - dst >= block.most_pixels + kTokenStore) {
      unsigned unused;
      detail::StoreTokens<TokenVectors, false>(p, block.pixels, values, out, dst, limit, unused);
    } else {
      unsigned first_left;
      if (!detail::StoreTokens<TokenVectors, true>(p, block.pixels, values, out, dst, limit,
                                                   first_left))
        return {p + first_left, dst};
    }
    if ((block.terminators >> stop) & 1) {
      ended = true;
      return {p + stop + 1, dst};
    }
    p += taken;
  }
  return {p, dst};
}

}  // namespace

DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context) {
  return detail::DecodeRows<kSlack>(bytes, dims, block, hook, context, DecodeRowBlocks);
}

RowsDone DecodeRows(std::span<const std::uint8_t> bytes, const RowRequest& request) {
  return detail::DecodeRequest<kSlack>(bytes, request, DecodeRowBlocks);
}

}  // namespace grp::sse2

#endif
