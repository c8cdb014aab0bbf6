/*
 * Turns a GRP file and its palette into a PNG or BMP, turns a PNG into a GRP and PAL pair, and
 * describes a GRP in text. On the way out, DecodeGrpFile fills a bottom-up pixel block,
 * LoadPalette fills the colour table, and WritePicture joins the two. On the way in, CheckGrpSize
 * bounds the size and EncodePng builds both files' bytes in memory, decoding the picture again
 * before accepting it. Both ways write under temporary names and rename last, so a failure before
 * the renames leaves the targets as they were. Errors travel up as strings, empty for success.
 */
#include "convert.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "grp_census.h"
#include "grp_encoder.h"
#include "output_file.h"
#include "zedevgrp_plugin.h"

namespace grpconv {
namespace {

// The largest pixel block the plug-in can hand its host (a Win32 local
// block); grpconv holds itself to the same, so what it makes, the plug-in
// opens.
constexpr std::uint64_t kBlockLimit = 0x7FFFFFFF;

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::string ReadFailure(grp::ReadStatus status, int error_number) {
  switch (status) {
    case grp::ReadStatus::Ok:
      return "";
    case grp::ReadStatus::OpenFailed:
      return std::string("cannot open: ") + std::strerror(error_number);
    case grp::ReadStatus::SizeFailed:
      return "cannot measure its size, or it is too large to read";
    case grp::ReadStatus::NoMemory:
      return "not enough memory to read it";
    case grp::ReadStatus::ShortRead:
      return "the file ended before its measured size";
  }
  return "cannot read it";
}

std::string Hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v & 0xFFu);
  return text;
}

// Turns an offset into top-down pixel data into column and row, counted from 0: offset 13 in rows
// of 5 gives (3, 2). The width must not be 0, since it divides.
std::string At(std::size_t offset, std::uint32_t width) {
  return "(" + std::to_string(offset % width) + ", " + std::to_string(offset / width) + ")";
}

// Compares the last three bytes without regard to ASCII case and without asking for a dot, so OPAL
// matches as well as x.pal.
bool EndsInPal(const std::string& path) {
  if (path.size() < 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  const std::size_t n = path.size();
  return lower(path[n - 3]) == 'p' && lower(path[n - 2]) == 'a' && lower(path[n - 1]) == 'l';
}

}  // namespace

// Fills `table` only when the palette was read and accepted; on failure the caller's table is left
// as it came. `search` is filled as names are tried, so a failure can still list them.
std::string LoadPalette(const std::string& picture, const std::string& palette_override,
                        grp::PaletteTable& table, PaletteSearch& search) {
  grp::FilePtr stream;
  if (!palette_override.empty()) {
    search.tried.push_back(palette_override);
    stream.reset(std::fopen(palette_override.c_str(), "rb"));
    if (!stream)
      return "cannot open palette " + palette_override + ": " + std::strerror(errno);
    search.found = palette_override;
  } else {
    // OpenCompanionPaletteWith supplies the names; the callback opens each one it is handed,
    // noting it first so that names that fail are listed too. `found` is set only when the open
    // worked.
    stream = grp::OpenCompanionPaletteWith(picture.c_str(), picture.size(), [&](const char* name) {
      search.tried.emplace_back(name);
      grp::FilePtr candidate(std::fopen(name, "rb"));
      if (candidate) search.found = name;
      return candidate;
    });
    if (!stream) {
      if (search.tried.empty())
        return "no palette name can be built from a path of " + std::to_string(picture.size()) +
               " bytes (the plug-in's names hold at most " + std::to_string(grp::kMaxPath - 1) +
               ")";
      return "no palette found (tried " + Join(search.tried) + ")";
    }
  }
  grp::FileBytes bytes;
  const grp::ReadStatus status = grp::ReadWholeStream(stream.get(), bytes);
  if (status != grp::ReadStatus::Ok)
    return "palette " + search.found + ": " + ReadFailure(status, errno);
  const std::optional<grp::PaletteTable> loaded = grp::PaletteFromBytes(bytes.span());
  if (!loaded)
    return "palette " + search.found + " holds " + std::to_string(bytes.size) +
           " bytes, fewer than its 128 colour words (256 bytes)";
  table = *loaded;
  return "";
}

