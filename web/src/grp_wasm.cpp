// The browser page's way into the codec: the tools' file-level operations on
// paths in the module's in-memory file system, their answers turned into
// plain JavaScript objects. The worker writes the chosen files there under
// their own names, so the naming rule, the support rule and every message
// are the codec's own.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <sys/stat.h>

#include <cstdint>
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

// The picture at `path` and its palette, each read once, examined as
// to-png examines them and decoded when the page can hold the picture's
// block of at most `limit` bytes (checked from the scanned size before
// anything is allocated for the pixels). Always { ok, tried }; then for a
// refused file { reason, text (what `zedevgrp info` prints) }, for a picture
// larger than `limit` { tooLarge, width, height, block }, else { width,
// height, indices (rows top first, one byte a pixel), palette (256 RGBA
// entries, as to-png writes them), found, endMark, notes (info's notes on a
// picture without its end mark), thumb (the codec's thumbnail for
// `thumb_size`, as every thumbnail of the project is sampled: { width,
// height, rgba }) }. An allocation failure is a refusal: the
// module is linked so that malloc answers null instead of aborting.
val Open(const std::string& path, double limit, double thumb_size) {
  grp::WholeFile bytes;
  grp::Examination e =
      grp::ExaminePicture(path, "", grp::Look::ForConversion, nullptr, nullptr, {}, &bytes);
  // What info says needs the census, which converting counts only for a
  // picture that does not scan; it comes from the bytes already read.
  const auto count_tokens = [&] {
    if (e.read.status == grp::ReadStatus::Ok && e.dims) e.census = grp::CountGrpTokens(bytes.span());
  };
  val out = val::object();
  out.set("ok", e.accepted());
  out.set("tried", Strings(e.palette.TriedNames()));
  if (!e.accepted()) {
    count_tokens();
    out.set("reason", grp::RefusalWords(e, grp::RefusalReader::Info));
    out.set("text", grp::DescribeExamination(e));
    return out;
  }
  if (static_cast<double>(e.plugin.block_bytes) > limit) {
    out.set("tooLarge", true);
    out.set("width", e.dims->width);
    out.set("height", e.dims->height);
    out.set("block", static_cast<double>(e.plugin.block_bytes));
    return out;
  }
  grp::Picture picture;
  const grp::Refusal refusal = grp::DecodeScannedPicture(
      bytes.span(), *e.dims, static_cast<std::uint64_t>(limit), picture);
  if (!e.plugin.end_mark) count_tokens();
  bytes = grp::WholeFile{};
  if (refusal != grp::Refusal::None) {
    out.set("ok", false);
    out.set("reason", std::string(grp::RefusalText(refusal)));
    out.set("text", grp::DescribeExamination(e));
    return out;
  }
  std::uint8_t rgba[256 * 4];
  grp::ColourTableBytes(e.table, 4, rgba);
  out.set("width", picture.dims.width);
  out.set("height", picture.dims.height);
  out.set("indices", CopyOut(picture.indices.get(), picture.pixel_count()));
  out.set("palette", CopyOut(rgba, sizeof rgba));
  out.set("found", e.palette.found);
  out.set("endMark", picture.end_mark);
  out.set("notes", Strings(grp::EndMarkNotes(e)));
  picture.table = e.table;
  grp::Thumbnail thumb;
  if (grp::MakeThumbnail(picture, static_cast<std::uint32_t>(thumb_size), thumb) == grp::Refusal::None) {
    // The page's canvas takes red, green, blue, alpha.
    std::uint8_t* p = thumb.bgra.get();
    for (std::size_t i = 0; i < thumb.byte_count(); i += 4) std::swap(p[i], p[i + 2]);
    val small = val::object();
    small.set("width", thumb.size.width);
    small.set("height", thumb.size.height);
    small.set("rgba", val::global("Uint8ClampedArray")
                          .new_(emscripten::typed_memory_view(thumb.byte_count(), p)));
    out.set("thumb", small);
  }
  return out;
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
  emscripten::function("open", &Open);
  emscripten::function("describe", &Describe);
  emscripten::function("endsInPal", &EndsInPal);
  emscripten::function("isSupported", &IsSupported);
  emscripten::function("outputName", &OutputName);
  emscripten::function("checkSize", &CheckSize);
  emscripten::function("encode", &Encode);
  emscripten::function("outputPalettePath", &OutputPalettePath);
}
