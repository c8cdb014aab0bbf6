/*
 * Encodes an image over an existing palette instead of making a new one, and keeps the original
 * picture's indices where the colours still agree. LoadKeptOriginal fetches the palette and an
 * optional original from files, while EncodeLikeBytes takes them as bytes. EncodeKeepingPalette
 * does the encoding on top of MapOntoPalette, which picks an index for each pixel. Colours are
 * matched by their 5-bit cell, not exactly. A failure ends the chain early and is carried in a
 * KeepResult or LoadAnswer, which the two wording functions turn into text.
 */
#include "grp_keep_palette.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "grp_examine.h"
#include "grp_report.h"

namespace grp {
namespace {

// A colour's 5-bit cell: 5 bits each of red, green, blue.
constexpr unsigned CellOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Colours that differ only in the low three bits of a channel share a cell: (8, 16, 255) and
  // (15, 23, 248) both give 1024 + 64 + 31 = 1119.
  return static_cast<unsigned>(r >> 3) << 10 | static_cast<unsigned>(g >> 3) << 5 |
         static_cast<unsigned>(b >> 3);
}
constexpr unsigned kCells = 1u << 15;
// Lies outside 0..127, which is why the tables of indices hold signed 16-bit values rather than
// bytes.
constexpr std::int16_t kNoIndex = -1;

// Six digits and the terminator take 7 of the 8 characters; alpha is left out.
std::string Hex6(Rgba c) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

std::string At(PixelPosition p) {
  return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

std::string Size(std::uint32_t w, std::uint32_t h) {
  return std::to_string(w) + " x " + std::to_string(h);
}

// A refusal that keeps only the sizes `so_far` holds.
KeepResult Refused(KeepRefusal why, const KeepResult& so_far) {
  KeepResult r;
  r.refusal = why;
  r.width = so_far.width;
  r.height = so_far.height;
  r.original = so_far.original;
  return r;
}

}  // namespace

// Gives each pixel the original's index at the same place if that index still shows the pixel's
// cell, else the lowest palette entry of that cell, else records the colour as missing. A null
// original means there is only a palette to keep; otherwise it must point to one index per pixel
// of original_dims.
KeepResult MapOntoPalette(const ImageView& image, const PaletteTable& table,
                          const std::uint8_t* original, GrpDimensions original_dims) {
  KeepResult r;
  r.width = image.width;
  r.height = image.height;
  if (original) r.original = original_dims;
  // The size answer is kept whole in encoding, because the words for this refusal come from
  // EncodeRefusalWords.
  if (EncodeAnswer size = CheckGrpSize(image.width, image.height); !size.ok()) {
    r.refusal = KeepRefusal::SizeNotStorable;
    r.encoding = std::move(size);
    return r;
  }
  // The loop reads original[i] at the image's own offsets, so a different size would pair the
  // wrong pixels or run past the end.
  if (original && (static_cast<std::uint32_t>(original_dims.width) != image.width ||
                   static_cast<std::uint32_t>(original_dims.height) != image.height)) {
    r.refusal = KeepRefusal::SizeDiffers;
    return r;
  }
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  if (image.pixels.size() != pixels * (image.indexed ? 1 : 4)) {
    r.refusal = KeepRefusal::BadPixelBytes;
    return r;
  }

  // The lowest entry 0..127 of each cell, and each index's cell (128 and up
  // black, as the plug-in shows them).
  std::vector<std::int16_t> lowest(kCells, kNoIndex);
  std::array<std::uint16_t, 256> cell_of{};
  for (int i = 0; i < 256; ++i) {
    const RgbQuad q = table[i];
    // Indices from 128 up get cell 0, the cell of black, whatever the table holds there.
    cell_of[i] = static_cast<std::uint16_t>(
        i < kPaletteWords ? CellOf(q.rgbRed, q.rgbGreen, q.rgbBlue) : 0);
    // The first entry to claim a cell keeps it: if entries 3 and 9 share one, pixels go to 3.
    // Indices from 128 up are never entered, so a new black pixel needs a black entry among
    // 0..127.
    if (i < kPaletteWords && lowest[cell_of[i]] == kNoIndex)
      lowest[cell_of[i]] = static_cast<std::int16_t>(i);
  }

  std::vector<std::int32_t> missing_slot;  // cell -> index into r.missing, made when first needed
  r.indices.resize(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const PixelPosition where{static_cast<std::uint32_t>(i % image.width),
                              static_cast<std::uint32_t>(i / image.width)};
    Rgba c;
    if (image.indexed) {
      const std::uint8_t v = image.pixels[i];
      if (v >= image.palette.size()) {
        // Starting afresh drops the indices, counts and missing colours gathered so far; the
        // details must be set after it, or they would be lost. One such pixel thus outranks
        // missing colours found earlier.
        r = Refused(KeepRefusal::IndexBeyondPalette, r);
        r.at = where;
        r.index = v;
        r.palette_entries = image.palette.size();
        return r;
      }
      c = image.palette[v];
    } else {
      const std::uint8_t* p = &image.pixels[4 * i];
      c = Rgba{p[0], p[1], p[2], p[3]};
    }
    if (c.a != 255) {
      r = Refused(KeepRefusal::Transparent, r);
      r.at = where;
      r.alpha = c.a;
      return r;
    }
    const unsigned cell = CellOf(c.r, c.g, c.b);
    // A value of 255 ends a row and cannot be a pixel, so it is not kept even though its cell is
    // black. An original index of 200 under a black pixel does stay 200, although a lower black
    // entry may exist.
    if (original && original[i] != kRowTerminator && cell_of[original[i]] == cell) {
      r.indices[i] = original[i];
      ++r.on_original;
    } else if (lowest[cell] != kNoIndex) {
      r.indices[i] = static_cast<std::uint8_t>(lowest[cell]);
      ++r.on_lowest;
      // Counts a pixel whose index had to change from the original's; without an original nothing
      // counts as moved.
      r.moved += original && original[i] != r.indices[i];
    } else {
      if (missing_slot.empty()) missing_slot.assign(kCells, -1);
      // Colours of one cell are gathered under the first one met: #080000 on 2 pixels and then
      // #0F0000 on 3 give one record, #080000 with 5 pixels.
      if (missing_slot[cell] < 0) {
        missing_slot[cell] = static_cast<std::int32_t>(r.missing.size());
        r.missing.push_back(MissingColour{c, 0, where});
      }
      ++r.missing[static_cast<std::size_t>(missing_slot[cell])].pixels;
    }
  }
  // The loop runs to the end despite a missing colour so that the refusal can list them all. The
  // indices are incomplete by then, so they and their counts are cleared.
  if (!r.missing.empty()) {
    r.refusal = KeepRefusal::MissingColours;
    r.indices.clear();
    r.on_original = r.on_lowest = r.moved = 0;
  }
  return r;
}

// Maps the image, then either reuses the original file's bytes or encodes anew. The result is
// built in a local and moved into out at the end, so a refusal leaves out as it was.
KeepResult EncodeKeepingPalette(const ImageView& image, const KeptPalette& kept, EncodedGrp& out) {
  const std::optional<PaletteTable> table = PaletteFromBytes(kept.pal);
  if (!table) {
    KeepResult r;
    r.refusal = KeepRefusal::PaletteTooShort;
    r.palette_bytes = kept.pal.size();
    return r;
  }
  const Picture* original = kept.original;
  KeepResult r = MapOntoPalette(image, *table, original ? original->indices.get() : nullptr,
                                original ? original->dims : GrpDimensions{});
  if (!r.ok()) return r;

  EncodedGrp encoded;
  // Identical indices mean the picture did not change, so the original file is handed back byte
  // for byte rather than encoded again. The lengths agree because MapOntoPalette has refused an
  // original of another size.
  if (original && !kept.original_grp.empty() &&
      std::memcmp(r.indices.data(), original->indices.get(), r.indices.size()) == 0) {
    encoded.width = original->dims.width;
    encoded.height = original->dims.height;
    encoded.grp.assign(kept.original_grp.begin(), kept.original_grp.end());
    r.original_bytes_kept = true;
  } else {
    // The mapped indices as an indexed image over the palette's own colours:
    // the encoder and its check are EncodeImage's.
    std::array<Rgba, 256> colours;
    // With 256 opaque entries, EncodeImage cannot refuse an index as transparent or as beyond the
    // palette.
    for (int i = 0; i < 256; ++i)
      colours[i] = Rgba{(*table)[i].rgbRed, (*table)[i].rgbGreen, (*table)[i].rgbBlue, 255};
    const ImageView mapped{image.width, image.height, true, colours, r.indices, image.name};
    if (EncodeAnswer answer = EncodeImage(mapped, encoded); !answer.ok()) {
      // A fresh result, so that no indices or counts from the mapping accompany the refusal.
      KeepResult refused;
      refused.refusal = KeepRefusal::EncoderRefused;
      refused.width = r.width;
      refused.height = r.height;
      refused.encoding = std::move(answer);
      return refused;
    }
  }
  std::array<bool, kPaletteWords> used{};
  for (const std::uint8_t v : r.indices)
    if (v < kPaletteWords) used[v] = true;
  // Counted here for both branches, since the reused original never went through EncodeImage. Only
  // distinct indices below 128 count: pixels 4, 4, 7 and 200 give 2.
  encoded.colours = 0;
  for (const bool u : used) encoded.colours += u;
  // The palette's own bytes replace those EncodeImage made from the table, so the palette comes
  // out exactly as it was given.
  encoded.pal.assign(kept.pal.begin(), kept.pal.end());
  out = std::move(encoded);
  return r;
}

// Decodes the original first when there is one; empty bytes mean that only the palette is to be
// kept. An original that does not decode is refused before the palette is looked at.
KeepResult EncodeLikeBytes(const ImageView& image, std::span<const std::uint8_t> original_grp,
                           std::span<const std::uint8_t> pal, EncodedGrp& out) {
  if (original_grp.empty()) {
    KeptPalette kept;
    kept.pal = pal;
    return EncodeKeepingPalette(image, kept, out);
  }
  Picture original;
  if (const Refusal refused = DecodePicture(original_grp, kBlockLimit, original);
      refused != Refusal::None) {
    KeepResult r;
    r.refusal = KeepRefusal::OriginalNotGrp;
    r.original_refusal = refused;
    r.width = image.width;
    r.height = image.height;
    return r;
  }
  // The decoded picture is passed by pointer and lives only until this function returns; the
  // result carries its own indices and sizes.
  return EncodeKeepingPalette(image, KeptPalette{pal, &original, original_grp}, out);
}

std::string KeepRefusalWords(const KeepResult& r, std::size_t listed) {
  switch (r.refusal) {
    case KeepRefusal::None: return "";
    case KeepRefusal::PaletteTooShort:
      return "the palette holds " + std::to_string(r.palette_bytes) +
             " bytes, fewer than the 256 of its 128 colours";
    case KeepRefusal::OriginalNotGrp:
      return std::string("the original picture cannot be read: ") + RefusalText(r.original_refusal);
    case KeepRefusal::SizeDiffers:
      return "the image is " + Size(r.width, r.height) + " pixels, the original picture " +
             Size(static_cast<std::uint32_t>(r.original.width),
                  static_cast<std::uint32_t>(r.original.height)) +
             "; a picture of another size can keep only the palette";
    case KeepRefusal::SizeNotStorable:
    case KeepRefusal::EncoderRefused: return EncodeRefusalWords(r.encoding);
    case KeepRefusal::NoMemory: return "not enough memory";
    case KeepRefusal::BadPixelBytes:
      return "internal error: the image holds a number of bytes its size does not need";
    case KeepRefusal::Transparent:
      return "pixel " + At(r.at) + " is transparent (alpha " + std::to_string(r.alpha) +
             "), and a GRP has no transparency";
    case KeepRefusal::IndexBeyondPalette:
      return "index " + std::to_string(r.index) + " (first at pixel " + At(r.at) +
             ") lies beyond the image's " + std::to_string(r.palette_entries) + "-entry palette";
    // At most `listed` colours are spelled out and the rest only counted. With three missing and a
    // limit of 1, the text names the first and ends in "; and 2 more"; a limit of 0 leaves just
    // the counts.
    case KeepRefusal::MissingColours: {
      std::string text = std::to_string(r.missing.size()) +
                         (r.missing.size() == 1 ? " colour is" : " colours are") +
                         " not in the palette:";
      for (std::size_t i = 0; i < r.missing.size() && i < listed; ++i) {
        const MissingColour& m = r.missing[i];
        text += (i ? "; #" : " #") + Hex6(m.colour) + " on " + std::to_string(m.pixels) +
                (m.pixels == 1 ? " pixel" : " pixels") + ", first at " + At(m.first);
      }
      if (r.missing.size() > listed)
        text += "; and " + std::to_string(r.missing.size() - listed) + " more";
      return text;
    }
  }
  return "";
}

std::string LoadRefusalWords(const LoadAnswer& a) {
  switch (a.refusal) {
    case LoadRefusal::None: return "";
    case LoadRefusal::OriginalRefused:
      return a.path + ": " + RefusalWords(a.original, RefusalReader::Converter);
    case LoadRefusal::PaletteDoesNotOpen: return a.path + ": " + DescribeOpenFailure(a.open);
    case LoadRefusal::PaletteUnreadable: return a.path + ": cannot be read";
  }
  return "";
}

// With an original picture named, `palette` is the override for its search and may be empty;
// without one, it is itself the palette file to read. On a refusal out may be partly filled, so
// the answer must be checked before it is used.
LoadAnswer LoadKeptOriginal(const std::string& like, const std::string& palette,
                            FileKindReader kinds, KeptOriginal& out) {
  out = KeptOriginal{};
  LoadAnswer answer;
  if (!like.empty()) {
    // One examination both judges the original and fills out with its decoded picture and its file
    // bytes, so the picture is read once.
    Examination e =
        ExaminePicture(like, palette, Look::ForConversion, kinds, &out.picture, {}, &out.grp);
    if (!e.accepted()) {
      answer.refusal = LoadRefusal::OriginalRefused;
      answer.path = like;
      answer.original = std::move(e);
      return answer;
    }
    out.pal_path = e.palette.found;
  } else {
    out.pal_path = palette;
  }
  // The examination hands back the palette's name and table but not its bytes, which are needed to
  // write the palette out unchanged; hence this separate read.
  switch (ReadNamed(out.pal_path.c_str(), out.pal, answer.open, kinds)) {
    case ReadStatus::Ok: return answer;
    case ReadStatus::OpenFailed: answer.refusal = LoadRefusal::PaletteDoesNotOpen; break;
    default: answer.refusal = LoadRefusal::PaletteUnreadable; break;
  }
  answer.path = out.pal_path;
  return answer;
}

// Two spellings of the ending, since a file system that tells case apart may hold either; the
// upper-case one comes first.
std::vector<std::string> OriginalNamesBeside(const std::string& image_path) {
  return {OutputName(image_path, ".GRP"), OutputName(image_path, ".grp")};
}

}  // namespace grp
