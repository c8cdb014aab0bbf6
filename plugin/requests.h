// The three requests that take a path (IsSupported, GetPictureInfo,
// GetPicture), written once for any path character type; exports.cpp
// instantiates them for the entry points.
#pragma once

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "grp_codec.h"
#include "zedevgrp_plugin.h"

namespace zedev {

// Shows the plug-in's one message box: decoding from memory is not supported.
void RefuseMemoryInput();

inline std::size_t PathLength(const char* path) { return std::strlen(path); }
inline std::size_t PathLength(const wchar_t* path) { return std::wcslen(path); }

inline grp::FilePtr OpenForRead(const char* path) { return grp::OpenFileForReading(path); }
#if defined(_WIN32)
inline grp::FilePtr OpenForRead(const wchar_t* path) { return grp::FilePtr(_wfopen(path, L"rb")); }
#endif

template <typename Char>
grp::FilePtr OpenPalette(const Char* path) {
  return grp::OpenCompanionPaletteWith(path, PathLength(path),
                                       [](const Char* name) { return OpenForRead(name); });
}

template <typename Char>
grp::ReadStatus ReadPicture(const Char* path, grp::FileBytes& out) {
  const grp::FilePtr stream = OpenForRead(path);
  if (!stream) return grp::ReadStatus::OpenFailed;
  return grp::ReadWholeStream(stream.get(), out);
}

template <typename Char>
std::optional<grp::GrpDimensions> ScanPicture(const Char* path) {
  grp::FileBytes file;
  if (ReadPicture(path, file) != grp::ReadStatus::Ok) return std::nullopt;
  return grp::ScanGrpBytes(file.span());
}

template <typename Char>
int IsSupportedImpl(const Char* filename) {
  if (!filename) return 0;
  return grp::IsSupportedWith(filename, PathLength(filename),
                              [](const Char* name) { return OpenForRead(name); })
             ? 1
             : 0;
}

template <typename Char>
int GetPictureInfoImpl(const Char* buf, UINT flag, PictureInfo* lpInfo) {
  if (flag & kInputFromMemory) {
    RefuseMemoryInput();
    return StatusUnknownFormat;
  }
  if (!buf || !lpInfo) return StatusFileReadError;
  const auto dims = ScanPicture(buf);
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
// The largest block a Win32 LocalAlloc size can describe.
inline constexpr std::uint64_t kMaxLocalBlock = 0x7FFFFFFF;

// Writes the BITMAPINFOHEADER and colour table into a zero-filled info block.
void WriteBitmapInfo(std::uint8_t* info, grp::GrpDimensions dims, std::uint32_t image_size,
                     const grp::PaletteTable& palette);

// The decode request once its path has been checked; the body lives in
// get_picture.cpp, the file read comes in through `read`.
using PictureReader = grp::ReadStatus (*)(const void* path, grp::FileBytes& out);
int DecodeRequest(const void* path, PictureReader read, grp::GrpDimensions dims,
                  const grp::PaletteTable& palette, HLOCAL* pHBInfo, HLOCAL* pHBm,
                  ProgressCallback lpProgressCallback, LONG_PTR lData);

template <typename Char>
int GetPictureImpl(const Char* buf, UINT flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                   ProgressCallback lpProgressCallback, LONG_PTR lData) {
  if (flag & kInputFromMemory) {
    RefuseMemoryInput();
    return StatusFileReadError;
  }
  if (!buf || !pHBInfo || !pHBm) return StatusFileReadError;

  grp::PaletteTable palette;
  {
    const grp::FilePtr stream = OpenPalette(buf);
    if (!stream || !grp::ReadPaletteStream(stream.get(), palette)) return StatusFileReadError;
  }
  const auto dims = ScanPicture(buf);
  if (!dims) return StatusFileReadError;

  const PictureReader read = [](const void* path, grp::FileBytes& out) {
    return ReadPicture(static_cast<const Char*>(path), out);
  };
  return DecodeRequest(buf, read, *dims, palette, pHBInfo, pHBm, lpProgressCallback, lData);
}

}  // namespace zedev
