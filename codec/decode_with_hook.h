// The byte-at-a-time decoder with a row hook the compiler sees, for callers
// whose rows are so short (tall, narrow pictures: every row the plain form
// takes, TakesPlainDecode) that calling a hook through a pointer costs as
// much as decoding the row.
#pragma once

#include "decode_row.h"
#include "grp_codec.h"

namespace grp::plain {

// plain::DecodeGrpRows, with `hook(y, height)`, called before each row,
// answering false to stop before row y.
template <class Hook>
inline DecodeResult DecodeGrpRowsWith(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                                      std::span<std::uint8_t> block, Hook hook) {
  return detail::DecodePlainRows(bytes, dims, block, hook);
}

}  // namespace grp::plain
