// The SSE2 form of the GRP row decoder: the same function as
// plain::DecodeGrpRows, with 16-byte loads and stores. Only x86 builds have
// it, and the public DecodeGrpRows (cpu_features.cpp) runs it only on
// processors with SSE2.
//
// Inside a row the tokens alternate between stretches of literals, which
// are a straight copy of the file's bytes, and runs. One look at a 16-byte
// window of the file shows where every stretch in it ends (at a 0xFF, or at
// a value byte followed by a count byte); each stretch is copied by one
// 16-byte store and each run stored 16 bytes at a time, without going back
// to the file's bytes to find the next token. Stores may reach up to 128
// bytes past the last pixel, but only ever inside the row's own memory row
// and the block; when the row ends, those bytes are set back to the 0 they
// held (the block arrives zero-filled, and no earlier row writes into a
// later row's memory: rows go to lower addresses and spill only upwards).
// Near the end of the memory row, near the end of the file, and for any
// pixels a row yields past its memory row, the byte-at-a-time steps take
// over, so every byte outside that slack is written exactly as the plain
// form writes it.
#include <cstdint>
#include <cstring>

#include "decode_row.h"
#include "grp_codec.h"

#include "cpu_features.h"

#if ZEDEV_HAVE_SSE2_FORMS
#if !defined(__SSE2__)
#error "this file holds the SSE2 forms: compile it with -msse2"
#endif
#include <emmintrin.h>

namespace grp::sse2 {

namespace {

constexpr std::size_t kVector = 16;
// How far past the last pixel stored the wide stores may reach: a run's
// eight stores from its first pixel.
constexpr std::size_t kSlack = 8 * kVector;

using detail::Cursor;
using detail::DecodeRowPlainly;

// The wide steps for one row while there is room for a 16-byte store below
// `limit` and a 17-byte look ahead in the file. Sets `ended` when the row's
// terminator was consumed; otherwise the byte-at-a-time steps go on from
// the cursor returned.
inline Cursor DecodeRowWide(Cursor at, const std::uint8_t* end, std::uint8_t* out,
                            std::size_t limit, bool& ended) {
  const std::uint8_t* p = at.p;
  std::size_t dst = at.dst;
  ended = false;
  const __m128i all_ones = _mm_set1_epi8(-1);
  while (end - p > static_cast<std::ptrdiff_t>(kVector) && limit - dst >= kVector) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned ff = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, all_ones)));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x)) & ~ff;
    // The stretch of literals ends at a terminator or at a byte whose
    // successor is a count byte; byte 15's successor is not looked at, so
    // at most 15 literals are taken at once.
    const unsigned stop = ff | (high >> 1) | 0x8000u;
    const unsigned literals = static_cast<unsigned>(__builtin_ctz(stop));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + dst), x);
    dst += literals;
    p += literals;

    const std::uint8_t v = p[0];
    if (v == kRowTerminator) {
      ended = true;
      return {p + 1, dst};
    }
    const std::uint8_t c = p[1];
    if (c < kRunBase || c == kRowTerminator) continue;  // byte 15 was a literal
    const std::size_t n = c - kRunBase;
    const std::size_t stored = n <= kVector ? kVector : (n + kVector - 1) & ~(kVector - 1);
    if (limit - dst < stored) break;
    const __m128i run =
        _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(v * 0x01010101u)), 0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + dst), run);
    for (std::size_t i = kVector; i < n; i += kVector)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + dst + i), run);
    dst += n;
    p += 2;
  }
  return {p, dst};
}

// Stores a run of `n` pixels of `v` at `dst`, with wide stores that may
// reach past the run but not past `limit`, or exactly when only the run
// itself fits. False, with nothing stored, when it does not fit below
// `limit`.
inline bool StoreRun(std::uint8_t* out, std::size_t dst, std::size_t limit, std::uint8_t v,
                     std::size_t n) {
  const __m128i run = _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(v * 0x01010101u)), 0);
  const std::size_t room = limit - dst;
  if (room >= 8 * kVector) {
    // Every run is at most 126 pixels: eight stores, the same for all of
    // them, cost less than choosing how many.
#pragma GCC unroll 8
    for (std::size_t i = 0; i < 8; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + dst + i * kVector), run);
    return true;
  }
  if (n > room) return false;
  if (n != 0) std::memset(out + dst, v, n);
  return true;
}

// Windows dense with one-pixel tokens (literals, and runs of one with count
// byte 0x81), as noisy pictures are, hold too many tokens for one step
// each: there the pixels are the window's bytes without its count bytes,
// moved down one byte at a time without a branch. `high` marks the bytes
// 0x80..0xFE of window `x` at `p`, which holds no 0xFF. Returns how many
// bytes were taken: 0 when the window is not of that kind (no count byte,
// or one other than 0x81), else the whole window, or all but byte 15 when
// that byte is a value byte whose token may reach into the next window.
inline unsigned TakeSinglePixelTokens(__m128i x, unsigned high, const std::uint8_t* p,
                                      std::uint8_t* out, std::size_t& dst) {
  // The count bytes, as the scanner finds them, with byte 0 a token start.
  constexpr unsigned kEven = 0x5555u;
  constexpr unsigned kOdd = 0xAAAAu;
  const unsigned before_low = (~high & 0xFFFFu) << 1;  // no 0xFF here
  const unsigned starts = high & ~(high << 1);
  const unsigned even_phase = starts & ((kEven & before_low) | (kOdd & ~before_low));
  const unsigned even_stretches = high & ~(high + even_phase);
  const unsigned counts = (even_stretches & kEven) | (high & ~even_stretches & kOdd);
  if (counts == 0) return 0;
  const unsigned ones =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(-0x7F))));
  const unsigned taken = (counts >> 15) ? 16 : 15;
  const unsigned window = (1u << taken) - 1;
  if ((counts & ~ones & window) != 0) return 0;
  const unsigned values = window & ~counts;
  std::size_t d = dst;
