// The wide forms' step for blocks whose tokens are stored one by one (long
// runs, few tokens), written once over a form's vector traits:
//   V::Vector                      the vector the stores write
//   V::kBytes                      its bytes
//   V::kTokenStore                 what one token stores at the least, a
//                                  multiple of kBytes
//   V::Splat(std::uint8_t v)       a vector of v in every byte
//   V::Store(std::uint8_t* p, v)   an unaligned store of the whole vector
// Each token stores kTokenStore bytes of its value and moves the store
// position on by its pixel count, so the next token overwrites what lay
// past it; only runs longer than kTokenStore take more stores.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_masks.h"

namespace grp::detail {

// Internal linkage, as in block_masks.h: each form's copy is compiled for
// that form's instructions.
namespace {

// Stores the tokens whose value bytes `values` marks, in order: token i's
// value is p[i] and its pixels pixels[i]. With kNearLimit each first checks
// that its stores stay below `limit`, and a token that does not fit ends
// the step: false, with `at` set to its value byte. Without, the caller
// has made sure that every store fits. `dst` moves on by the pixels stored.
template <class V, bool kNearLimit, class Mask>
inline bool StoreTokens(const std::uint8_t* p, const std::uint8_t* pixels, Mask values,
                        std::uint8_t* out, std::size_t& dst, std::size_t limit, unsigned& at) {
  static_assert(V::kTokenStore % V::kBytes == 0);
  std::size_t d = dst;
  while (values != 0) {
    const std::size_t i = LowestBit(values);
    const std::size_t n = pixels[i];
    if (kNearLimit && limit - d < n + V::kTokenStore) {
      dst = d;
      at = static_cast<unsigned>(i);
      return false;
    }
    const auto run = V::Splat(p[i]);
#pragma GCC unroll 8
    for (std::size_t k = 0; k < V::kTokenStore; k += V::kBytes) V::Store(out + d + k, run);
    if (n > V::kTokenStore) [[unlikely]] {
      for (std::size_t k = V::kTokenStore; k < n; k += V::kBytes) V::Store(out + d + k, run);
    }
    d += n;
    values &= values - 1;
  }
  dst = d;
  return true;
}

}  // namespace
}  // namespace grp::detail