std::string DecodeGrpFile(const std::string& path, DecodedGrp& out) {
  grp::FileBytes file;
  errno = 0;
  const grp::ReadStatus status = grp::ReadWholeFile(path.c_str(), file);
  if (status != grp::ReadStatus::Ok) return ReadFailure(status, errno);
  const std::optional<grp::GrpDimensions> dims = grp::ScanGrpBytes(file.span());
  if (!dims) return "not a GRP picture: " + grp::ExplainScanRefusal(grp::CountGrpTokens(file.span()));
  // The limit is tested before the block is allocated, so a file that scans to huge dimensions
  // costs a message and not the memory.
  const std::optional<std::uint64_t> size = grp::PixelBlockSize(*dims, kBlockLimit);
  if (!size)
    return "a picture of " + std::to_string(dims->width) + " x " + std::to_string(dims->height) +
           " pixels is larger than the plug-in's pixel block can be (" +
           std::to_string(kBlockLimit) + " bytes)";
  out.dims = *dims;
  out.block.assign(static_cast<std::size_t>(*size), 0);
  grp::DecodeGrpRows(file.span(), *dims, out.block, nullptr, nullptr);
  return "";
}

std::string WritePicture(const std::string& path, ImageKind kind, const DecodedGrp& picture,
                         const grp::PaletteTable& table) {
  const auto width = static_cast<std::uint32_t>(picture.dims.width);
  const auto height = static_cast<std::uint32_t>(picture.dims.height);
  const std::ptrdiff_t stride = grp::RowStride(picture.dims.width);
  std::string error;
  if (kind == ImageKind::Png) {
    std::array<Rgba, 256> palette;
    for (int i = 0; i < 256; ++i)
      palette[i] = Rgba{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 255};
    // PNG rows run top to bottom while the block runs bottom to top, so reading starts at the
    // block's last row and steps back. With 3 rows and a stride of 8 the rows are taken from
    // offsets 16, 8 and 0.
    const IndexedRows rows{picture.block.data() + (height - 1) * stride, -stride};
    if (!WriteIndexedPng(path, width, height, rows, palette, error)) return error;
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
  // 14 bytes of file header, 40 of info header and 256 entries of 4 bytes make 1078, which put32
  // writes low byte first as 36 04 00 00.
  const std::uint32_t pixel_offset = 14 + 40 + sizeof(grp::PaletteTable);
  const auto image_size = static_cast<std::uint32_t>(picture.block.size());
  head.push_back('B');
  head.push_back('M');
  put32(pixel_offset + image_size);
  put32(0);
  put32(pixel_offset);
  put32(40);
  put32(width);
  // A positive height tells readers that the rows are stored bottom-up, which lets the block be
  // appended without reordering.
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
  head.insert(head.end(), picture.block.begin(), picture.block.end());
  if (!WriteBytes(path, head.data(), head.size(), error)) return error;
  return "";
}

// Picture and palette are loaded before the output is created, so a refused input never makes a
// temporary file. After that, a return without a successful Commit lets PendingFile's destructor
// remove it.
std::string ConvertToImage(const std::string& grp_path, const std::string& palette_override,
                           const std::string& out_path, ImageKind kind, std::string& palette_used) {
  DecodedGrp picture;
  if (std::string error = DecodeGrpFile(grp_path, picture); !error.empty()) return error;
  grp::PaletteTable table;
  PaletteSearch search;
  if (std::string error = LoadPalette(grp_path, palette_override, table, search); !error.empty())
    return error;
  palette_used = search.found;
  PendingFile out(out_path);
  if (!out.ok()) return out.error();
  if (std::string error = WritePicture(out.temp_path(), kind, picture, table); !error.empty())
    return out_path + ": " + error;
  if (!out.Commit()) return out.error();
  return "";
}

// Runs at two points: ConvertFromPng hands it to ReadPng, and EncodePng calls it again before its
// own arithmetic. The unsigned comparisons come first because both dimensions are then cast to
// signed 32-bit values, which a larger height would not fit.
std::string CheckGrpSize(std::uint32_t width, std::uint32_t height) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width > static_cast<std::uint32_t>(grp::kMaxWidth))
    return "rows of " + std::to_string(width) + " pixels are wider than a GRP row can be (" +
           std::to_string(grp::kMaxWidth) + ")";
  if (height > static_cast<std::uint32_t>(INT32_MAX) - 1)
    return "a picture of " + size + " pixels has more rows than a GRP can hold";
  const grp::GrpDimensions dims{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  if (!grp::PixelBlockSize(dims, kBlockLimit))
    return "a picture of " + size + " pixels is larger than the plug-in's pixel block can be (" +
           std::to_string(kBlockLimit) + " bytes)";
  return "";
}

