// The browser page's way into the codec: the tools' file-level operations on
// paths in the module's in-memory file system (the examination, the naming
// rules, the encoder), their answers turned into plain JavaScript objects. The worker writes the chosen files there under
// their own names, so the naming rule, the support rule and every message
// are the codec's own.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "grp_examine.h"
#include "grp_image.h"
#include "grp_picture.h"
#include "grp_report.h"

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

// Whether the name is a palette's, never a picture's.
bool EndsInPal(const std::string& path) { return grp::EndsInPal(path.c_str(), path.size()); }

// Whether a viewer with the plug-in would list the file at `path`.
bool IsSupported(const std::string& path) {
  return grp::IsSupportedWith(path.c_str(), path.size(), grp::ReadOnlyOpener{});
}

// The picture at `path`, examined and decoded in one reading of it and its
// palette: { text (what `zedevgrp info PATH` prints), ok (whether to-png
// converts it), tried }, then { reason } when it is refused, else { width,
// height, indices (rows top first, one byte a pixel), palette (256 RGBA
// entries, as to-png writes them), found }.
val Open(const std::string& path) {
  grp::Picture picture;
  const grp::Examination e = grp::ExaminePicture(path, "", grp::Look::Describe, &picture);
  val out = val::object();
  out.set("text", grp::DescribeExamination(e));
  out.set("ok", e.accepted());
  out.set("tried", Strings(e.palette.TriedNames()));
  if (!e.accepted()) {
    out.set("reason", grp::RefusedText(e));
    return out;
  }
  std::uint8_t rgba[256 * 4];
  grp::ColourTableBytes(picture.table, 4, rgba);
  out.set("width", picture.dims.width);
  out.set("height", picture.dims.height);
  out.set("indices", CopyOut(picture.indices.get(), picture.pixel_count()));
  out.set("palette", CopyOut(rgba, sizeof rgba));
  out.set("found", e.palette.found);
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
  std::string pal_path;
  if (std::string error = grp::OutputPalettePath(grp_path, pal_path); !error.empty())
    out.set("error", error);
  else
    out.set("path", pal_path);
  return out;
}

// zedevgrp from-png's size refusal, asked before any pixel is unpacked.
std::string CheckSize(double width, double height) {
  return grp::CheckGrpSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

// An image to GRP and PAL bytes, with from-png's refusals: `palette` holds
// RGBA entries (indexed images only), `pixels` one byte a pixel (indexed) or
// four (RGBA), rows top first. { error } or { grp, pal, colours }.
val Encode(double width, double height, bool indexed, const val& palette, const val& pixels) {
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
  if (std::string error = grp::EncodeImage(image, encoded); !error.empty()) {
    out.set("error", error);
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
  emscripten::function("endsInPal", &EndsInPal);
  emscripten::function("isSupported", &IsSupported);
  emscripten::function("outputName", &OutputName);
  emscripten::function("checkSize", &CheckSize);
  emscripten::function("encode", &Encode);
  emscripten::function("outputPalettePath", &OutputPalettePath);
}
