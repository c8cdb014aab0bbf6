// Thumbnails of 256 pixels, the way the Explorer handler and `zedevgrp
// thumbnail` make them (a file read in chunks, only the sampled rows
// decoded: ThumbnailReader), against the ways they made them before (the
// handler: the file read whole and decoded whole, then shrunk; zedevgrp:
// the file read whole, each sampled row found with memchr and decoded on
// its own), and against the floor of reading the same file whole. Built
// with ZEDEV_BEFORE_TREE (bench/run_thumbnail_bench.sh --before), the
// older tree's own OpenThumbnailWith is timed beside them in the same
// process: "before" then means that tree's code, not its way rebuilt on
// today's codec. Each way's result is checked once against the picture
// shrunk whole before anything is timed; the rounds interleave the ways,
// and each way's median is reported with the range of its rounds and its
// ratio to the floor, and its ratio to each way it replaces with the range
// of that ratio over the rounds (both timed in the same round). A way is
// timed from the call to its thumbnail's release: making it and giving its
// memory back, not the checking.
//   thumbnail_bench [ROUNDS]
// Built natively and for Windows (run under Wine by
// bench/run_thumbnail_bench.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "grp_encoder.h"
#include "grp_picture.h"
#include "grp_thumbnail.h"
#include "picture_kinds.h"
#include "test_support.h"
#if defined(ZEDEV_BEFORE_TREE)
#include "thumbnail_before.h"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kSize = 256;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// What a way made, malloc'ed: the thumbnail's BGRA bytes (the floor's: the
// file's). Empty when it was refused.
using Made = grp::WholeFile;

Made Hold(std::unique_ptr<std::uint8_t, grp::FreeDeleter> bytes, std::size_t size) {
  Made made;
  made.data = std::move(bytes);
  made.size = made.data ? size : 0;
  return made;
}

Bytes Copy(const Made& made) { return Bytes(made.data.get(), made.data.get() + made.size); }

// The handler's way before: the picture read and decoded whole, then shrunk.
Made WholePicture(const std::string& path) {
  grp::Picture picture;
  if (grp::OpenPictureWith(path.c_str(), path.size(), grp::ReadOnlyOpener{},
                           grp::kThumbnailBlockLimit, picture) != grp::Refusal::None)
    return {};
  grp::Thumbnail thumb;
  if (grp::MakeThumbnail(picture, kSize, thumb) != grp::Refusal::None) return {};
  const std::size_t size = thumb.byte_count();
  return Hold(std::move(thumb.bgra), size);
}

// zedevgrp thumbnail's way before: the file read whole and scanned, each
// sampled row found with memchr and decoded alone into a one-row block.
Made RowByRow(const std::string& path) {
  grp::WholeFile file;
  if (grp::ReadWholeFile(path.c_str(), file) != grp::ReadStatus::Ok) return {};
  const auto dims = grp::ScanGrpBytes(file.span());
  grp::PaletteTable table;
  if (!dims || !grp::LoadPaletteTableWith(path.c_str(), path.size(), grp::ReadOnlyOpener{}, table))
    return {};
  const auto width = static_cast<std::uint32_t>(dims->width);
  const auto height = static_cast<std::uint32_t>(dims->height);
  const grp::ThumbnailSize thumb = grp::FitThumbnail(width, height, kSize);
  const auto stride = static_cast<std::size_t>(grp::RowStride(dims->width));
  const std::size_t size = std::size_t{thumb.width} * thumb.height * 4;
  Bytes source(stride);
  std::unique_ptr<std::uint8_t, grp::FreeDeleter> out(static_cast<std::uint8_t*>(std::malloc(size)));
  std::vector<std::uint32_t> columns(thumb.width);
  for (std::uint32_t x = 0; x < thumb.width; ++x)
    columns[x] = grp::PixelUnder(x, thumb.width, width);
  const std::uint8_t* row_start = file.data.get();
  const std::uint8_t* const end = row_start + file.size;
  std::uint32_t row = 0;
  for (std::uint32_t y = 0; y < thumb.height; ++y) {
    for (const std::uint32_t wanted = grp::PixelUnder(y, thumb.height, height); row < wanted; ++row)
      row_start = static_cast<const std::uint8_t*>(
                      std::memchr(row_start, grp::kRowTerminator, end - row_start)) +
                  1;
    const auto* terminator = static_cast<const std::uint8_t*>(
        std::memchr(row_start, grp::kRowTerminator, end - row_start));
    std::memset(source.data(), 0, stride);
    grp::DecodeGrpRows({row_start, static_cast<std::size_t>(terminator + 1 - row_start)},
                       {dims->width, 1}, source, nullptr, nullptr);
    std::uint8_t* to = out.get() + std::size_t{y} * thumb.width * 4;
    for (std::uint32_t x = 0; x < thumb.width; ++x, to += 4) {
      const grp::RgbQuad& c = table[source[columns[x]]];
      to[0] = c.rgbBlue;
      to[1] = c.rgbGreen;
      to[2] = c.rgbRed;
      to[3] = 0xFF;
    }
  }
  return Hold(std::move(out), size);
}

