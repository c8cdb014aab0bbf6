// The byte-at-a-time steps of one row, shared by the reference decoder and
// by the fast decoder wherever it cannot use wide stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "grp_codec.h"

namespace grp::detail {

// Internal linkage: the SSE2 file includes this header too, and a copy of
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

}  // namespace
}  // namespace grp::detail
