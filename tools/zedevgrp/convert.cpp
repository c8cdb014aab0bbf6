#include "convert.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "grp_image.h"
#include "grp_pair_writer.h"
#include "grp_report.h"
#include "memory_budget.h"
#include "output_file.h"
#include "png_io.h"
#include "platform_layer.h"
#include "steady_read.h"

namespace zedevgrp {
namespace {

// The encoder's size refusal in words, as ReadPng asks it of the header.
std::string SizeWords(std::uint32_t width, std::uint32_t height) {
  return grp::EncodeRefusalWords(grp::CheckGrpSize(width, height));
}

grp::ImageView ImageOf(const PngImage& png) {
  return grp::ImageView{png.width, png.height, png.indexed, png.palette, png.pixels, "the PNG"};
}

}  // namespace

std::string WritePicture(std::FILE* file, ImageKind kind, const grp::Picture& picture) {
  const auto width = static_cast<std::uint32_t>(picture.dims.width);
  const auto height = static_cast<std::uint32_t>(picture.dims.height);
  const std::uint8_t* const rows = picture.indices.get();
  std::string error;
  if (kind == ImageKind::Png) {
    std::uint8_t rgba[256 * 4];
    grp::ColourTableBytes(picture.table, 4, rgba);
    std::array<Rgba, 256> palette;
    static_assert(sizeof palette == sizeof rgba);
    std::memcpy(palette.data(), rgba, sizeof rgba);
    const IndexedRows top_down{rows, static_cast<std::ptrdiff_t>(width)};
    if (!WriteIndexedPng(file, width, height, top_down, palette, error)) return error;
    return "";
  }

  // An 8-bit BMP is the plug-in's block: bottom-up rows padded to four
  // bytes, after the headers and the 256-entry colour table.
  const std::size_t stride = static_cast<std::size_t>(grp::RowStride(picture.dims.width));
  std::vector<std::uint8_t> head;
  auto put16 = [&](std::uint32_t v) {
    head.push_back(static_cast<std::uint8_t>(v));
    head.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  const std::uint32_t pixel_offset = 14 + 40 + sizeof(grp::PaletteTable);
  const auto image_size = static_cast<std::uint32_t>(stride * height);
  head.push_back('B');
  head.push_back('M');
  put32(pixel_offset + image_size);
  put32(0);
  put32(pixel_offset);
  put32(40);
  put32(width);
  put32(height);
  put16(1);
  put16(8);
  put32(0);  // no compression
  put32(image_size);
  put32(2835);  // 72 dots per inch
  put32(2835);
  put32(256);
  put32(0);
  for (const grp::RgbQuad& q : picture.table) {
    head.push_back(q.rgbBlue);
    head.push_back(q.rgbGreen);
    head.push_back(q.rgbRed);
    head.push_back(0);
  }
  if (!WriteBytes(file, head.data(), head.size(), error)) return error;
  // The rows last first, each padded, gathered a few at a time into a
  // buffer of about 1 MiB: no second copy of the whole picture, and few
  // writes even for narrow rows.
  const std::size_t rows_at_once = std::max<std::size_t>(1, (std::size_t{1} << 20) / stride);
  std::vector<std::uint8_t> chunk(rows_at_once * stride, 0);
  for (std::uint32_t y = height; y > 0;) {
    std::size_t filled = 0;
    for (; y > 0 && filled < chunk.size(); filled += stride) {
      --y;
      std::memcpy(chunk.data() + filled, rows + static_cast<std::size_t>(y) * width, width);
    }
    if (const int e = grp::platform::WriteAll(file, chunk.data(), filled); e != 0)
      return std::string("write failed: ") + std::strerror(e);
  }
  if (!WriteBytes(file, nullptr, 0, error)) return error;
  return "";
}

std::string WritePicture(const std::string& path, ImageKind kind, const grp::Picture& picture) {
  std::unique_ptr<std::FILE, grp::FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return std::string("cannot create: ") + std::strerror(errno);
  if (std::string error = WritePicture(file.get(), kind, picture); !error.empty()) return error;
  if (std::fclose(file.release()) != 0)
    return std::string("write failed: ") + std::strerror(grp::platform::WriteFailure());
  return "";
}

std::string ConvertToImage(const std::string& grp_path, const std::string& palette_override,
                           const std::string& out_path, ImageKind kind, std::string& palette_used) {
  const std::optional<FileStamp> before = StampOf(grp_path);
  const grp::SteadyRead steady(grp_path);
  // The block, the one-piece compression of a small picture, the file: taken
  // from the batch's budget before the block is allocated.
  std::optional<grp::MemoryBudget::Hold> hold;
  const auto take_budget = [&](const grp::Examination& seen, std::size_t file_bytes) {
    const std::uint64_t block = seen.plugin.block_bytes;
    hold.emplace(grp::ConversionBudget().Take(
        block + std::min<std::uint64_t>(block, 2 * kWholeIdatBytes) + file_bytes));
  };
  grp::Picture picture;
  grp::WholeFile file;
  const grp::Examination e =
      grp::ExaminePicture(grp_path, palette_override, grp::Look::ForConversion,
                          grp::platform::FileKindAt, &picture, take_budget, &file);
  // A picture rewritten in place while it was read may mix two versions.
  if (e.read.status == grp::ReadStatus::Ok &&
      (!before || StampOf(grp_path) != before || !steady.Holds(file.span())))
    return kChangedWhileRead;
  file = {};
  // The picture's buffer not to be had is memory running out, which fails
  // this job alone as anywhere else in a conversion.
  if (!e.accepted() && e.converter_refusals.front() == grp::Refusal::NoMemory &&
      e.read.status == grp::ReadStatus::Ok)
    throw std::bad_alloc();
  if (std::string error = grp::RefusalWords(e, grp::RefusalReader::Converter); !error.empty())
    return error;
  palette_used = e.palette.found;
  if (SameFile(out_path, e.palette.found))
    return "its output " + out_path + " would replace its palette " + e.palette.found;
  grp::PendingFile out(out_path);
  if (!out.ok()) return grp::WriteRefusalWords(out.answer());
  if (std::string error = WritePicture(out.stream(), kind, picture); !error.empty())
    return out_path + ": " + error;
  if (!out.Commit()) return grp::WriteRefusalWords(out.answer());
  return "";
}

std::string ConvertFromPng(const std::string& png_path, const std::string& grp_path,
                           std::string& pal_path) {
  grp::KeepResult unused;
  return ConvertFromPngKeeping(png_path, grp_path, grp::KeptOriginal{}, pal_path, unused);
}

std::string ConvertFromPngKeeping(const std::string& png_path, const std::string& grp_path,
                                  const grp::KeptOriginal& kept, std::string& pal_path,
                                  grp::KeepResult& mapped) {
  const grp::PaletteNameAnswer named = grp::OutputPaletteName(grp_path);
  if (!named.ok()) return grp::PictureNameWords(named);
  pal_path = named.pal_path;
  const std::optional<FileStamp> before = StampOf(png_path);
  // The pixels as read, the encoder's indices and the block it decodes back.
  std::optional<grp::MemoryBudget::Hold> hold;
  if (const std::optional<PngHeader> header = PeekPngHeader(png_path);
      header && std::uint64_t{header->width} * header->height <= kMaxPngPixels)
    hold.emplace(grp::ConversionBudget().Take(std::uint64_t{header->width} * header->height *
                                              (header->indexed ? 3 : 6)));
  PngImage image;
  std::string error;
  if (!ReadPng(png_path, image, error, SizeWords)) return error;
  if (!before || StampOf(png_path) != before) return kChangedWhileRead;
  grp::EncodedGrp encoded;
  if (kept.pal.size == 0) {
    if (const grp::EncodeAnswer answer = grp::EncodeImage(ImageOf(image), encoded); !answer.ok())
      return grp::EncodeRefusalWords(answer);
  } else if (mapped = grp::EncodeKeepingPalette(ImageOf(image), kept.view(), encoded);
             !mapped.ok()) {
    return grp::KeepRefusalWords(mapped);
  }

  grp::PendingFile grp_file(grp_path);
  if (!grp_file.Write(encoded.grp)) return grp::WriteRefusalWords(grp_file.answer());
  grp::PendingFile pal_file(pal_path);
  if (!pal_file.Write(encoded.pal)) return grp::WriteRefusalWords(pal_file.answer());
  // The palette first and the picture last: the plug-in lists a picture
  // only with its palette there.
  return grp::WriteRefusalWords(grp::CommitPair(pal_file, grp_file));
}

}  // namespace zedevgrp
