// The decode request after the palette and the scan: the two local blocks,
// the header, the second read, the decode with progress, the hand-over.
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

// Owns one movable local block: freed, unlocked first if locked, unless
// released to the host.
class LocalBlock {
 public:
  explicit LocalBlock(SIZE_T size) : handle_(LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, size)) {}
  LocalBlock(const LocalBlock&) = delete;
  LocalBlock& operator=(const LocalBlock&) = delete;
  ~LocalBlock() {
    Unlock();
    if (handle_) LocalFree(handle_);
  }
  HLOCAL get() const { return handle_; }
  std::uint8_t* Lock() {
    auto* address = static_cast<std::uint8_t*>(LocalLock(handle_));
    locked_ = address != nullptr;
    return address;
  }
  void Unlock() {
    if (locked_) LocalUnlock(handle_);
    locked_ = false;
  }
  // Hands the (unlocked) block to the host.
  HLOCAL release() {
    Unlock();
    HLOCAL handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  HLOCAL handle_;
  bool locked_ = false;
};

struct Progress {
  ProgressCallback callback;
  LONG_PTR data;
};

bool ReportRow(void* context, std::int32_t y, std::int32_t height) {
  const auto* progress = static_cast<const Progress*>(context);
  return progress->callback(y, height, progress->data) == 0;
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

int DecodeRequest(const void* path, PictureReader read, grp::GrpDimensions dims,
                  const grp::PaletteTable& palette, HLOCAL* pHBInfo, HLOCAL* pHBm,
                  ProgressCallback lpProgressCallback, LONG_PTR lData) {
  // The pixel block's size, biSizeImage and the decoder's bound are all this
  // one value; a picture too large for a local block is refused up front.
  const auto image_size = grp::PixelBlockSize(dims, kMaxLocalBlock);
  if (!image_size) return StatusMemoryError;

  // Each slot holds its handle from the moment it exists; every failure
  // below sets the slots it touched back to null, so the host never finds a
  // dangling, locked or leaked handle there.
  LocalBlock info(kInfoBlockBytes);
  *pHBInfo = info.get();
  if (!info.get()) return StatusMemoryError;
  LocalBlock bits(static_cast<SIZE_T>(*image_size));
  *pHBm = bits.get();
  const auto fail = [&](int status) {
    *pHBInfo = nullptr;
    *pHBm = nullptr;
    return status;  // the guards unlock and free both blocks
  };
  if (!bits.get()) return fail(StatusMemoryError);

  std::uint8_t* const info_bytes = info.Lock();
  std::uint8_t* const pixels = bits.Lock();
  if (!info_bytes || !pixels) return fail(StatusMemoryError);
  WriteBitmapInfo(info_bytes, dims, static_cast<std::uint32_t>(*image_size), palette);

  grp::FileBytes file;
  switch (read(path, file)) {
    case grp::ReadStatus::Ok:
      break;
    case grp::ReadStatus::NoMemory:
      return fail(StatusMemoryError);
    default:
      return fail(StatusFileReadError);
  }
  // The file was scanned a moment ago; an empty one now has changed since.
  if (file.size == 0) return fail(StatusFileReadError);

  Progress progress{lpProgressCallback, lData};
  const auto result = grp::DecodeGrpRows(
      file.span(), dims, {pixels, static_cast<std::size_t>(*image_size)},
      lpProgressCallback ? ReportRow : nullptr, &progress);
  file = grp::FileBytes{};

  if (result == grp::DecodeResult::Completed && lpProgressCallback)
    lpProgressCallback(dims.height, dims.height, lData);  // its answer changes nothing now
  bits.release();
  info.release();
  return result == grp::DecodeResult::Stopped ? StatusAborted : StatusOk;
}

}  // namespace zedev