#if defined(ZEDEV_BEFORE_TREE)
// The older tree's own code.
Made BeforeTree(const std::string& path) {
  std::size_t size = 0;
  std::uint8_t* bgra = before_tree::Thumbnail(path, kSize, size);
  return Hold(std::unique_ptr<std::uint8_t, grp::FreeDeleter>(bgra), size);
}
#endif

// The way now: read in chunks, the sampled rows alone decoded.
Made SampledRows(const std::string& path) {
  grp::Thumbnail thumb;
  if (grp::OpenThumbnailWith(path.c_str(), path.size(), grp::ReadOnlyOpener{}, kSize,
                             grp::kThumbnailBlockLimit, thumb) != grp::Refusal::None)
    return {};
  const std::size_t size = thumb.byte_count();
  return Hold(std::move(thumb.bgra), size);
}

// The floor: the same file read whole.
Made ReadOnly(const std::string& path) {
  grp::WholeFile file;
  if (grp::ReadWholeFile(path.c_str(), file) != grp::ReadStatus::Ok) return {};
  return file;
}

struct Way {
  const char* name;
  Made (*run)(const std::string&);
  bool replaces;  // a way of now, compared with each way before it
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 31;
  const testing_support::TempDir scratch;
  struct Shape {
    const char* name;
    int width, height;
    pictures::Kind kind;
  };
  const Shape shapes[] = {
      {"4096x4096 mixed art", 4096, 4096, pictures::Kind::MixedArt},
      {"4096x4096 dense", 4096, 4096, pictures::Kind::Dense},
      {"640x400 mixed art", 640, 400, pictures::Kind::MixedArt},
      {"640x400 dense", 640, 400, pictures::Kind::Dense},
      {"1x1000000", 1, 1000000, pictures::Kind::Noise},
  };
  const Way ways[] = {
      {"read whole (floor)", ReadOnly, false},
      {"before: decode whole, shrink", WholePicture, false},
      {"before: row by row (memchr)", RowByRow, false},
#if defined(ZEDEV_BEFORE_TREE)
      {"before: the older tree's", BeforeTree, false},
#endif
      {"now: chunks, sampled rows", SampledRows, true},
  };
  constexpr int kWays = sizeof ways / sizeof ways[0];
  grp::PaletteTable table;
  for (int i = 0; i < 256; ++i)
    table[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3),
                static_cast<std::uint8_t>(255 - i), 0};
  std::printf("thumbnails of %u px, median of %d interleaved rounds (ms)\n", kSize, rounds);
  for (const Shape& shape : shapes) {
    const Bytes grp = grp::EncodeGrp(pictures::Indices(shape.kind, shape.width, shape.height),
                                     shape.width, shape.height);
    const std::string path = scratch.Write("BENCH.GRP", grp);
    scratch.Write("BENCH.PAL", grp::EncodePalette(table));
    // Checked once: every way gives the picture shrunk whole.
    const Bytes expected = Copy(WholePicture(path));
    for (int w = 1; w < kWays; ++w) {
      if (Copy(ways[w].run(path)) != expected || expected.empty()) {
        std::fprintf(stderr, "%s: %s gives another thumbnail\n", shape.name, ways[w].name);
        return 1;
      }
    }
    std::vector<double> times[kWays];
    for (int r = 0; r < rounds; ++r) {
      for (int k = 0; k < kWays; ++k) {
        const int w = (r + k) % kWays;
        const double start = Now();
        const bool made = ways[w].run(path).size != 0;
        times[w].push_back(1000 * (Now() - start));
        if (!made) return 1;
      }
    }
    std::printf("%s (%zu bytes)\n", shape.name, grp.size());
    const double floor = Median(times[0]);
    for (int w = 0; w < kWays; ++w) {
      const double m = Median(times[w]);
      const auto [low, high] = std::minmax_element(times[w].begin(), times[w].end());
      std::printf("  %-30s %9.3f [%.3f - %.3f]  %6.2fx floor\n", ways[w].name, m, *low, *high,
                  m / floor);
      // Each round's ratio, the two ways timed in that round: its median
      // and its range.
      for (int b = 1; b < kWays; ++b) {
        if (!ways[w].replaces || ways[b].replaces) continue;
        std::vector<double> ratios;
        for (int r = 0; r < rounds; ++r) ratios.push_back(times[b][r] / times[w][r]);
        const auto [slow, fast] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("      %5.2fx [%.2f - %.2f] faster than %s\n", Median(ratios), *slow, *fast,
                    ways[b].name + 8);
      }
    }
  }
  return 0;
}
