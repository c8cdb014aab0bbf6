// DecodeRows with a row hook the compiler sees, for callers whose rows are
// so short (tall, narrow pictures: every row the plain form takes,
// TakesPlainDecode) that calling a hook through a pointer costs as much as
// decoding the row.
#pragma once

#include "decode_row.h"
#include "grp_codec.h"
#include "grp_forms.h"

namespace grp {

// DecodeRows, with `hook(y, height)` in place of the request's own hook,
// called before each wanted row and answering false to stop before it. The
// form is the one DecodeRows runs; only the plain form sees the hook
// inline.
template <class Hook>
inline RowsDone DecodeRowsWithHook(std::span<const std::uint8_t> bytes, RowRequest request,
                                   Hook& hook) {
  if (TakesPlainDecode(request.dims)) return detail::DecodePlainRequest(bytes, request, hook);
  request.hook = [](void* context, std::int32_t y, std::int32_t height) {
    return (*static_cast<Hook*>(context))(y, height);
  };
  request.context = &hook;
  return ChosenForm().rows(bytes, request);
}

namespace plain {

// plain::DecodeGrpRows, with `hook(y, height)`, called before each row,
// answering false to stop before row y.
template <class Hook>
inline DecodeResult DecodeGrpRowsWith(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                                      std::span<std::uint8_t> block, Hook hook) {
  return detail::DecodePlainRows(bytes, dims, block, hook);
}

}  // namespace plain
}  // namespace grp
