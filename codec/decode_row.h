// The byte-at-a-time steps of one row, shared by the reference decoder and
// by the wide decoders wherever they cannot use wide stores, and the rows
// loop that all of them share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "grp_codec.h"

namespace grp::detail {

// Internal linkage: the wide forms' files include this header too, and a copy of
// these steps compiled there must never be the one the plain code calls.
namespace {

// Where the decoder stands: the next file byte and the next store.
// Handed around by value so that both stay in registers.
struct Cursor {
  const std::uint8_t* p;
  std::size_t dst;
};

// Advances one row the byte-at-a-time way, up to and including its
// terminator; the store position moves with the stored pixels, clamped at
// `out_size`.
inline Cursor DecodeRowPlainly(Cursor at, const std::uint8_t* end, std::uint8_t* out,
                               std::size_t out_size) {
  const std::uint8_t* p = at.p;
  std::size_t dst = at.dst;
  while (p != end) {
    const std::uint8_t v = *p;
    if (v == kRowTerminator) {
      ++p;
      break;
    }
    if (end - p >= 2 && IsRunCount(p[1])) {
      const std::size_t n = p[1] - kRunBase;
      const std::size_t room = out_size - dst;
      const std::size_t k = n < room ? n : room;
      if (k != 0) std::memset(out + dst, v, k);
      dst += k;
      p += 2;
    } else {
      if (dst != out_size) out[dst++] = v;
      ++p;
    }
  }
  return {p, dst};
}

// Stores 0 into one byte of each page that `n` bytes from `p`, all 0,
// span: their pages are faulted in here, and nothing changes.
inline void FaultInZeroPages(std::uint8_t* p, std::size_t n) {
  constexpr std::size_t kPage = 4096;  // the smallest page of any machine we run on
  for (std::size_t i = 0; i < n; i += kPage) static_cast<volatile std::uint8_t*>(p)[i] = 0;
  if (n != 0) static_cast<volatile std::uint8_t*>(p)[n - 1] = 0;
}

// The rows of a picture, for the plain form and the wide ones. Before each
// row, `hook(y, height)` answers whether to go on. For each row,
// `wide_steps(at, end, out, limit, ended)` decodes from the cursor as far as
// it can with stores below `limit` (the end of the row's memory row, or of
// the block), and returns the cursor it stopped at, with `ended` set when it
// consumed the row's terminator; its stores may reach up to kSlack bytes
// past the last pixel, inside the memory row. With kSlack 0 (the plain form)
// there are no wide steps. The byte-at-a-time steps finish the row, and then
// the bytes of that slack get back the 0 they held:
// the block arrives zero-filled, and no earlier row writes into a later
// row's memory (rows go to lower addresses and spill only upwards), so every
// byte outside the slack is written exactly as the plain form writes it.
template <std::size_t kSlack, class Hook, class WideSteps>
inline DecodeResult DecodeRowsWith(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                                   std::span<std::uint8_t> block, Hook hook,
                                   WideSteps wide_steps) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  const std::uint64_t stride = dims.width > 0 && dims.width <= kMaxWidth
                                   ? static_cast<std::uint64_t>(RowStride(dims.width))
                                   : 0;
  std::uint8_t* const out = block.data();
  const std::size_t out_size = block.size();

  for (std::int32_t y = 0; y < dims.height; ++y) {
    if (!hook(y, dims.height)) return DecodeResult::Stopped;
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

    if constexpr (kSlack == 0) {
      at = DecodeRowPlainly(at, end, out, out_size);
    } else {
      // A block fresh from the system has its pages mapped on first store.
      // Taken inside the wide steps, that fault costs far more than taken
      // here between rows: the next row's memory, still all 0, is faulted
      // in before this row is decoded.
      if (row_start >= stride) FaultInZeroPages(out + (row_start - stride), stride);
      bool ended = false;
      at = wide_steps(at, end, out, limit, ended);
      const std::size_t slack_end = limit - at.dst < kSlack ? limit : at.dst + kSlack;
      if (!ended) at = DecodeRowPlainly(at, end, out, out_size);
      if (at.dst < slack_end) std::memset(out + at.dst, 0, slack_end - at.dst);
    }
    p = at.p;
  }
  return DecodeResult::Completed;
}

// A RowHook and its context as DecodeRowsWith's hook; a null hook never
// stops.
struct PointerHook {
  RowHook hook;
  void* context;
  bool operator()(std::int32_t y, std::int32_t height) const {
    return !hook || hook(context, y, height);
  }
};

template <std::size_t kSlack, class WideSteps>
inline DecodeResult DecodeRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                               std::span<std::uint8_t> block, RowHook hook, void* context,
                               WideSteps wide_steps) {
  return DecodeRowsWith<kSlack>(bytes, dims, block, PointerHook{hook, context}, wide_steps);
}

// The plain form's rows: no wide steps, every row decoded byte by byte.
template <class Hook>
inline DecodeResult DecodePlainRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                                    std::span<std::uint8_t> block, Hook hook) {
  const auto no_wide_steps = [](Cursor at, const std::uint8_t*, std::uint8_t*, std::size_t,
                                bool&) { return at; };
  return DecodeRowsWith<0>(bytes, dims, block, hook, no_wide_steps);
}

}  // namespace
}  // namespace grp::detail
