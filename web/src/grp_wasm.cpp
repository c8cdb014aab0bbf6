// The browser page's way into the codec: the tools' file-level operations on
// paths in the module's in-memory file system, their answers turned into
// plain JavaScript objects. The worker writes the chosen files there under
// their own names, so the naming rule, the support rule and every message
// are the codec's own.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "grp_census.h"
#include "grp_codec.h"
#include "grp_examine.h"
#include "grp_image.h"
#include "grp_keep_palette.h"
#include "grp_picture.h"
#include "grp_report.h"
#include "grp_thumbnail.h"

namespace {

using emscripten::val;

// A copy of `size` bytes in a fresh Uint8Array that outlives the wasm heap's
// next growth.
val CopyOut(const std::uint8_t* data, std::size_t size) {
  return val::global("Uint8Array").new_(emscripten::typed_memory_view(size, data));
}

val Strings(const std::vector<std::string>& items) {
  val out = val::array();
  for (const std::string& s : items) out.call<void>("push", s);
  return out;
}

// What `zedevgrp info PATH` prints, and whether it accepts the file: asked
// only when a person wants to see it, since it counts every token.
val Describe(const std::string& path) {
  const grp::Examination e = grp::ExaminePicture(path, "", grp::Look::Full, nullptr);
  val out = val::object();
  out.set("text", grp::DescribeExamination(e));
  out.set("ok", e.accepted());
  return out;
}

// Whether the name is a palette's, never a picture's.
bool EndsInPal(const std::string& path) { return grp::EndsInPal(path.c_str(), path.size()); }

// Whether a viewer with the plug-in would list the file at `path`.
bool IsSupported(const std::string& path) {
  return grp::IsSupportedWith(path.c_str(), path.size(), grp::ReadOnlyOpener{});
}

// The picture at `path` and its palette, each read once and examined as
// to-png examines them, into `e` and `bytes`. True when the page decodes
// it: to-png would convert it and its block of pixels is at most `limit`
// bytes (checked from the scanned size before anything is allocated for
// the pixels). `out` always gets { ok, tried }; then for a refused file
// { reason, text (what `zedevgrp info` prints) }, for a picture larger than
// `limit` { tooLarge, width, height, block }, else { width, height, found,
// notes (info's notes on a picture without its end mark) }.
bool Examine(const std::string& path, double limit, grp::Examination& e, grp::WholeFile& bytes,
             val& out) {
  e = grp::ExaminePicture(path, "", grp::Look::ForConversion, nullptr, nullptr, {}, &bytes);
  // What info says needs the census, which converting counts only for a
  // picture that does not scan; it comes from the bytes already read.
  if (e.read.status == grp::ReadStatus::Ok && e.dims && (!e.accepted() || !e.plugin.end_mark))
    e.census = grp::CountGrpTokens(bytes.span());
  out.set("ok", e.accepted());
  out.set("tried", Strings(e.palette.TriedNames()));
  if (!e.accepted()) {
    out.set("reason", grp::RefusalWords(e, grp::RefusalReader::Info));
    out.set("text", grp::DescribeExamination(e));
    return false;
  }
  out.set("width", e.dims->width);
  out.set("height", e.dims->height);
  if (static_cast<double>(e.plugin.block_bytes) > limit) {
    out.set("tooLarge", true);
    out.set("block", static_cast<double>(e.plugin.block_bytes));
    return false;
  }
  out.set("found", e.palette.found);
  out.set("notes", Strings(grp::EndMarkNotes(e)));
  return true;
}

// A refusal met after the examination (memory, most likely), in info's words.
void Refuse(val& out, grp::Refusal refusal, const grp::Examination& e) {
  out.set("ok", false);
  out.set("reason", std::string(grp::RefusalText(refusal)));
  out.set("text", grp::DescribeExamination(e));
}

// The gallery's thumbnails are written here, one after another: a block
// kept from one picture to the next, grown when a thumbnail needs more.
struct ThumbnailPixels {
  std::unique_ptr<std::uint8_t, grp::FreeDeleter> bytes;
  std::size_t capacity = 0;
  std::uint8_t* Take(std::size_t size) {
    if (size > capacity) {
      bytes.reset(static_cast<std::uint8_t*>(std::malloc(size)));
      capacity = bytes ? size : 0;
    }
    return bytes.get();
  }
};
ThumbnailPixels thumbnail_pixels;

// The gallery's card for the picture at `path`: Examine's answer, and
// for a picture the page decodes, { thumb: { width, height, rgba } }, the
// codec's thumbnail for `size` made from the rows it samples alone (no
// other row is decoded), as red, green, blue, alpha. `rgba` is a view of
// the module's memory, good until the next call into the module.
val Thumbnail(const std::string& path, double limit, double size) {
  grp::Examination e;
  grp::WholeFile bytes;
  val out = val::object();
  if (!Examine(path, limit, e, bytes, out)) return out;
  grp::ThumbnailSampler sampler;
  if (const grp::Refusal r = sampler.Prepare(*e.dims, static_cast<std::uint32_t>(size));
      r != grp::Refusal::None) {
    Refuse(out, r, e);
    return out;
  }
  const grp::ThumbnailSize thumb = sampler.size();
  const std::size_t pitch = std::size_t{thumb.width} * 4;
  std::uint8_t* rgba = thumbnail_pixels.Take(pitch * thumb.height);
  if (!rgba) {
    Refuse(out, grp::Refusal::NoMemory, e);
    return out;
  }
  // The sampler writes blue, green, red from the table's entries: with red
  // and blue swapped in the table, it writes the canvas's order.
  grp::PaletteTable table = e.table;
  for (grp::RgbQuad& q : table) std::swap(q.rgbRed, q.rgbBlue);
  // Each strip goes on from where the one before stopped.
  std::span<const std::uint8_t> left = bytes.span();
  std::int32_t row = 0;
  for (std::uint32_t first = 0; first < thumb.height; first += sampler.strip_rows()) {
    grp::RowRequest request = sampler.Strip(first);
    request.bytes_row = row;
    const grp::RowsDone done = grp::DecodeRows(left, request);
    left = left.subspan(done.consumed);
    row = done.next_row;
    sampler.Write(table, rgba, static_cast<std::ptrdiff_t>(pitch));
  }
  val small = val::object();
  small.set("width", thumb.width);
  small.set("height", thumb.height);
  small.set("rgba", val(emscripten::typed_memory_view(pitch * thumb.height, rgba)));
  out.set("thumb", small);
  return out;
}

// The picture at `path` decoded whole, for the viewer and the PNG files:
// Examine's answer, and for a picture the page decodes, { indices (rows top
// first, one byte a pixel), palette (256 RGBA entries, as to-png writes
// them), colours (how many of them the pixels use) }. An allocation
// failure is a refusal: the module is linked so that malloc answers null
// instead of aborting.
val Decode(const std::string& path, double limit) {
  grp::Examination e;
  grp::WholeFile bytes;
  val out = val::object();
  if (!Examine(path, limit, e, bytes, out)) return out;
  grp::Picture picture;
  const grp::Refusal refusal = grp::DecodeScannedPicture(
      bytes.span(), *e.dims, static_cast<std::uint64_t>(limit), picture);
  bytes = grp::WholeFile{};
  if (refusal != grp::Refusal::None) {
    Refuse(out, refusal, e);
    return out;
  }
  std::uint8_t rgba[256 * 4];
  grp::ColourTableBytes(e.table, 4, rgba);
  bool used[256] = {};
  const std::uint8_t* const indices = picture.indices.get();
  for (std::size_t i = 0, n = picture.pixel_count(); i < n; ++i) used[indices[i]] = true;
  int colours = 0;
  for (const bool u : used) colours += u;
  out.set("indices", CopyOut(indices, picture.pixel_count()));
  out.set("palette", CopyOut(rgba, sizeof rgba));
  out.set("colours", colours);
  return out;
}

// The names the picture at `path` has its palette looked for under, in the
// order they are tried: the page reads those files before it asks.
val PaletteNames(const std::string& path) {
  std::vector<std::string> names;
  grp::OpenCompanionPaletteWith<grp::PaletteNames::AnyLength>(
      path.c_str(), path.size(), [&](const char* name) {
        names.emplace_back(name);
        return grp::FilePtr{};
      });
  return Strings(names);
}

// The name of the output made from `path` with `extension` (".GRP", ".png"),
// as zedevgrp names it beside its input.
std::string OutputName(const std::string& path, const std::string& extension) {
  return grp::OutputName(path, extension);
}

// The palette name from-png writes beside the picture `grp_path`:
// { path }, or { error } when that picture name cannot be written.
val OutputPalettePath(const std::string& grp_path) {
  val out = val::object();
  const grp::PaletteNameAnswer named = grp::OutputPaletteName(grp_path);
  if (!named.ok())
    out.set("error", grp::PictureNameWords(named));
  else
    out.set("path", named.pal_path);
  return out;
}

// zedevgrp from-png's size refusal, asked before any pixel is unpacked.
std::string CheckSize(double width, double height) {
  return grp::EncodeRefusalWords(
      grp::CheckGrpSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)));
}

