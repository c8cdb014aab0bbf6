// The AVX-512 form of thumbnails' colour pass (ColourRows in grp_forms.h):
// the same pixels as plain::ColourSampledRows, 64 at a time, for processors
// with AVX-512 F, BW, VL and VBMI. The table of forms (grp_forms.cpp) runs
// it in 64-bit builds where cpuid and the operating system say so.
//
// The thumbnail's columns are taken in groups of 64. A group whose columns
// lie within 256 bytes of its first one (every group of a thumbnail up to
// four times narrower than its picture) picks its 64 indices from those
// 256 bytes of each row with two two-table byte permutes and a blend, its
// offsets worked out once for all the rows. The colour table is held as
// three planes of 256 bytes (blue, green, red), four vectors each, and
// each plane's bytes for the 64 indices are two permutes and a blend on
// the index's top bit. Byte and word interleaves then make the pixels;
// they work within each 16-byte lane, so the indices are put in the order
// that brings the pixels out in order. Other groups take the plain steps.
// Loads and stores are masked to the row's bytes and the group's pixels.
#include <cstddef>
#include <cstdint>

#include "cpu_features.h"
#include "grp_forms.h"

#if ZEDEV_HAVE_AVX512_FORMS
#include "avx512_intrinsics.h"

namespace grp::avx512 {

namespace {

constexpr std::uint32_t kGroup = 64;
constexpr std::uint32_t kWindow = 256;  // the bytes of a row a group picks from

// The low `n` bits set, for n up to 64.
inline std::uint64_t LowBits(std::size_t n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// One plane of the colour table: byte `channel` of each entry.
struct Plane {
  __m512i v0, v1, v2, v3;
  __m512i Of(__m512i index, __mmask64 high) const {
    return _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(v0, index, v1),
                                  _mm512_permutex2var_epi8(v2, index, v3));
  }
};

}  // namespace

void ColourSampledRows(const ColourRows& job) {
  alignas(64) std::uint8_t planes[3][256];
  for (int i = 0; i < 256; ++i) {
    planes[0][i] = (*job.table)[i].rgbBlue;
    planes[1][i] = (*job.table)[i].rgbGreen;
    planes[2][i] = (*job.table)[i].rgbRed;
  }
  const auto plane = [&](int c) {
    return Plane{_mm512_load_si512(planes[c]), _mm512_load_si512(planes[c] + 64),
                 _mm512_load_si512(planes[c] + 128), _mm512_load_si512(planes[c] + 192)};
  };
  const Plane blue = plane(0), green = plane(1), red = plane(2);
  // Index byte 16L + 4k + i goes to pixel 16k + 4L + i: after the
  // interleaves, vector k holds pixels 16k to 16k + 15 in order.
  alignas(64) std::uint8_t order_bytes[kGroup];
  for (int lane = 0; lane < 4; ++lane)
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 4; ++i) order_bytes[16 * lane + 4 * k + i] = static_cast<std::uint8_t>(16 * k + 4 * lane + i);
  const __m512i order = _mm512_load_si512(order_bytes);
  const __m512i opaque = _mm512_set1_epi8(-1);

  for (std::uint32_t first = 0; first < job.count; first += kGroup) {
    const std::uint32_t n = job.count - first < kGroup ? job.count - first : kGroup;
    const std::uint32_t* const columns = job.columns + first;
    const std::uint32_t base = columns[0];
    alignas(64) std::uint8_t offsets[kGroup] = {};
    bool near = true;
    for (std::uint32_t x = 0; x < n; ++x) {
      const std::uint32_t offset = columns[x] - base;  // wraps for a column below the first
      near &= offset < kWindow;
      offsets[x] = static_cast<std::uint8_t>(offset);
    }
    std::uint8_t* to = job.bgra + std::ptrdiff_t{4} * first;
    if (!near) {
      ColourRows part = job;
      part.columns = columns;
      part.count = n;
      part.bgra = to;
      plain::ColourSampledRows(part);
      continue;
    }
    const __m512i offset = _mm512_load_si512(offsets);
    const __mmask64 upper = _mm512_movepi8_mask(offset);  // offsets of 128 and more
    // The window's bytes inside the row, and the pixels of each store.
    const std::size_t inside = job.row_bytes - base;
    const auto load_mask = [&](std::size_t at) -> __mmask64 {
      return at >= inside ? 0 : LowBits(inside - at);
    };
    const __mmask64 m0 = load_mask(0), m1 = load_mask(64), m2 = load_mask(128), m3 = load_mask(192);
    const auto store_mask = [&](std::uint32_t at) -> __mmask16 {
      return at >= n ? 0 : static_cast<__mmask16>(LowBits(n - at));
    };
    const __mmask16 s0 = store_mask(0), s1 = store_mask(16), s2 = store_mask(32), s3 = store_mask(48);
    for (std::uint32_t i = 0; i < job.row_count; ++i, to += job.pitch) {
      const std::uint8_t* const window = job.rows + i * job.row_bytes + base;
      const __m512i w0 = _mm512_maskz_loadu_epi8(m0, window);
      const __m512i w1 = _mm512_maskz_loadu_epi8(m1, window + 64);
      const __m512i w2 = _mm512_maskz_loadu_epi8(m2, window + 128);
      const __m512i w3 = _mm512_maskz_loadu_epi8(m3, window + 192);
      const __m512i picked = _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(w0, offset, w1),
                                                    _mm512_permutex2var_epi8(w2, offset, w3));
      const __m512i index = _mm512_permutexvar_epi8(order, picked);
      const __mmask64 high = _mm512_movepi8_mask(index);
      const __m512i b = blue.Of(index, high), g = green.Of(index, high), r = red.Of(index, high);
      const __m512i bg_low = _mm512_unpacklo_epi8(b, g), bg_high = _mm512_unpackhi_epi8(b, g);
      const __m512i ra_low = _mm512_unpacklo_epi8(r, opaque), ra_high = _mm512_unpackhi_epi8(r, opaque);
      _mm512_mask_storeu_epi32(to, s0, _mm512_unpacklo_epi16(bg_low, ra_low));
      _mm512_mask_storeu_epi32(to + 64, s1, _mm512_unpackhi_epi16(bg_low, ra_low));
      _mm512_mask_storeu_epi32(to + 128, s2, _mm512_unpacklo_epi16(bg_high, ra_high));
      _mm512_mask_storeu_epi32(to + 192, s3, _mm512_unpackhi_epi16(bg_high, ra_high));
    }
  }
}

}  // namespace grp::avx512

#endif
