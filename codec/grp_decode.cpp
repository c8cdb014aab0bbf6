// The GRP row decoder: tokens to bottom-up 8-bit rows, the byte-at-a-time
// reference form.
#include "decode_row.h"
#include "grp_codec.h"

namespace grp {
namespace plain {

using detail::Cursor;
using detail::DecodeRowPlainly;

DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context) {
  if (dims.height <= 0) return DecodeResult::Completed;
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

    // The write position only moves forward, so a store can leave the block
    // only past its end; `dst` is clamped there once it gets that far.
    const std::uint64_t row_start = static_cast<std::uint64_t>(dims.height - 1 - y) * stride;
    std::size_t dst = row_start < out_size ? static_cast<std::size_t>(row_start) : out_size;

    const Cursor at = DecodeRowPlainly({p, dst}, end, out, out_size);
    p = at.p;
  }
  return DecodeResult::Completed;
}

}  // namespace plain

// The public DecodeGrpRows, the same function with wide loads and stores, is
// in grp_decode_fast.cpp.

}  // namespace grp
