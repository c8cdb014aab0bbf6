// Bitmasks over a block of file bytes, bit i for byte i, as the scanner and
// the wide decoders use them: the lowest bit set, how many are set, and
// which bytes are count bytes, for many bytes at once.
//
// Every byte below 0x80 and every 0xFF begins a token. In a stretch of bytes
// 0x80..0xFE the count bytes are every second byte: from the stretch's
// first byte when a value byte below 0x80 stands before it, else (after a
// 0xFF, at the start of the file, or after a count byte) from its second.
// Adding each stretch's first bit, for the stretches whose count bytes lie
// at even positions, carries through those stretches and clears them; the
// other stretches have theirs at odd positions.
#pragma once

#include <cstdint>

namespace grp::detail {

// Internal linkage: each wide form's file is compiled for its own processor
// features, and a copy of these made there must never be the one another
// file calls.
namespace {

// The lowest bit set in `m`, which is not 0. The 32-bit build has no 64-bit
// bit scan (the builtin becomes a libgcc call): two 32-bit scans there.
inline unsigned LowestBit(std::uint32_t m) { return static_cast<unsigned>(__builtin_ctz(m)); }
inline unsigned LowestBit(std::uint64_t m) {
#if defined(__x86_64__) || defined(__wasm__)
  return static_cast<unsigned>(__builtin_ctzll(m));
#else
  const auto low = static_cast<std::uint32_t>(m);
  return low != 0 ? LowestBit(low) : 32 + LowestBit(static_cast<std::uint32_t>(m >> 32));
#endif
}

// The bits set in `m`, in two 32-bit counts on 32-bit builds.
inline unsigned BitCount(std::uint64_t m) {
#if defined(__x86_64__) || defined(__wasm__)
  return static_cast<unsigned>(__builtin_popcountll(m));
#else
  return static_cast<unsigned>(__builtin_popcount(static_cast<std::uint32_t>(m)) +
                               __builtin_popcount(static_cast<std::uint32_t>(m >> 32)));
#endif
}

template <class Mask>
struct CountBytes {
  Mask counts;          // the count bytes
  Mask even_stretches;  // the stretches whose count bytes lie at even positions
};

// `high` marks the bytes 0x80..0xFE; `before_low` and `before_high` mark
// the bytes whose predecessor is below 0x80, or is 0x80..0xFE; `continued`
// is bit 0 when byte 0 carries on a stretch from before whose count bytes
// lie at even positions here.
template <class Mask>
constexpr CountBytes<Mask> FindCountBytes(Mask high, Mask before_low, Mask before_high,
                                          Mask continued) {
  constexpr Mask kEven = static_cast<Mask>(0x5555555555555555ull);
  const Mask starts = high & ~before_high;
  const Mask even_phase =
      (starts & ((kEven & before_low) | (~kEven & ~before_low))) | continued;
  const Mask even_stretches = high & ~(high + even_phase);
  return {static_cast<Mask>((even_stretches & kEven) | (high & ~even_stretches & ~kEven)),
          even_stretches};
}

// The same for a block that begins at a token start: `terminators` marks
// its bytes 0xFF.
template <class Mask>
constexpr Mask CountBytesFromTokenStart(Mask high, Mask terminators) {
  return FindCountBytes<Mask>(high, static_cast<Mask>(~(high | terminators) << 1),
                              static_cast<Mask>(high << 1), 0)
      .counts;
}

}  // namespace
}  // namespace grp::detail