// `out` is filled only at the end, after the picture has been scanned and decoded back, so a
// refusal leaves it unchanged. Both branches end with one index per pixel in `indices`, rows
// top-down without padding, and the colours in `table`; the encoding and the check below serve
// both.
std::string EncodePng(const PngImage& image, EncodedGrp& out) {
  if (std::string error = CheckGrpSize(image.width, image.height); !error.empty()) return error;
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  grp::PaletteTable table{};
  std::vector<std::uint8_t> indices;
  int colours = 0;

  if (image.indexed) {
    constexpr std::size_t kUnused = SIZE_MAX;
    std::array<std::size_t, 256> first{};  // where each index first occurs
    first.fill(kUnused);
    // One pass notes where each index first occurs; the rules are then checked once per index in
    // use. The lowest offending index is the one reported, with its first position, and palette
    // entries that no pixel uses are not refused.
    for (std::size_t i = 0; i < pixels; ++i)
      if (first[image.pixels[i]] == kUnused) first[image.pixels[i]] = i;
    for (unsigned v = 0; v < 256; ++v) {
      if (first[v] == kUnused) continue;
      const std::string where = "index " + std::to_string(v) + " (first at pixel " +
                                At(first[v], image.width) + ")";
      if (v >= image.palette.size())
        return where + " lies beyond the PNG's " + std::to_string(image.palette.size()) +
               "-entry palette";
      if (v == grp::kRowTerminator)
        return where + ": a GRP pixel cannot be 255, that byte ends a row";
      const Rgba c = image.palette[v];
      if (c.a != 255)
        return where + " is transparent (alpha " + std::to_string(c.a) +
               "), and a GRP has no transparency";
      // Black pixels at 128 to 254 pass, because the palette file has room for 128 colours and
      // higher indices show black. The OR is nonzero as soon as one channel is.
      if (v >= grp::kPaletteWords && (c.r | c.g | c.b) != 0)
        return where + " has colour #" + Hex2(c.r) + Hex2(c.g) + Hex2(c.b) +
               ", but indices 128 to 254 always show black; give that colour an index below 128";
      colours += v < grp::kPaletteWords;
    }
    // Entries 0..127 are kept whether used or not, so that a palette comes
    // back whole from to-png and from-png.
    for (std::size_t i = 0; i < image.palette.size() && i < grp::kPaletteWords; ++i)
      table[i] = grp::RgbQuad{image.palette[i].b, image.palette[i].g, image.palette[i].r, 0};
    indices = image.pixels;
  } else {
    // Colours reduced to 5 bits a channel, numbered in order of first
    // appearance; slot holds the index, or -1 for a colour not seen yet.
    std::vector<std::int16_t> slot(1 << 15, -1);
    indices.resize(pixels);
    int distinct = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t* p = &image.pixels[4 * i];
      if (p[3] != 255)
        return "pixel " + At(i, image.width) + " is transparent (alpha " + std::to_string(p[3]) +
               "), and a GRP has no transparency";
      // Packs the top five bits of each channel into 15 bits. Red 255, green 128, blue 7 gives 31,
      // 16 and 0, so the key is 31744 + 512 + 0 = 32256, and the table gets 248, 128, 0. Colours
      // that differ only in their low three bits share one entry.
      const unsigned key = (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3);
      if (slot[key] < 0) {
        // Past 128 colours the slot gets a placeholder 0, which marks the colour as seen so that
        // it is counted once. Counting goes on to the end so that the message can give the full
        // number; the placeholders never leave this function, as the test after the loop refuses
        // the picture.
        slot[key] = static_cast<std::int16_t>(distinct < grp::kPaletteWords ? distinct : 0);
        if (distinct < grp::kPaletteWords)
          table[distinct] = grp::RgbQuad{static_cast<std::uint8_t>(p[2] & 0xF8),
                                         static_cast<std::uint8_t>(p[1] & 0xF8),
                                         static_cast<std::uint8_t>(p[0] & 0xF8), 0};
        ++distinct;
      }
      indices[i] = static_cast<std::uint8_t>(slot[key]);
    }
    if (distinct > grp::kPaletteWords)
      return std::to_string(distinct) +
             " distinct colours after reduction to 5 bits per channel, more than the 128 a "
             "palette holds";
    colours = distinct;
  }

  const auto width = static_cast<std::int32_t>(image.width);
  const auto height = static_cast<std::int32_t>(image.height);
  grp::GrpEncodeOptions options;
  options.empty_zero_rows = true;
  std::vector<std::uint8_t> bytes = grp::EncodeGrp(indices, width, height, options);
  if (bytes.empty()) return "internal error: the encoder refused the pixels";

  // What the plug-in will make of these bytes must be these pixels.
  const std::optional<grp::GrpDimensions> dims = grp::ScanGrpBytes(bytes);
  if (!dims || dims->width != width || dims->height != height)
    return "internal error: the encoded picture does not scan back to its size";
  const std::size_t stride = static_cast<std::size_t>(grp::RowStride(width));
  std::vector<std::uint8_t> block(stride * static_cast<std::size_t>(height), 0);
  grp::DecodeGrpRows(bytes, *dims, block, nullptr, nullptr);
  for (std::int32_t y = 0; y < height; ++y) {
    // File row y sits at (height - 1 - y) * stride in the block, while `indices` is top-down and
    // unpadded. For a width of 5 and a stride of 8, five bytes are compared and the three padding
    // bytes are left out.
    const std::uint8_t* decoded = block.data() + (height - 1 - y) * stride;
    if (std::memcmp(decoded, indices.data() + static_cast<std::size_t>(y) * width, width) != 0)
      return "internal error: the encoded picture does not decode back to its pixels";
  }

  out.width = width;
  out.height = height;
  out.colours = colours;
  out.grp = std::move(bytes);
  out.pal = grp::EncodePalette(table);
  return "";
}

