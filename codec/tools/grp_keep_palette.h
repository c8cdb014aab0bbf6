// Edited pictures back onto the palette they came from. The game draws a
// picture's indices, not its colours, so an edit saved as RGB, or as an
// indexed image whose editor rewrote the palette, must come back with the
// original indices and the original palette file byte for byte. This is
// the one rule for that, called by every front end that writes; not part
// of the plug-in.
//
//   MapOntoPalette        image + colour table (+ the original's indices) -> indices, or why not
//   EncodeKeepingPalette  the same, encoded as GRP bytes beside the palette file's own bytes
//   EncodeLikeBytes       the same from the original picture's GRP and PAL bytes
//   KeepRefusalWords      a refusal in words, naming no file
//   LoadKeptOriginal      the original picture and its palette file, read from their paths
//   LoadRefusalWords      why they could not be read, naming the file
//   OriginalNamesBeside   where an image's original lies when it has the same name
//
// The rule for one pixel: its colour is compared at the palette's own
// precision, 5 bits a channel (an 8-bit channel c falls in the cell c >> 3,
// and the palette's widened entries lie in their own cells, so what to-png
// writes maps back exactly). The pixel takes the original's index at its
// position when that index has its colour (so entries of the same colour
// keep their index), else the lowest entry 0..127 with its colour, else
// its colour is missing. Indices 128 to 254 show black; they are kept where
// the original has them under a black pixel, and never chosen otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "grp_examine.h"
#include "grp_image.h"
#include "grp_picture.h"

namespace grp {

enum class KeepRefusal : std::uint8_t {
  None = 0,
  PaletteTooShort,     // the palette file holds fewer than 256 bytes
  OriginalNotGrp,      // the original picture's bytes do not decode (see `original_refusal`)
  SizeDiffers,         // the image's size is not the original's
  SizeNotStorable,     // no GRP can have the image's size (see `encoding`)
  BadPixelBytes,       // the image's pixel bytes do not match its size
  Transparent,         // a pixel is not opaque (`at`, `alpha`)
  IndexBeyondPalette,  // an indexed image's pixel has no entry in its palette (`at`, `index`)
  MissingColours,      // colours the palette lacks (`missing`)
  EncoderRefused,      // the encoder refused the indices (see `encoding`)
  NoMemory,            // the front end could not hold the picture to map
};

// A colour the palette lacks: the first such pixel's colour as the image
// has it, how many pixels fall in its 5-bit cell, and where the first is.
struct MissingColour {
  Rgba colour{};
  std::uint64_t pixels = 0;
  PixelPosition first;
};

struct KeepResult {
  KeepRefusal refusal = KeepRefusal::None;
  std::uint32_t width = 0, height = 0;  // the image's
  GrpDimensions original{};             // the original's, when there is one
  Refusal original_refusal = Refusal::None;  // OriginalNotGrp
  PixelPosition at;                          // Transparent, IndexBeyondPalette
  std::uint8_t alpha = 0;                    // Transparent
  std::uint8_t index = 0;                    // IndexBeyondPalette
  std::size_t palette_entries = 0;           // IndexBeyondPalette: the image's palette size
  std::size_t palette_bytes = 0;             // PaletteTooShort
  std::vector<MissingColour> missing;        // MissingColours, in order of first appearance
  EncodeAnswer encoding;                      // SizeNotStorable, EncoderRefused: the encoder's
  // On success: the indices, width * height, rows top first.
  std::vector<std::uint8_t> indices;
  // Where the pixels went: onto the original's index at their position,
  // or onto the lowest index of their colour (all of them without an
  // original). Of the latter, `moved` had another index in the original.
  std::uint64_t on_original = 0;
  std::uint64_t on_lowest = 0;
  std::uint64_t moved = 0;
  // EncodeKeepingPalette: the original's GRP bytes were kept, no index having changed.
  bool original_bytes_kept = false;
  bool ok() const { return refusal == KeepRefusal::None; }
};

// Maps `image` onto `table` by the rule above. `original`, when given, holds
// the original picture's width * height indices at each position and must
// have the image's size (`original_dims`); null maps onto the palette
// alone, whatever the image's size.
KeepResult MapOntoPalette(const ImageView& image, const PaletteTable& table,
                          const std::uint8_t* original, GrpDimensions original_dims);

// What a picture is mapped back onto: its palette file's bytes (written back
// unchanged, all of them), and optionally the original picture: decoded, and
// its GRP file's bytes, which are written back unchanged when no index
// changes (a GRP has more than one encoding of the same rows).
struct KeptPalette {
  std::span<const std::uint8_t> pal;
  const Picture* original = nullptr;
  std::span<const std::uint8_t> original_grp;  // may be empty
};

// MapOntoPalette with the palette's table, then the indices encoded (and
// checked) as EncodeImage does. On success `out` holds the GRP bytes and
// the palette file's bytes; on a refusal `out` is left as it was.
KeepResult EncodeKeepingPalette(const ImageView& image, const KeptPalette& kept, EncodedGrp& out);

// The same for the original's GRP bytes (empty: the palette alone) and its
// palette file's bytes, as a front end holding only bytes calls it.
KeepResult EncodeLikeBytes(const ImageView& image, std::span<const std::uint8_t> original_grp,
                           std::span<const std::uint8_t> pal, EncodedGrp& out);

// Why `result` refused, in words naming no file ("2 colours are not in the
// palette: ..."); at most `listed` missing colours are named, the rest
// counted. Empty for a success.
std::string KeepRefusalWords(const KeepResult& result, std::size_t listed = 8);

// What a front end maps pictures back onto: the palette file's bytes, and
// the original picture when there is one. Loaded once, shared by every
// picture mapped onto it.
struct KeptOriginal {
  WholeFile pal;
  std::string pal_path;
  Picture picture;  // dims 0 x 0: the palette alone
  WholeFile grp;
  bool has_picture() const { return picture.dims.width > 0; }
  KeptPalette view() const {
    return {pal.span(), has_picture() ? &picture : nullptr, grp.span()};
  }
};

// Why LoadKeptOriginal could not load what a picture is mapped back onto.
enum class LoadRefusal : std::uint8_t {
  None = 0,
  OriginalRefused,     // the converter refuses the original picture (`original`)
  PaletteDoesNotOpen,  // the palette file does not open (`open`)
  PaletteUnreadable,   // it opened, but could not be read whole
};

// What LoadKeptOriginal answers: the refusal, the file it concerns and the
// values its words name.
struct LoadAnswer {
  LoadRefusal refusal = LoadRefusal::None;
  std::string path;      // the original picture, or the palette file
  Examination original;  // OriginalRefused: the original's examination
  OpenFailure open;      // PaletteDoesNotOpen
  bool ok() const { return refusal == LoadRefusal::None; }
};

// Why `answer` refused, in words naming the file; empty for a success.
std::string LoadRefusalWords(const LoadAnswer& answer);

// Reads the original picture `like` (empty: none), decoded with its palette
// as to-png decodes it, and that palette file whole; or the palette file
// `palette` alone, which with `like` takes the place of the picture's own.
// `kinds` tells what stands at a name that does not open.
LoadAnswer LoadKeptOriginal(const std::string& like, const std::string& palette,
                            FileKindReader kinds, KeptOriginal& out);

// The names, in order, of the picture an image at `image_path` is an edit
// of when that lies beside it under the image's own name: NAME.png is the
// edit of NAME.GRP, else of NAME.grp. A front end that is handed a folder
// (the browser page) takes the first that exists.
std::vector<std::string> OriginalNamesBeside(const std::string& image_path);

}  // namespace grp
