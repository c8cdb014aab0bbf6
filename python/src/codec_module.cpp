// zedevgrp._codec: the codec's byte and file operations for Python.
//
// A shell over the codec, its examination and its words: paths arrive as bytes
// (os.fsencode), pixels as C-contiguous uint8 arrays, and every answer goes
// back as numpy arrays, bytes or str. Every message is the codec's, in the
// words zedevgrp uses. The reading and decoding run without the GIL; nothing
// inside those sections touches a Python object.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "grp_census.h"
#include "grp_codec.h"
#include "grp_examine.h"
#include "grp_image.h"
#include "grp_keep_palette.h"
#include "grp_picture.h"
#include "grp_pair_writer.h"
#include "grp_report.h"
#include "memory_budget.h"
#include "platform_layer.h"
#include "steady_read.h"

namespace py = pybind11;

namespace {

using Indices = py::array_t<std::uint8_t, py::array::c_style>;

PyObject* g_error = nullptr;  // zedevgrp.Error, a ValueError

// Text that may hold file names, decoded the way os.fsdecode does.
py::str FsText(const std::string& text) {
  PyObject* s = PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  PyErr_SetObject(type, FsText(message).ptr());
  throw py::error_already_set();
}

bool Missing(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
}

// The bytes of any object with a C-contiguous buffer (bytes, bytearray,
// memoryview, numpy array), held until this object goes away.
class ByteView {
 public:
  explicit ByteView(const py::object& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~ByteView() { PyBuffer_Release(&view_); }
  ByteView(const ByteView&) = delete;
  ByteView& operator=(const ByteView&) = delete;
  std::span<const std::uint8_t> span() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

// The picture's rows, top first, handed to numpy without a copy: the array
// owns the codec's buffer from here on.
Indices RowsOf(grp::Picture& picture) {
  const auto width = static_cast<std::size_t>(picture.dims.width);
  const auto height = static_cast<std::size_t>(picture.dims.height);
  std::uint8_t* const rows = picture.indices.get();
  py::capsule owner(rows, [](void* p) { std::free(p); });
  picture.indices.release();
  return Indices({height, width}, rows, owner);
}

py::array_t<std::uint8_t> PaletteArray(const grp::PaletteTable& table) {
  py::array_t<std::uint8_t> colours({std::size_t{256}, std::size_t{3}});
  grp::ColourTableBytes(table, 3, colours.mutable_data());
  return colours;
}

bool IsPaletteRefusal(grp::Refusal r) {
  return r == grp::Refusal::NoPaletteName || r == grp::Refusal::NoPalette ||
         r == grp::Refusal::PaletteTooShort;
}

// Raises a palette search's failure: FileNotFoundError when none of the
// names tried exists, else zedevgrp.Error.
[[noreturn]] void RaisePaletteFailure(const std::string& picture, const grp::PaletteSearch& search) {
  bool none_exists = !search.tried.empty() && search.found.empty();
  for (const grp::PaletteCandidate& c : search.tried) none_exists = none_exists && Missing(c.name);
  Raise(none_exists ? PyExc_FileNotFoundError : g_error,
        picture + ": " + grp::PaletteFailure(search, picture));
}

py::tuple ReadFile(const std::string& path, const std::optional<std::string>& palette) {
  grp::Picture picture;
  grp::Examination e;
  std::string error;
  bool picture_missing = false, changed = false;
  {
    py::gil_scoped_release nogil;
    // A picture rewritten in place while it is read may mix two versions.
    const grp::SteadyRead steady(path);
    // The file and the picture's block, taken from the budget every reading
    // thread of this process shares before the block is allocated.
    std::optional<grp::MemoryBudget::Hold> hold;
    const auto take_budget = [&](const grp::Examination& seen, std::size_t file_bytes) {
      hold.emplace(grp::ConversionBudget().Take(seen.plugin.block_bytes + file_bytes));
    };
    grp::WholeFile file;
    e = grp::ExaminePicture(path, palette.value_or(""), grp::Look::ForConversion,
                            grp::platform::FileKindAt, &picture, take_budget, &file);
    error = grp::RefusalWords(e, grp::RefusalReader::Viewer);
    changed = error.empty() && !steady.Holds(file.span());
    if (!error.empty() && !IsPaletteRefusal(e.converter_refusals.front())) picture_missing = Missing(path);
  }
  if (changed) Raise(g_error, path + ": " + grp::kChangedWhileRead);
  if (!error.empty()) {
    const grp::Refusal first = e.converter_refusals.front();
    if (IsPaletteRefusal(first)) RaisePaletteFailure(path, e.palette);
    if (first == grp::Refusal::NoMemory && e.read.status == grp::ReadStatus::Ok)
      throw std::bad_alloc();
    Raise(picture_missing ? PyExc_FileNotFoundError : g_error, path + ": " + error);
  }
  return py::make_tuple(RowsOf(picture), PaletteArray(picture.table), FsText(e.palette.found));
}

// GRP bytes to (indices, palette); `pal_bytes` may be None, and then so is
// the palette.
py::tuple Decode(const py::object& grp_bytes, const py::object& pal_bytes) {
  const ByteView grp_view(grp_bytes);
  std::optional<ByteView> pal_view;
  if (!pal_bytes.is_none()) pal_view.emplace(pal_bytes);
  grp::Picture picture;
  grp::Refusal refusal;
  std::string error;
  {
    py::gil_scoped_release nogil;
    refusal = grp::DecodePicture(grp_view.span(), grp::kBlockLimit, picture);
    if (refusal != grp::Refusal::None && refusal != grp::Refusal::NoMemory)
      error = grp::RefusalWords(grp::ExaminationOfDecode(grp_view.span(), refusal, picture),
                                grp::RefusalReader::Converter);
    if (refusal == grp::Refusal::None && pal_view)
      error = grp::PaletteTableFromBytes("the palette", pal_view->span(), picture.table);
  }
  if (refusal == grp::Refusal::NoMemory) throw std::bad_alloc();
  if (!error.empty()) Raise(g_error, error);
  if (!pal_view) return py::make_tuple(RowsOf(picture), py::none());
  const grp::PaletteTable table = picture.table;
  return py::make_tuple(RowsOf(picture), PaletteArray(table));
}

// The picture in `grp_bytes` as its rows, top first, in the one block the
// picture API decodes into: the array owns that block, so the pixels are
// held once. `size` is (width, height) from an earlier scan of the same
// bytes, which is then not repeated. Refuses a block larger than
// kBlockLimit before allocating it.
Indices DecodeRows(const py::object& grp_bytes, const std::optional<std::pair<std::int32_t, std::int32_t>>& size) {
  const ByteView view(grp_bytes);
  grp::Picture picture;
  grp::Refusal refusal;
  {
    py::gil_scoped_release nogil;
    refusal = size ? grp::DecodeScannedPicture(view.span(), {size->first, size->second},
                                               grp::kBlockLimit, picture)
                   : grp::DecodePicture(view.span(), grp::kBlockLimit, picture);
  }
  if (refusal == grp::Refusal::NotGrp) Raise(g_error, grp::DescribeScanRefusal(view.span()));
  if (refusal != grp::Refusal::None) Raise(g_error, grp::RefusalText(refusal));
  const auto width = static_cast<py::ssize_t>(picture.dims.width);
  const auto height = static_cast<py::ssize_t>(picture.dims.height);
  std::uint8_t* rows = picture.indices.release();
  py::capsule owner(rows, [](void* p) { std::free(p); });
  return Indices({height, width}, {width, py::ssize_t{1}}, rows, owner);
}

// zedevgrp from-png's size refusal for an image of `width` x `height`, asked
// of a shape before any pixel is touched; "" when the size is fine.
std::string CheckSize(std::uint64_t width, std::uint64_t height) {
  const auto clamp = [](std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX));
  };
  return grp::EncodeRefusalWords(grp::CheckGrpSize(clamp(width), clamp(height)));
}

py::tuple Scan(const py::object& grp_bytes) {
  const ByteView view(grp_bytes);
  std::optional<grp::GrpDimensions> dims;
  {
    py::gil_scoped_release nogil;
    dims = grp::ScanGrpBytes(view.span());
  }
  if (!dims)
    Raise(g_error, grp::DescribeScanRefusal(view.span()));
  return py::make_tuple(dims->width, dims->height);
}

py::tuple LoadPalette(const std::string& picture, const std::optional<std::string>& palette) {
  grp::PaletteTable table;
  grp::PaletteSearch search;
  {
    py::gil_scoped_release nogil;
    search = grp::FindPalette(picture, palette.value_or(""), table, grp::platform::FileKindAt);
  }
  if (search.refusal != grp::Refusal::None) RaisePaletteFailure(picture, search);
  return py::make_tuple(PaletteArray(table), FsText(search.found));
}

bool IsSupported(const std::string& path) {
  py::gil_scoped_release nogil;
  return grp::IsSupportedWith(path.c_str(), path.size(), grp::ReadOnlyOpener{});
}

// What info says, and its parts, from one examination of the file.
py::dict Info(const std::string& path, const std::optional<std::string>& palette) {
  grp::Examination e;
  {
    py::gil_scoped_release nogil;
    e = grp::ExaminePicture(path, palette.value_or(""), grp::Look::Full, grp::platform::FileKindAt);
  }
  const bool read = e.read.status == grp::ReadStatus::Ok;
  py::dict out;
  out["text"] = FsText(grp::DescribeExamination(e));
  out["accepted"] = e.accepted();
  out["reason"] = e.accepted() ? py::object(py::none())
                               : FsText(grp::RefusalWords(e, grp::RefusalReader::Info));
  out["supported"] = e.plugin.lists;
  out["size"] = e.dims ? py::object(py::make_tuple(e.dims->width, e.dims->height)) : py::none();
  py::list tried;
  for (const grp::PaletteCandidate& c : e.palette.tried) tried.append(FsText(c.name));
  out["palettes_tried"] = tried;
  out["palette_path"] = e.palette.found.empty() ? py::object(py::none()) : FsText(e.palette.found);
  out["palette_error"] = e.palette.refusal == grp::Refusal::None
                             ? py::object(py::none())
                             : FsText(grp::PaletteFailure(e.palette, path));
  if (read) {
    const grp::GrpCensus& census = e.census;
    py::dict tokens;
    tokens["bytes"] = census.bytes;
    tokens["terminators"] = census.terminators;
    tokens["runs"] = census.runs;
    tokens["zero_runs"] = census.zero_runs;
    tokens["run_pixels"] = census.run_pixels;
    tokens["literals"] = census.literals;
    tokens["high_literals"] = census.high_literals;
    tokens["empty_rows"] = census.empty_rows;
    tokens["end_row_pixels"] = census.end_row_pixels;
    tokens["tail_bytes"] = census.tail_bytes;
    out["tokens"] = tokens;
  } else {
    out["tokens"] = py::none();
  }
  return out;
}

// The palette name written beside `grp_path`, or zedevgrp from-png's refusal
// of the name.
py::str OutputPalettePath(const std::string& grp_path) {
  const grp::PaletteNameAnswer named = grp::OutputPaletteName(grp_path);
  if (!named.ok()) Raise(g_error, grp::PictureNameWords(named));
  return FsText(named.pal_path);
}

// Raises a failed write: OSError of the kind errno gives (FileNotFoundError
// for a missing folder, PermissionError, ...) with zedevgrp's words, or
// zedevgrp.Error when the system did not refuse.
void RaiseWriteFailure(const grp::WriteAnswer& result) {
  if (result.ok()) return;
  const std::string words = grp::WriteRefusalWords(result);
  if (result.system_error == 0) Raise(g_error, words);
  py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(result.system_error,
                                                                       FsText(words));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// Writes a picture and its palette as a pair, both whole or neither.
void WritePair(const std::string& grp_path, const std::string& pal_path, const py::bytes& grp,
               const py::bytes& pal) {
  const ByteView grp_view(grp), pal_view(pal);
  grp::WriteAnswer result;
  {
    py::gil_scoped_release nogil;
    result = grp::WritePair(grp_path, pal_path, grp_view.span(), pal_view.span());
  }
  RaiseWriteFailure(result);
}

// Writes one file whole or not at all.
void WriteFile(const std::string& path, const py::bytes& data) {
  const ByteView view(data);
  grp::WriteAnswer result;
  {
    py::gil_scoped_release nogil;
    result = grp::WriteWholeFile(path, view.span());
  }
  RaiseWriteFailure(result);
}

py::tuple Finish(const std::string& error, const grp::EncodedGrp& encoded) {
  if (!error.empty()) Raise(g_error, error);
  return py::make_tuple(
      py::bytes(reinterpret_cast<const char*>(encoded.grp.data()), encoded.grp.size()),
      py::bytes(reinterpret_cast<const char*>(encoded.pal.data()), encoded.pal.size()));
}

// An indexed picture: `indices` (height, width), `palette` (n, 3) or (n, 4)
// with alpha, n at most 256.
py::tuple Encode(const Indices& indices, const Indices& palette) {
  if (indices.ndim() != 2) throw py::value_error("indices must have shape (height, width)");
  if (palette.ndim() != 2 || (palette.shape(1) != 3 && palette.shape(1) != 4) ||
      palette.shape(0) > 256)
    throw py::value_error("palette must have shape (n, 3) or (n, 4) with n at most 256");
  const auto channels = static_cast<std::size_t>(palette.shape(1));
  std::vector<grp::Rgba> colours(static_cast<std::size_t>(palette.shape(0)));
  const std::uint8_t* p = palette.data();
  for (std::size_t i = 0; i < colours.size(); ++i, p += channels)
    colours[i] = grp::Rgba{p[0], p[1], p[2], channels == 4 ? p[3] : std::uint8_t{255}};
  const grp::ImageView image{static_cast<std::uint32_t>(indices.shape(1)),
                             static_cast<std::uint32_t>(indices.shape(0)), true, colours,
                             {indices.data(), static_cast<std::size_t>(indices.size())},
                             "the PNG"};  // as zedevgrp from-png says it
  grp::EncodedGrp encoded;
  std::string error;
  {
    py::gil_scoped_release nogil;
    error = grp::EncodeRefusalWords(grp::EncodeImage(image, encoded));
  }
  return Finish(error, encoded);
}

// A picture of colours: `pixels` (height, width, 4), R G B A.
py::tuple EncodeRgba(const Indices& pixels) {
  if (pixels.ndim() != 3 || pixels.shape(2) != 4)
    throw py::value_error("pixels must have shape (height, width, 4)");
  const grp::ImageView image{static_cast<std::uint32_t>(pixels.shape(1)),
                             static_cast<std::uint32_t>(pixels.shape(0)), false, {},
                             {pixels.data(), static_cast<std::size_t>(pixels.size())}};
  grp::EncodedGrp encoded;
  std::string error;
  {
    py::gil_scoped_release nogil;
    error = grp::EncodeRefusalWords(grp::EncodeImage(image, encoded));
  }
  return Finish(error, encoded);
}

// A picture written back onto a kept palette (grp_keep_palette.h): `pal`
// the palette file's bytes, `original` the original GRP's bytes or None.
// `pixels` is (height, width, 4) RGBA; or (height, width) indices with
// `colours` (n, 4) their own palette, mapped by colour; or (height, width)
// indices without colours: indices of the kept palette itself, kept as they
// are (the rule maps each onto itself, refusing what it refuses).
py::tuple EncodeLike(const Indices& pixels, const py::object& pal,
                     const std::optional<Indices>& colours, const std::optional<py::object>& original) {
  const bool rgba = pixels.ndim() == 3 && pixels.shape(2) == 4;
  if (!rgba && pixels.ndim() != 2)
    throw py::value_error("pixels must have shape (height, width, 4) or (height, width)");
  if (colours && (colours->ndim() != 2 || colours->shape(1) != 4 || colours->shape(0) > 256))
    throw py::value_error("colours must have shape (n, 4) with n at most 256");
  const ByteView pal_view(pal);
  std::optional<ByteView> grp_view;
  if (original) grp_view.emplace(*original);
  const auto width = static_cast<std::uint32_t>(pixels.shape(1));
  const auto height = static_cast<std::uint32_t>(pixels.shape(0));
  const std::span<const std::uint8_t> bytes{pixels.data(), static_cast<std::size_t>(pixels.size())};
  std::vector<grp::Rgba> palette;
  if (colours) {
    const std::uint8_t* p = colours->data();
    for (py::ssize_t i = 0; i < colours->shape(0); ++i, p += 4)
      palette.push_back(grp::Rgba{p[0], p[1], p[2], p[3]});
  }
  grp::EncodedGrp encoded;
  grp::KeepResult result;
  {
    py::gil_scoped_release nogil;
    const std::span<const std::uint8_t> grp_bytes =
        grp_view ? grp_view->span() : std::span<const std::uint8_t>{};
    if (rgba || colours) {
      const grp::ImageView image{width, height, !rgba, palette, bytes, "the image"};
      result = grp::EncodeLikeBytes(image, grp_bytes, pal_view.span(), encoded);
    } else if (const std::optional<grp::PaletteTable> table = grp::PaletteFromBytes(pal_view.span());
               !table) {
      result.refusal = grp::KeepRefusal::PaletteTooShort;
      result.palette_bytes = pal_view.span().size();
    } else {
      // The indices as their own original, over the kept palette's colours.
      for (const grp::RgbQuad& q : *table) palette.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue, 255});
      grp::Picture as_given;
      grp::Picture like;
      if (!grp_bytes.empty() &&
          (result.original_refusal = grp::DecodePicture(grp_bytes, grp::kBlockLimit, like)) !=
              grp::Refusal::None) {
        result.refusal = grp::KeepRefusal::OriginalNotGrp;
      } else if (!grp_bytes.empty() && (static_cast<std::uint32_t>(like.dims.width) != width ||
                                        static_cast<std::uint32_t>(like.dims.height) != height)) {
        result.refusal = grp::KeepRefusal::SizeDiffers;
        result.width = width;
        result.height = height;
        result.original = like.dims;
      } else {
        as_given.dims = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
        as_given.indices.reset(static_cast<std::uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1)));
        if (!as_given.indices) {
          result.refusal = grp::KeepRefusal::NoMemory;
        } else {
          if (!bytes.empty()) std::memcpy(as_given.indices.get(), bytes.data(), bytes.size());
          const grp::ImageView image{width, height, true, palette, bytes, "the image"};
          result = grp::EncodeKeepingPalette(
              image, grp::KeptPalette{pal_view.span(), &as_given, {}}, encoded);
        }
      }
    }
  }
  if (!result.ok()) Raise(g_error, grp::KeepRefusalWords(result));
  return Finish("", encoded);
}

}  // namespace