std::string PalettePathFor(const std::string& grp_path) {
  char name[grp::kMaxPath];
  if (!grp::BuildPaletteName(grp_path.c_str(), grp_path.size(), 0, name)) return "";
  return name;
}

// The name tests come first, so an unusable target name is refused before the PNG is read.
// `pal_path` is set before the reading too, and holds a name even when a later step fails.
std::string ConvertFromPng(const std::string& png_path, const std::string& grp_path,
                           std::string& pal_path) {
  if (EndsInPal(grp_path))
    return "the picture name " + grp_path +
           " ends in \"pal\", which the plug-in never opens as a picture";
  pal_path = PalettePathFor(grp_path);
  if (pal_path.empty())
    return "no palette name can be built for " + grp_path + " (the plug-in's names hold at most " +
           std::to_string(grp::kMaxPath - 1) + " bytes)";
  PngImage image;
  std::string error;
  if (!ReadPng(png_path, image, error, CheckGrpSize)) return error;
  EncodedGrp encoded;
  if (error = EncodePng(image, encoded); !error.empty()) return error;

  // Both temporary files are created, and below filled, before either is renamed, so a full disk
  // or an unwritable directory shows while both targets are still as they were.
  PendingFile grp_file(grp_path);
  if (!grp_file.ok()) return grp_file.error();
  PendingFile pal_file(pal_path);
  if (!pal_file.ok()) return pal_file.error();
  if (!WriteBytes(grp_file.temp_path(), encoded.grp.data(), encoded.grp.size(), error) ||
      !WriteBytes(pal_file.temp_path(), encoded.pal.data(), encoded.pal.size(), error))
    return error;
  if (!pal_file.Commit()) return pal_file.error();
  if (!grp_file.Commit()) return grp_file.error();
  return "";
}

