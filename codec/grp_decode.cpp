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

RowsDone DecodeRows(std::span<const std::uint8_t> bytes, const RowRequest& request) {
  return detail::DecodePlainRequest(bytes, request,
                                    detail::PointerHook{request.hook, request.context});
}

}  // namespace plain

// The wide forms, the same function with wide loads and stores, are in
// grp_decode_sse2.cpp and grp_decode_avx512.cpp; the public DecodeGrpRows
// is in grp_forms.cpp.

}  // namespace grp
