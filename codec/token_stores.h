// The wide forms' steps for blocks whose tokens are stored one by one (long
// runs, few tokens), written once over a form's vector traits:
//   V::Vector                        the vector the stores write
//   V::kBytes                        its bytes
//   V::kTokenStore                   what one token stores at the least, a
//                                    multiple of kBytes
//   V::Splat(std::uint8_t v)         a vector of v in every byte
//   V::Store(std::uint8_t* p, v)     an unaligned store of the whole vector
//   V::Load(const std::uint8_t* p)   an unaligned load of a whole vector
//                                    (StoreRunsAndStretches alone)
//   V::Select(bool a, x, y)          x where a, else y (the same)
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

// What one run or stretch of literals stores in StoreRunsAndStretches: the
// longest run's pixels, 126, rounded up to whole vectors.
constexpr std::size_t kRunStore = 128;

// Stores the tokens whose value bytes `values` marks, in order, as runs and
// stretches of literals: `runs` marks the value bytes of runs, the others
// are literals, and literals standing one after another in the file are
// their pixels as they stand, so a stretch of them is copied whole from
// the file. Each run and each stretch stores kRunStore bytes, with no branch
// on its kind or its pixels (only a stretch longer than a vector takes more
// stores), and moves `dst` on by its pixels; the next one overwrites what
// lay past them. On mixed art a 32-byte block holds about 25 tokens but 9
// runs and stretches. The caller has made sure that every store fits and
// that the file holds kBytes bytes past the block's last byte, which the
// loads may read.
// It pays with 32-byte vectors, a stretch in one store and a run in four.
// In the SSE2 form (16-byte vectors, eight stores a run) it measured no
// faster on mixed art and took dense art from 1.3 to 0.5 GB/s of file, so
// that form stores each token.
// The first value byte of each run and of each stretch of literals, of the
// tokens whose value bytes `values` marks, `runs` those of runs.
template <class Mask>
inline Mask RunsAndStretches(Mask values, Mask runs) {
  const Mask literals = values & ~runs;
  return (values & runs) | (literals & static_cast<Mask>(~(literals << 1)));
}

// `items` is RunsAndStretches(values, runs).
template <class V, class Mask>
inline void StoreRunsAndStretches(const std::uint8_t* p, const std::uint8_t* pixels, Mask values,
                                  Mask runs, Mask items, std::uint8_t* out, std::size_t& dst) {
  static_assert(kRunStore % V::kBytes == 0);
  const Mask literals = values & ~runs;
  // One pointer for the stores, not the memory and a place in it: the
  // 32-bit build's seven registers held the loop's masks only on the stack.
  std::uint8_t* to = out + dst;
  while (items != 0) {
    const unsigned i = LowestBit(items);
    const Mask from_i = literals >> i;
    const bool literal = (from_i & 1) != 0;
    const std::size_t stretch = LowestBit(static_cast<Mask>(~from_i));
    // Chosen by masks: as a branch, which the processor cannot foresee
    // between runs and stretches, mixed art decoded a fifth slower.
    const std::size_t is_stretch = 0 - static_cast<std::size_t>(from_i & 1);
    const std::size_t n = (stretch & is_stretch) | (pixels[i] & ~is_stretch);
    const auto bytes = V::Load(p + i);
    const auto run = V::Splat(p[i]);
    V::Store(to, V::Select(literal, bytes, run));
#pragma GCC unroll 8
    for (std::size_t k = V::kBytes; k < kRunStore; k += V::kBytes) V::Store(to + k, run);
    if (literal && stretch > V::kBytes) [[unlikely]] {
      for (std::size_t k = V::kBytes; k < stretch; k += V::kBytes)
        V::Store(to + k, V::Load(p + i + k));
    }
    to += n;
    items &= items - 1;
  }
  dst = static_cast<std::size_t>(to - out);
}

}  // namespace
}  // namespace grp::detail