// Goes on past a failed scan or palette and collects the causes, so that one run prints them
// together; only an unreadable file ends the report early. `ok` becomes true exactly when no
// refusal was collected.
GrpReport DescribeGrp(const std::string& path, const std::string& palette_override) {
  GrpReport report;
  std::string& t = report.text;
  t = path + "\n";
  grp::FileBytes file;
  errno = 0;
  const grp::ReadStatus status = grp::ReadWholeFile(path.c_str(), file);
  if (status != grp::ReadStatus::Ok) {
    t += "  refused:  " + ReadFailure(status, errno) + "\n";
    return report;
  }
  const grp::GrpCensus c = grp::CountGrpTokens(file.span());
  const std::optional<grp::GrpDimensions> dims = grp::ScanGrpBytes(file.span());
  if (dims)
    t += "  picture:  " + std::to_string(dims->width) + " x " + std::to_string(dims->height) +
         " pixels\n";
  t += "  file:     " + std::to_string(c.bytes) + " bytes, " + std::to_string(c.terminators) +
       " row terminators, tail of " + std::to_string(c.tail_bytes) + " bytes\n";
  t += "  tokens:   " + std::to_string(c.runs) + " runs (" + std::to_string(c.run_pixels) +
       " pixels, " + std::to_string(c.zero_runs) + " of length 0), " +
       std::to_string(c.literals) + " literals (" + std::to_string(c.high_literals) +
       " of value 0x80 or more), " + std::to_string(c.empty_rows) + " empty rows\n";
  if (dims && c.end_row_pixels != 0)
    t += "  note:     the last row (" + std::to_string(c.end_row_pixels) +
         " pixels) stands where the end mark belongs and is not part of the picture\n";

  grp::PaletteTable table;
  PaletteSearch search;
  const std::string palette_error = LoadPalette(path, palette_override, table, search);
  if (palette_error.empty()) {
    int colours = 0;
    for (int i = 0; i < grp::kPaletteWords; ++i) colours += !(table[i] == grp::RgbQuad{});
    t += "  palette:  " + search.found + " (tried " + Join(search.tried) + "; " +
         std::to_string(colours) + " of 128 entries not black)\n";
  } else {
    t += "  palette:  " + palette_error + "\n";
  }

  // The plug-in's own support test on the same path, and the reasons a host
  // would not list the file.
  const bool listed = IsSupported(path.c_str(), 0) == 1;
  std::vector<std::string> unlisted;
  if (EndsInPal(path)) unlisted.push_back("its name ends in \"pal\"");
  // Only tests whether a companion opens; the stream closes at the end of the statement. An
  // override has no say in whether a host lists the file.
  const bool companion = grp::OpenCompanionPalette(path.c_str()) != nullptr;
  if (!companion) unlisted.push_back("no companion palette opens");
  const bool end_mark = file.size >= 2 && file.data.get()[file.size - 2] == 0xFF &&
                        file.data.get()[file.size - 1] == 0xFF;
  if (!end_mark) unlisted.push_back("it does not end in the end mark FF FF");
  if (unlisted.empty() && !listed) unlisted.push_back("its support test answered 0");

  // Without --palette, a file the plug-in would not list is refused, with
  // every reason; the palette's own reason is given once.
  std::vector<std::string> refusals;
  if (!dims) refusals.push_back(grp::ExplainScanRefusal(c));
  if (!palette_error.empty()) refusals.push_back(palette_error);
  // With --palette, a file the plug-in would not list is still accepted if it scans and the
  // palette loads. A missing companion is not added here, since palette_error covers it, and the
  // end mark is added only when the scan gave no cause of its own.
  if (palette_override.empty() && !listed) {
    if (EndsInPal(path)) refusals.push_back("its name ends in \"pal\"");
    if (!end_mark && dims) refusals.push_back("it does not end in the end mark FF FF");
    if (refusals.empty()) refusals.push_back("the plug-in's support test answered 0");
  }

  if (listed && dims && palette_error.empty())
    t += "  plug-in:  opens it\n";
  else if (!listed)
    t += "  plug-in:  would not list it: " + Join(unlisted) + "\n";
  if (refusals.empty()) {
    report.ok = true;
  } else {
    t += "  refused:  " + Join(refusals) + "\n";
  }
  return report;
}

}  // namespace grpconv
