// The AVX-512 form of the GRP scanner: the same function as
// plain::ScanGrpBytes, for the processors the AVX-512 decoder runs on (see
// cpu_features.h). The table of forms (grp_forms.cpp) runs it in 64-bit builds.
//
// It works as the SSE2 form does (grp_scan_sse2.cpp), 64 bytes at a time,
// with each byte's pixel weight plus 1 (2 for a value byte, c - 0x80 for a
// count byte c): AVX-512 gives the block's byte-class masks in one compare
// each, and sums the weights of any set of its bytes with a masked move and
// one vpsadbw, so each row ending in a block costs one such sum.
#include <cstdint>

#include "block_masks.h"
#include "grp_codec.h"
#include "scan_state.h"

#include "cpu_features.h"

#if ZEDEV_HAVE_AVX512_FORMS
#include "avx512_intrinsics.h"

namespace grp::avx512 {

namespace {

using Mask = std::uint64_t;
using detail::BitCount;
using BlockMasks = detail::BlockMasks<Mask>;
using detail::LowestBit;
using detail::RowChecker;

// The biased weights of the bytes in `bytes`, summed.
inline std::int64_t Sum(__m512i weights, Mask bytes) {
  const __m512i sums = _mm512_sad_epu8(_mm512_maskz_mov_epi8(bytes, weights),
                                       _mm512_setzero_si512());
  return static_cast<std::int64_t>(_mm512_reduce_add_epi64(sums));
}

// The bytes below bit `n` (0 to 64).
inline Mask Below(unsigned n) { return n >= 64 ? ~Mask{0} : (Mask{1} << n) - 1; }

// One block of the file's bytes, `valid` marking those that belong to it;
// false when the file is refused. Always inlined, so that the state carried
// from block to block stays in registers.
[[gnu::always_inline]] inline bool ScanBlock(__m512i x, Mask valid,
                                             detail::RoleTracker<Mask>& roles, RowChecker& rows,
                                             std::int64_t& row_pixels) {
  const Mask ff = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(-1));
  const Mask high = _mm512_movepi8_mask(x);
  const BlockMasks m = roles.Classify(ff, high, valid);
  // The terminators themselves are never summed.
  const __m512i weights = _mm512_mask_blend_epi8(m.counts, _mm512_set1_epi8(2),
                                                 _mm512_and_si512(x, _mm512_set1_epi8(0x7F)));
  // Each row ending here closes with the bytes from the last row end on.
  Mask from = valid;
  for (Mask t = m.terminators; t != 0; t &= t - 1) {
    const unsigned at = LowestBit(t);
    const Mask bytes = from & Below(at);
    if (!rows.EndRow(row_pixels + Sum(weights, bytes) - BitCount(bytes))) return false;
    row_pixels = 0;
    from = valid & ~Below(at + 1);
  }
  row_pixels += Sum(weights, from) - BitCount(from);
  return true;
}

}  // namespace

std::optional<GrpDimensions> ScanGrpBytes(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  detail::RoleTracker<Mask> roles;
  RowChecker rows;
  std::int64_t row_pixels = 0;
  for (; left >= 64; p += 64, left -= 64) {
    if (!ScanBlock(_mm512_loadu_si512(p), ~Mask{0}, roles, rows, row_pixels)) return std::nullopt;
  }
  if (left != 0) {
    // A masked load reads no byte outside its mask, so nothing past the
    // file's end.
    const Mask valid = Below(static_cast<unsigned>(left));
    if (!ScanBlock(_mm512_maskz_loadu_epi8(valid, p), valid, roles, rows, row_pixels))
      return std::nullopt;
  }
  return rows.Result();
}

}  // namespace grp::avx512

#endif