PYBIND11_MODULE(_codec, m) {
  m.doc() = "The zedevGRP codec's byte and file operations (use the zedevgrp package).";
  g_error = PyErr_NewExceptionWithDoc(
      "zedevgrp.Error",
      "A GRP picture or palette the codec refuses, in the words zedevgrp uses.", PyExc_ValueError,
      nullptr);
  if (!g_error) throw py::error_already_set();
  m.attr("Error") = py::reinterpret_borrow<py::object>(g_error);

  m.def("read_file", &ReadFile, py::arg("path"), py::arg("palette") = py::none(),
        "Decodes the GRP file at `path` (bytes) with its palette: (indices, palette, palette_path).");
  m.def("decode", &Decode, py::arg("grp"), py::arg("pal") = py::none(),
        "Decodes GRP and PAL bytes: (indices, palette), palette None without PAL bytes.");
  m.def("decode_rows", &DecodeRows, py::arg("grp"), py::arg("size") = py::none(),
        "Decodes GRP bytes into (height, width) indices held once, in the decoder's own block.");
  m.def("check_size", &CheckSize, py::arg("width"), py::arg("height"),
        "Why an image of this size cannot be a GRP picture, or \"\" when it can.");
  m.def("scan", &Scan, py::arg("grp"), "The (width, height) of GRP bytes, or Error saying why not.");
  m.def("load_palette", &LoadPalette, py::arg("picture"), py::arg("palette") = py::none(),
        "The palette of the picture at `picture` (bytes): (palette, palette_path).");
  m.def("is_supported", &IsSupported, py::arg("path"), "The plug-in's support rule for `path`.");
  m.def("info", &Info, py::arg("path"), py::arg("palette") = py::none(),
        "What zedevgrp info says about `path`, with its parts.");
  m.def("output_palette_path", &OutputPalettePath, py::arg("grp_path"),
        "The palette path written beside `grp_path`, or Error when the name cannot be written.");
  m.def("write_pair", &WritePair, py::arg("grp_path"), py::arg("pal_path"), py::arg("grp"),
        py::arg("pal"),
        "Writes GRP and PAL bytes to their paths (bytes) as a pair, both whole or neither.");
  m.def("write_file", &WriteFile, py::arg("path"), py::arg("data"),
        "Writes bytes to `path` (bytes) whole or not at all.");
  m.def("encode", &Encode, py::arg("indices"), py::arg("palette"),
        "Encodes an indexed picture: (grp_bytes, pal_bytes).");
  m.def("encode_like", &EncodeLike, py::arg("pixels"), py::arg("pal"),
        py::arg("colours") = py::none(), py::arg("original") = py::none(),
        "A picture written back onto a kept palette: (grp_bytes, pal_bytes), the palette's own.");
  m.def("encode_rgba", &EncodeRgba, py::arg("pixels"),
        "Encodes an RGBA picture of at most 128 colours: (grp_bytes, pal_bytes).");
}
