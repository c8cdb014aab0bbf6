// The browser page's way into the codec: the tools' file-level operations on
// paths in the module's in-memory file system, their answers turned into
// plain JavaScript objects. The worker writes the chosen files there under
// their own names, so the naming rule, the support rule and every message
// are the codec's own.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "grp_codec.h"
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

// What `zedevgrp info PATH` prints, and whether it accepts the file.
val Describe(const std::string& path) {
  const grp::GrpReport report = grp::DescribeGrp(path, "");
  val out = val::object();
  out.set("text", report.text);
  out.set("ok", report.ok);
  return out;
}

// Whether the name is a palette's, never a picture's.
bool EndsInPal(const std::string& path) { return grp::EndsInPal(path.c_str(), path.size()); }

// Whether a viewer with the plug-in would list the file at `path`.
bool IsSupported(const std::string& path) {
  return grp::IsSupportedWith(path.c_str(), path.size(), grp::OpenFileForReading);
}

// Opens names read-only as the plug-in does, and keeps the last name that
// opened after the first (the picture's own): the palette the naming rule
// found.
struct FindingOpener {
  std::string* found;
  bool* picture_opened;
  grp::FilePtr operator()(const char* name) const {
    grp::FilePtr stream = grp::OpenFileForReading(name);
    // Unbuffered: each read of the stream is then one read of the chosen
    // file (a blob read, the costly part), not one for the caller's bytes
    // and another for the stream's buffer.
    if (stream) std::setvbuf(stream.get(), nullptr, _IONBF, 0);
    if (stream && *picture_opened) *found = name;
    *picture_opened = true;
    return stream;
  }
};

// The picture at `path` with its palette, through the picture API, holding
// itself to a pixel block of at most `limit` bytes, checked from the scanned
// size before anything is allocated for the pixels. Returns { width, height,
// indices (rows top first, one byte a pixel), palette (256 RGBA entries, as
// to-png writes them), found, endMark }, or { refusal (the Refusal's number),
// words } and, for a picture larger than `limit`, its width, height and
// block size too. Every allocation failure is a refusal: the module is
// linked so that malloc answers null instead of aborting.
val Decode(const std::string& path, double limit) {
  val out = val::object();
  std::string found;
  bool picture_opened = false;
  grp::Picture picture;
  const grp::Refusal refusal =
      grp::OpenPictureWith(path.c_str(), path.size(), FindingOpener{&found, &picture_opened},
                           static_cast<std::uint64_t>(limit), picture);
  if (refusal != grp::Refusal::None) {
    out.set("refusal", static_cast<int>(refusal));
    out.set("words", std::string(grp::RefusalText(refusal)));
    if (refusal == grp::Refusal::TooLarge) {
      if (const std::optional<grp::GrpDimensions> dims = grp::ScanGrpFile(path.c_str())) {
        out.set("width", dims->width);
        out.set("height", dims->height);
        if (const auto block = grp::PixelBlockSize(*dims, UINT64_MAX))
          out.set("block", static_cast<double>(*block));
      }
    }
    return out;
  }
  std::uint8_t rgba[256 * 4];
  for (int i = 0; i < 256; ++i) {
    picture.Rgb(i, rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]);
    rgba[4 * i + 3] = 255;
  }
  out.set("width", picture.dims.width);
  out.set("height", picture.dims.height);
  out.set("indices", CopyOut(picture.indices.get(), picture.pixel_count()));
  out.set("palette", CopyOut(rgba, sizeof rgba));
  out.set("found", found);
  out.set("endMark", picture.end_mark);
  return out;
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
                             indexed, entries, pixel_bytes};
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
  emscripten::function("describe", &Describe);
  emscripten::function("endsInPal", &EndsInPal);
  emscripten::function("isSupported", &IsSupported);
  emscripten::function("decode", &Decode);
  emscripten::function("checkSize", &CheckSize);
  emscripten::function("encode", &Encode);
  emscripten::function("outputPalettePath", &OutputPalettePath);
}