#pragma GCC unroll 16
  for (unsigned i = 0; i < 16; ++i) {
    if (i == taken) break;
    out[d] = p[i];
    d += (values >> i) & 1;
  }
  dst = d;
  return taken;
}

// The same steps with all tokens of a 16-byte window taken from one look at
// it, while the file has 32 bytes left (a literal stretch is copied by a
// load at its own start, up to 15 bytes into the window). The next window
// then starts at the first byte not consumed.
inline Cursor DecodeRowWindows(Cursor at, const std::uint8_t* end, std::uint8_t* out,
                               std::size_t limit, bool& ended) {
  const std::uint8_t* p = at.p;
  std::size_t dst = at.dst;
  ended = false;
  const __m128i all_ones = _mm_set1_epi8(-1);
  while (end - p >= static_cast<std::ptrdiff_t>(2 * kVector)) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned ff = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, all_ones)));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x)) & ~ff;
    if ((ff | (high == 0)) == 0 && limit - dst >= kVector) {
      const unsigned taken = TakeSinglePixelTokens(x, high, p, out, dst);
      if (taken != 0) {
        p += taken;
        continue;
      }
    }
    // Every literal is a token start, so the stops of the whole window hold
    // for each stretch in it: a stretch from `pos` ends at the first stop
    // at or after `pos`. Byte 15 always stops, its successor unseen.
    const unsigned stop = ff | (high >> 1) | 0x8000u;
    unsigned pos = 0;
    for (;;) {
      const unsigned j = static_cast<unsigned>(__builtin_ctz(stop & (~0u << pos)));
      if (limit - dst < kVector) return {p + pos, dst};
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + dst),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos)));
      dst += j - pos;
      if (j == kVector - 1) {  // byte 15 is decided in the next window
        p += j;
        break;
      }
      if ((ff >> j) & 1) {
        ended = true;
        return {p + j + 1, dst};
      }
      const std::size_t n = p[j + 1] - kRunBase;
      if (!StoreRun(out, dst, limit, p[j], n)) return {p + j, dst};
      dst += n;
      pos = j + 2;
      if (pos == kVector) {
        p += pos;
        break;
      }
    }
    if (limit - dst < kVector) break;
  }
  return {p, dst};
}

}  // namespace

DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context) {
  if (dims.height <= 0) return DecodeResult::Completed;
  // Rows this narrow (tall pictures) never reach the wide steps: the
  // byte-at-a-time form does the same work without their per-row checks.
  if (dims.width < static_cast<std::int32_t>(2 * kVector))
    return plain::DecodeGrpRows(bytes, dims, block, hook, context);
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  const std::uint64_t stride = dims.width > 0 && dims.width <= kMaxWidth
                                   ? static_cast<std::uint64_t>(RowStride(dims.width))
                                   : 0;
  std::uint8_t* const out = block.data();
  const std::size_t out_size = block.size();

  for (std::int32_t y = 0; y < dims.height; ++y) {
    if (hook && !hook(context, y, dims.height)) return DecodeResult::Stopped;
    if (p == end) continue;  // the bytes ran out: this row and the rest stay 0

    const std::uint64_t row_start = static_cast<std::uint64_t>(dims.height - 1 - y) * stride;
    if (row_start >= out_size) {
      // Every store of this row would be dropped: only find its end. 0xFF is
      // always a terminator, never part of a token.
      const void* terminator = std::memchr(p, kRowTerminator, static_cast<std::size_t>(end - p));
      p = terminator ? static_cast<const std::uint8_t*>(terminator) + 1 : end;
      continue;
    }
    Cursor at{p, static_cast<std::size_t>(row_start)};
    const std::uint64_t row_end = row_start + stride;
    const std::size_t limit = row_end < out_size ? static_cast<std::size_t>(row_end) : out_size;

    if (limit - at.dst >= kVector) {
      bool ended;
      at = DecodeRowWindows(at, end, out, limit, ended);
      if (!ended && limit - at.dst >= kVector) at = DecodeRowWide(at, end, out, limit, ended);
      // The wide stores reached at most kSlack bytes past where they left off.
      const std::size_t slack_end = limit - at.dst < kSlack ? limit : at.dst + kSlack;
      if (!ended) at = DecodeRowPlainly(at, end, out, out_size);
      if (at.dst < slack_end) std::memset(out + at.dst, 0, slack_end - at.dst);
    } else {
      at = DecodeRowPlainly(at, end, out, out_size);
    }
    p = at.p;
  }
  return DecodeResult::Completed;
}

}  // namespace grp::sse2

#endif
