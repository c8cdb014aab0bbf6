// PNG files through libpng: the reading zedevgrp needs for from-png and the
// writing it needs for to-png and for drawing the sample pictures.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "grp_image.h"

namespace zedevgrp {

using grp::Rgba;

// A decoded PNG. An indexed (palette) PNG keeps its indices, one byte per
// pixel, and its palette with the alpha of its tRNS chunk; any other colour
// type is widened to 8-bit RGBA, four bytes per pixel. Rows top first.
struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool indexed = false;
  std::vector<Rgba> palette;          // indexed only: the PLTE entries
  std::vector<std::uint8_t> pixels;   // width * height * (indexed ? 1 : 4)
};

// The largest pixel count ReadPng takes on (checked from the header, before
// any pixel memory is allocated); larger pictures are refused by the caller's
// own limits long before, this only keeps a crafted header from asking for
// more memory than any GRP could describe.
inline constexpr std::uint64_t kMaxPngPixels = 0x7FFFFFFFull;

// The longest chunk other than IDAT that ReadPng takes, even to skip it.
inline constexpr std::size_t kMaxChunkBytes = 8 << 20;

// Reads the PNG file at `path`, which must be a regular file. On failure
// returns false with a message in `error` naming the cause ("not a PNG
// file", a chunk longer than the rest of the file, libpng's complaint, ...).
// Only the chunks a picture needs (IHDR, PLTE, tRNS, IDAT, IEND) are read;
// every chunk's length is checked against what is left of the file before
// libpng sees it, so the memory held is that of the decoded pixels and a
// small, fixed amount besides.
// `size_check` is called with width and height once the header is read; a
// non-empty answer refuses the picture with that message before its pixels
// are read.
using SizeCheck = std::string (*)(std::uint32_t width, std::uint32_t height);
bool ReadPng(const std::string& path, PngImage& out, std::string& error,
             SizeCheck size_check = nullptr);

// Why the file at `path` is not a PNG by its first 8 bytes ("not a PNG
// file ..."), as ReadPng says it; empty when they are the PNG signature or
// the file cannot be read (ReadPng then says why).
std::string NotPngRefusal(const std::string& path);

// What a PNG's header says, read from its first 33 bytes without libpng:
// enough to know what reading it will cost. Empty when the file does not
// start with a PNG signature and an IHDR chunk.
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  bool indexed = false;
};
std::optional<PngHeader> PeekPngHeader(const std::string& path);

// Where the rows of an indexed picture lie: row y (top first) starts at
// base + y * step, so a bottom-up block is written with its last row as base
// and a negative step.
struct IndexedRows {
  const std::uint8_t* base;  // address of the top row
  std::ptrdiff_t step;       // bytes from one row to the next (negative: bottom-up block)
  const std::uint8_t* Row(std::uint32_t y) const { return base + step * static_cast<std::ptrdiff_t>(y); }
};
// How hard PNG writing compresses, from 0 (stored) through 1 (fastest) to
// 9 (smallest), on zlib's scale (libdeflate for indexed PNGs, zlib through
// libpng for RGBA ones). Every level gives the same pixels; lower ones
// write larger files faster.
inline constexpr int kDefaultPngLevel = 6;
// Sets the level for every PNG written from now on (zedevgrp sets it once,
// before any conversion starts).
void SetPngLevel(int level);

// Writes an 8-bit indexed PNG with a 256-entry palette, `width` indices a
// row, and a tRNS chunk when an entry is not opaque. Returns false with
// `error` set.
bool WriteIndexedPng(const std::string& path, std::uint32_t width, std::uint32_t height,
                     IndexedRows rows, const std::array<Rgba, 256>& palette, std::string& error);
// The same into an open stream (flushed, not closed).
bool WriteIndexedPng(std::FILE* file, std::uint32_t width, std::uint32_t height,
                     IndexedRows rows, const std::array<Rgba, 256>& palette, std::string& error);

// Fills `row` (width bytes) with the indices of row y, top first; called
// once for each y in order. False stops the writing with `error` as the
// cause (the caller's words).
using RowFill = std::function<bool(std::uint32_t y, std::uint8_t* row, std::string& error)>;

// The same with the rows made one at a time by `fill`. Pictures of up to
// kWholeIdatBytes of filtered rows are compressed in one piece; larger ones
// are filtered and compressed row by row, so that the memory held besides
// the caller's is a row and a small fixed amount.
inline constexpr std::size_t kWholeIdatBytes = std::size_t{32} << 20;
bool WriteIndexedPng(std::FILE* file, std::uint32_t width, std::uint32_t height,
                     const RowFill& fill, const std::array<Rgba, 256>& palette, std::string& error);

// Writes an 8-bit RGBA PNG (RGB when every alpha is 255) from width * height
// * 4 bytes, rows top first.
bool WriteRgbaPng(const std::string& path, std::uint32_t width, std::uint32_t height,
                  const std::vector<std::uint8_t>& rgba, std::string& error);

}  // namespace zedevgrp
