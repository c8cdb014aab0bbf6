#include "convert.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "grp_image.h"
#include "grp_pair_writer.h"
#include "memory_budget.h"
#include "output_file.h"
#include "png_io.h"

namespace zedevgrp {
namespace {

grp::ImageView ImageOf(const PngImage& png) {
  return grp::ImageView{png.width, png.height, png.indexed, png.palette, png.pixels};
}

}  // namespace

std::string WritePicture(std::FILE* file, ImageKind kind, const grp::DecodedGrp& picture,
                         const grp::PaletteTable& table) {
  const auto width = static_cast<std::uint32_t>(picture.dims.width);
  const auto height = static_cast<std::uint32_t>(picture.dims.height);
  const std::ptrdiff_t stride = grp::RowStride(picture.dims.width);
  std::string error;
  if (kind == ImageKind::Png) {
    std::array<Rgba, 256> palette;
    for (int i = 0; i < 256; ++i)
      palette[i] = Rgba{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 255};
    const IndexedRows rows{picture.block.data() + (height - 1) * stride, -stride};
    if (!WriteIndexedPng(file, width, height, rows, palette, error)) return error;
    return "";
  }

  // An 8-bit BMP is the decoded block as it stands: bottom-up rows padded
  // to four bytes, after the headers and the 256-entry colour table.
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
  const auto image_size = static_cast<std::uint32_t>(picture.block.size());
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
  for (const grp::RgbQuad& q : table) {
    head.push_back(q.rgbBlue);
    head.push_back(q.rgbGreen);
    head.push_back(q.rgbRed);
    head.push_back(0);
  }
  // The headers, then the block straight from where it was decoded: no
  // second copy of the picture in memory.
  if (!WriteBytes(file, head.data(), head.size(), error) ||
      !WriteBytes(file, picture.block.data(), picture.block.size(), error))
    return error;
  return "";
}

std::string ConvertToImage(const std::string& grp_path, const std::string& palette_override,
                           const std::string& out_path, ImageKind kind, std::string& palette_used) {
  const std::optional<FileStamp> before = StampOf(grp_path);
  grp::FileBytes file;
  errno = 0;
  const grp::ReadStatus status = grp::ReadWholeFile(grp_path.c_str(), file);
  if (status == grp::ReadStatus::OpenFailed) return grp::DescribeOpenFailure(grp_path, errno);
  if (status != grp::ReadStatus::Ok) return grp::DescribeReadFailure(status, errno);
  if (!before || StampOf(grp_path) != before) return kChangedWhileRead;
  // The block, the one-piece compression of a small picture, the file: taken
  // from the batch's budget before the block is allocated.
  std::optional<MemoryBudget::Hold> hold;
  if (const std::optional<grp::GrpDimensions> dims = grp::ScanGrpBytes(file.span()))
    if (const std::optional<std::uint64_t> block = grp::PixelBlockSize(*dims, grp::kBlockLimit))
      hold.emplace(ConversionBudget().Take(*block + std::min<std::uint64_t>(*block, 2 * kWholeIdatBytes) +
                                           file.size));
  grp::DecodedGrp picture;
  if (std::string error = grp::DecodeGrpBytes(file.span(), picture); !error.empty()) return error;
  file = grp::FileBytes{};
  grp::PaletteTable table;
  grp::PaletteSearch search;
  if (std::string error = grp::LoadPaletteFile(grp_path, palette_override, table, search);
      !error.empty())
    return error;
  palette_used = search.found;
  if (std::string error = grp::NameRefusal(grp_path, palette_override); !error.empty())
    return error;
  if (SameFile(out_path, search.found))
    return "its output " + out_path + " would replace its palette " + search.found;
  grp::PendingFile out(out_path);
  if (!out.ok()) return out.error();
  if (std::string error = WritePicture(out.stream(), kind, picture, table); !error.empty())
    return out_path + ": " + error;
  if (!out.Commit()) return out.error();
  return "";
}

std::string ConvertFromPng(const std::string& png_path, const std::string& grp_path,
                           std::string& pal_path) {
  if (std::string error = grp::OutputPalettePath(grp_path, pal_path); !error.empty())
    return error;
  const std::optional<FileStamp> before = StampOf(png_path);
  // The pixels as read, the encoder's indices and the block it decodes back.
  std::optional<MemoryBudget::Hold> hold;
  if (const std::optional<PngHeader> header = PeekPngHeader(png_path);
      header && std::uint64_t{header->width} * header->height <= kMaxPngPixels)
    hold.emplace(ConversionBudget().Take(std::uint64_t{header->width} * header->height *
                                         (header->indexed ? 3 : 6)));
  PngImage image;
  std::string error;
  if (!ReadPng(png_path, image, error, grp::CheckGrpSize)) return error;
  if (!before || StampOf(png_path) != before) return kChangedWhileRead;
  grp::EncodedGrp encoded;
  if (error = grp::EncodeImage(ImageOf(image), encoded); !error.empty()) return error;

  grp::PendingFile grp_file(grp_path);
  if (!grp_file.Write(encoded.grp)) return grp_file.error();
  grp::PendingFile pal_file(pal_path);
  if (!pal_file.Write(encoded.pal)) return pal_file.error();
  // The palette first and the picture last: the plug-in lists a picture
  // only with its palette there.
  if (!grp::CommitPair(pal_file, grp_file, error)) return error;
  return "";
}

}  // namespace zedevgrp
