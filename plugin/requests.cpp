// The parts of the decode request that do not depend on the path's
// character type: the bitmap header and the progress hook. The request
// itself is DecodeRequest in requests.h.
#include <cstring>

#include "requests.h"

namespace zedev {
namespace {

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void WriteBitmapInfo(std::uint8_t* info, grp::GrpDimensions dims, std::uint32_t image_size,
                     const grp::PaletteTable& palette) {
  // The block is zero-filled: compression, densities and colour counts stay 0.
  Put32(info + 0, kInfoHeaderBytes);
  Put32(info + 4, static_cast<std::uint32_t>(dims.width));
  Put32(info + 8, static_cast<std::uint32_t>(dims.height));  // positive: bottom-up
  Put16(info + 12, 1);
  Put16(info + 14, 8);
  Put32(info + 20, image_size);
  std::memcpy(info + kInfoHeaderBytes, palette.data(), sizeof palette);
}

}  // namespace zedev