// An image to GRP and PAL bytes, with from-png's refusals: `palette` holds
// RGBA entries (indexed images only), `pixels` one byte a pixel (indexed) or
// four (RGBA), rows top first. { error } or { grp, pal, colours }.
// A PNG with its original picture beside it (OriginalNamesBeside) goes back
// onto that picture's palette file and indices, as from-png --like writes
// it; then { kept } names the palette kept.
val Encode(double width, double height, bool indexed, const val& palette, const val& pixels,
           const std::string& path) {
  const std::vector<std::uint8_t> palette_bytes =
      emscripten::convertJSArrayToNumberVector<std::uint8_t>(palette);
  std::vector<grp::Rgba> entries(palette_bytes.size() / 4);
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i] = grp::Rgba{palette_bytes[4 * i], palette_bytes[4 * i + 1],
                           palette_bytes[4 * i + 2], palette_bytes[4 * i + 3]};
  const std::vector<std::uint8_t> pixel_bytes =
      emscripten::convertJSArrayToNumberVector<std::uint8_t>(pixels);
  const grp::ImageView image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                             indexed, entries, pixel_bytes, "the PNG"};
  grp::EncodedGrp encoded;
  val out = val::object();
  std::string like;
  for (const std::string& name : grp::OriginalNamesBeside(path)) {
    struct stat st;
    if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      like = name;
      break;
    }
  }
  if (!like.empty()) {
    grp::KeptOriginal kept;
    if (const grp::LoadAnswer loaded = grp::LoadKeptOriginal(like, "", nullptr, kept);
        !loaded.ok()) {
      out.set("error", grp::LoadRefusalWords(loaded));
      return out;
    }
    const grp::KeepResult mapped = grp::EncodeKeepingPalette(image, kept.view(), encoded);
    if (!mapped.ok()) {
      out.set("error", grp::KeepRefusalWords(mapped));
      return out;
    }
    out.set("kept", kept.pal_path);
  } else if (const grp::EncodeAnswer answer = grp::EncodeImage(image, encoded); !answer.ok()) {
    out.set("error", grp::EncodeRefusalWords(answer));
    return out;
  }
  out.set("grp", CopyOut(encoded.grp.data(), encoded.grp.size()));
  out.set("pal", CopyOut(encoded.pal.data(), encoded.pal.size()));
  out.set("colours", encoded.colours);
  return out;
}

}  // namespace

EMSCRIPTEN_BINDINGS(zedev_grp) {
  emscripten::function("thumbnail", &Thumbnail);
  emscripten::function("decode", &Decode);
  emscripten::function("paletteNames", &PaletteNames);
  emscripten::function("describe", &Describe);
  emscripten::function("endsInPal", &EndsInPal);
  emscripten::function("isSupported", &IsSupported);
  emscripten::function("outputName", &OutputName);
  emscripten::function("checkSize", &CheckSize);
  emscripten::function("encode", &Encode);
  emscripten::function("outputPalettePath", &OutputPalettePath);
}
