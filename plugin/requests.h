// The three requests that take a path (IsSupported, GetPictureInfo,
// GetPicture), written once for any path character type; exports.cpp and
// exports_wide.cpp instantiate them for the entry points. Every file is
// opened through grp::ReadOnlyOpener and read by the codec's file shells.
#pragma once

#include <cstring>
#include <cwchar>

#include "decode_with_hook.h"
#include "file_buffer.h"
#include "grp_codec.h"
#include "plugin_module.h"
#include "zedevgrp_plugin.h"

namespace zedev {

inline std::size_t PathLength(const char* path) { return std::strlen(path); }
inline std::size_t PathLength(const wchar_t* path) { return std::wcslen(path); }

template <typename Char>
int IsSupportedImpl(const Char* filename) {
  if (!filename) return 0;
  return grp::IsSupportedWith(filename, PathLength(filename), grp::ReadOnlyOpener{}) ? 1 : 0;
}

template <typename Char>
int GetPictureInfoImpl(const Char* buf, UINT flag, PictureInfo* lpInfo) {
  if (flag & kInputFromMemory) {
    RefuseMemoryInput();
    return StatusUnknownFormat;
  }
  if (!buf || !lpInfo) return StatusFileReadError;
  const auto dims = grp::ScanGrpFileWith(buf, grp::ReadOnlyOpener{});
  if (!dims) return StatusFileReadError;
  lpInfo->left = 0;
  lpInfo->top = 0;
  lpInfo->width = dims->width;
  lpInfo->height = dims->height;
  lpInfo->x_density = 0;
  lpInfo->y_density = 0;
  lpInfo->colorDepth = 8;
  lpInfo->hInfo = nullptr;
  return StatusOk;
}

// The BITMAPINFO block: 40-byte header, 256-entry colour table, 4 spare
// bytes.
inline constexpr std::size_t kInfoHeaderBytes = 40;
inline constexpr std::size_t kInfoBlockBytes = kInfoHeaderBytes + sizeof(grp::PaletteTable) + 4;
static_assert(kInfoBlockBytes == 1068);

// Writes the BITMAPINFOHEADER and colour table into a zero-filled info block.
void WriteBitmapInfo(std::uint8_t* info, grp::GrpDimensions dims, std::uint32_t image_size,
                     const grp::PaletteTable& palette);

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
  HLOCAL handle() const { return handle_; }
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

// The decode request once the palette is loaded and the picture scanned: the
// two local blocks, the header, the second read, the decode with progress,
// the hand-over. `read(file)` reads the picture whole into `file`, the
// buffer the scan read it into, and answers its ReadStatus: GetPictureImpl
// passes the codec's ReadWholeFileInto, and the fault-injection tests a
// reader that answers every status. The buffer is freed before the
// hand-over.
template <typename Read>
int DecodeRequest(Read read, grp::FileBuffer& file, grp::GrpDimensions dims,
                  const grp::PaletteTable& palette, HLOCAL* pHBInfo, HLOCAL* pHBm,
                  ProgressCallback lpProgressCallback, LONG_PTR lData) {
  // The pixel block's size, biSizeImage and the decoder's bound are all this
  // one value; a picture too large for a local block is refused up front.
  const auto image_size = grp::PixelBlockSize(dims, grp::kBlockLimit);
  if (!image_size) return StatusMemoryError;

  // Each slot holds its handle from the moment it exists; every failure
  // below sets the slots it touched back to null, so the host never finds a
  // dangling, locked or leaked handle there.
  LocalBlock info(kInfoBlockBytes);
  *pHBInfo = info.handle();
  if (!info.handle()) return StatusMemoryError;
  LocalBlock bits(static_cast<SIZE_T>(*image_size));
  *pHBm = bits.handle();
  const auto fail = [&](int status) {
    *pHBInfo = nullptr;
    *pHBm = nullptr;
    return status;  // the guards unlock and free both blocks
  };
  if (!bits.handle()) return fail(StatusMemoryError);

  std::uint8_t* const info_bytes = info.Lock();
  std::uint8_t* const pixels = bits.Lock();
  if (!info_bytes || !pixels) return fail(StatusMemoryError);
  WriteBitmapInfo(info_bytes, dims, static_cast<std::uint32_t>(*image_size), palette);

  switch (read(file)) {
    case grp::ReadStatus::Ok:
      break;
    case grp::ReadStatus::NoMemory:
      return fail(StatusMemoryError);
    default:
      return fail(StatusFileReadError);
  }
  // The file was scanned a moment ago; an empty one now has changed since.
  if (file.size() == 0) return fail(StatusFileReadError);

  const std::span<std::uint8_t> block{pixels, static_cast<std::size_t>(*image_size)};
  grp::DecodeResult result;
  if (lpProgressCallback) {
    // The host's callback before each row; where the codec decodes rows in
    // its plain form, it sees this hook inline.
    auto report = [lpProgressCallback, lData](std::int32_t y, std::int32_t height) {
      return lpProgressCallback(y, height, lData) == 0;
    };
    result = grp::DecodeRowsWithHook(file.span(), grp::BottomUpRequest(dims, block, nullptr, nullptr),
                                     report)
                 .result;
  } else {
    result = grp::DecodeRows(file.span(), grp::BottomUpRequest(dims, block, nullptr, nullptr)).result;
  }
  file = grp::FileBuffer{};

  if (result == grp::DecodeResult::Completed && lpProgressCallback)
    lpProgressCallback(dims.height, dims.height, lData);  // its answer changes nothing now
  bits.release();
  info.release();
  return result == grp::DecodeResult::Stopped ? StatusAborted : StatusOk;
}

template <typename Char>
int GetPictureImpl(const Char* buf, UINT flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                   ProgressCallback lpProgressCallback, LONG_PTR lData) {
  if (flag & kInputFromMemory) {
    RefuseMemoryInput();
    return StatusFileReadError;
  }
  if (!buf || !pHBInfo || !pHBm) return StatusFileReadError;

  grp::PaletteTable palette;
  if (!grp::LoadPaletteTableWith(buf, PathLength(buf), grp::ReadOnlyOpener{}, palette))
    return StatusFileReadError;
  // Read twice, into one buffer: the scan, as GetPictureInfo's, and the
  // decode after opening the file afresh (its bounds hold if the file
  // changed meanwhile); the second read reuses the memory the first faulted
  // in, and grows it only if the file grew.
  grp::FileBuffer file;
  if (grp::ReadWholeFileInto(buf, grp::ReadOnlyOpener{}, file) != grp::ReadStatus::Ok)
    return StatusFileReadError;
  const auto dims = grp::ScanGrpBytes(file.span());
  if (!dims) return StatusFileReadError;

  const auto read = [buf](grp::FileBuffer& out) {
    return grp::ReadWholeFileInto(buf, grp::ReadOnlyOpener{}, out);
  };
  return DecodeRequest(read, file, *dims, palette, pHBInfo, pHBm, lpProgressCallback, lData);
}

}  // namespace zedev
