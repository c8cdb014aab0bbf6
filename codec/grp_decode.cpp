// The GRP row decoder: tokens to bottom-up 8-bit rows, the byte-at-a-time
// reference form.
#include "decode_row.h"
#include "grp_codec.h"

namespace grp {
namespace plain {

DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context) {
  return detail::DecodePlainRows(bytes, dims, block, detail::PointerHook{hook, context});
}

// Aligned to 64 bytes: where its byte loops fall within a cache line
// would otherwise move with the order the program is linked in, and its
// time with it (a 1 x 1000000 thumbnail, which this form decodes, took
// 0.9 ms or 1.35 ms as other code came and went).
[[gnu::aligned(64)]]
RowsDone DecodeRows(std::span<const std::uint8_t> bytes, const RowRequest& request) {
  return detail::DecodePlainRequest(bytes, request,
                                    detail::PointerHook{request.hook, request.context});
}

}  // namespace plain

// The wide forms, the same function with wide loads and stores, are in
// grp_decode_sse2.cpp and grp_decode_avx512.cpp; the public DecodeGrpRows
// is in grp_forms.cpp.

}  // namespace grp
