// A GRP picture opened for showing: its palette found by the naming rule,
// its rows decoded top first, one byte a pixel. The one call every front
// end that shows pictures makes (the C library, the Qt and GIMP plug-ins,
// the thumbnail handler, the converter's viewers); linked into DLLs, so it
// allocates with malloc and never throws.
//
//   OpenPictureWith   path of any character type -> Picture or a Refusal
//   OpenPicture       the same for a byte path, opened as the plug-in opens
//   DecodePicture     GRP bytes already in memory -> rows (palette untouched)
//   LoadCompanionPaletteWith  the picture's palette -> its colour table, or a Refusal
//   ColourTableBytes  the colour table as RGB or RGBA bytes
//   DecodeScannedPicture  the same for bytes already scanned, without a second scan
//   RefusalText       a Refusal in words, naming no file and no front end
//   RefusalOfRead     a whole-file read's status as a Refusal
// (The largest pixel block any front end may take on, kBlockLimit, is
// grp_codec.h's.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "grp_codec.h"

namespace grp {

// Why a picture cannot be shown. Front ends compare these values; the words
// come from RefusalText alone.
enum class Refusal : std::uint8_t {
  None = 0,
  PictureDoesNotOpen,  // the picture file does not open for reading
  PictureSizeFailed,   // its size cannot be measured, or does not fit this build
  PictureShortRead,    // fewer bytes arrived than its measured size
  NoMemory,            // a buffer could not be allocated
  NotGrp,              // the scanner refuses its rows
  TooLarge,            // its pixel block exceeds the caller's limit
  NoPaletteName,       // the path is too short or too long to build a palette name
  NoPalette,           // no candidate palette name opens
  PaletteTooShort,     // the palette holds fewer than 256 bytes
  NameIsPalette,       // the picture's name ends in "pal", as a palette's does
  NoThumbnailSize,     // a thumbnail of no pixels was asked for
};

// A short sentence for `refusal` ("no palette found"), or "" for None.
const char* RefusalText(Refusal refusal);

// The refusal of a picture whose whole-file read ended with `status`; None
// for Ok. Every front end maps a read to a refusal through this alone.
constexpr Refusal RefusalOfRead(ReadStatus status) {
  switch (status) {
    case ReadStatus::Ok: return Refusal::None;
    case ReadStatus::OpenFailed: return Refusal::PictureDoesNotOpen;
    case ReadStatus::SizeFailed: return Refusal::PictureSizeFailed;
    case ReadStatus::NoMemory: return Refusal::NoMemory;
    case ReadStatus::ShortRead: return Refusal::PictureShortRead;
  }
  return Refusal::PictureShortRead;
}

// A decoded picture. `indices` holds width * height bytes, rows top first,
// no padding; `table` is the plug-in's colour table (entries 128..255 black).
struct Picture {
  GrpDimensions dims{};
  PaletteTable table{};
  std::unique_ptr<std::uint8_t, FreeDeleter> indices;
  // Whether the bytes ended in the end mark FF FF, as a picture the plug-in
  // lists does; the rows are the same either way.
  bool end_mark = false;
  std::size_t pixel_count() const {
    return static_cast<std::size_t>(dims.width) * static_cast<std::size_t>(dims.height);
  }
  // Entry i as red, green, blue.
  void Rgb(int i, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) const {
    r = table[i].rgbRed;
    g = table[i].rgbGreen;
    b = table[i].rgbBlue;
  }
};

// Scans `bytes`, checks that the plug-in's bottom-up block of
// RowStride(width) * height bytes fits `limit`, and decodes into
// out.indices. Leaves out.table as it is. On a refusal `out` keeps no rows;
// once the scan has passed (TooLarge, NoMemory) out.dims holds its size.
Refusal DecodePicture(std::span<const std::uint8_t> bytes, std::uint64_t limit, Picture& out);

// The colour table as bytes, entry i at out[channels * i]: red, green, blue,
// and for `channels` 4 an alpha of 255. `out` holds 256 * channels bytes;
// `channels` is 3 or 4.
void ColourTableBytes(const PaletteTable& table, int channels, std::uint8_t* out);
// DecodePicture for bytes that ScanGrpBytes has already measured as `dims`,
// without scanning them again. Dimensions from anywhere else are safe too
// (the decoder drops what would not fit), but give nothing meaningful.
Refusal DecodeScannedPicture(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                             std::uint64_t limit, Picture& out);

// The palette file beside the picture (the naming rule's first name that
// opens), its first 256 bytes read into `table`. Nothing past them is read.
template <PaletteNames kNames = PaletteNames::Plugin, typename Char, typename Open>
Refusal LoadCompanionPaletteWith(const Char* path, std::size_t length, Open open,
                                 PaletteTable& table) {
  // Every path of three characters or more has a name of any length.
  Char name[kMaxPath];
  if (kNames == PaletteNames::Plugin
          ? !BuildPaletteName(path, length, 0, name) && !BuildPaletteName(path, length, 1, name)
          : length < 3)
    return Refusal::NoPaletteName;
  const FilePtr stream = OpenCompanionPaletteWith<kNames>(path, length, open);
  if (!stream) return Refusal::NoPalette;
  // One read of its first bytes: the stream needs no buffer of its own.
  std::setvbuf(stream.get(), nullptr, _IONBF, 0);
  return ReadPaletteStream(stream.get(), table) ? Refusal::None : Refusal::PaletteTooShort;
}

// Reads the picture at `path` (`length` characters) whole, decodes it with
// DecodePicture and loads its companion palette; every name is opened by
// `open` (see ReadOnlyOpener). The picture's refusal comes first.
template <PaletteNames kNames = PaletteNames::Plugin, typename Char, typename Open>
Refusal OpenPictureWith(const Char* path, std::size_t length, Open open, std::uint64_t limit,
                        Picture& out) {
  out = Picture{};
  WholeFile file;
  if (const Refusal r = RefusalOfRead(ReadWholeFileWith(path, open, file)); r != Refusal::None)
    return r;
  if (const Refusal r = DecodePicture(file.span(), limit, out); r != Refusal::None) return r;
  file = WholeFile{};
  if (const Refusal r = LoadCompanionPaletteWith<kNames>(path, length, open, out.table);
      r != Refusal::None) {
    out = Picture{};
    return r;
  }
  return Refusal::None;
}

// OpenPictureWith for a front end's path of any length, opened read-only.
inline Refusal OpenPicture(const char* path, std::uint64_t limit, Picture& out) {
  return OpenPictureWith<PaletteNames::AnyLength>(path, std::strlen(path), ReadOnlyOpener{},
                                                  limit, out);
}

}  // namespace grp
