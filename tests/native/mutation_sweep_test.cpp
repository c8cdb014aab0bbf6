// Deterministic mutation sweep: a few valid pictures, each byte inverted,
// each bit flipped, each byte zeroed and set to 0xFF, and every truncation.
// No mutant may crash anything, every mutant the scanner accepts must keep
// the scanner's promises and decode inside its block, the fast and plain
// forms must agree on every mutant, and the whole request path on a mutant
// answers as the scan says and leaves no block, lock or stream behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "grp_codec.h"
#include "grp_encoder.h"
#include "native/windows_standin.h"
#include "test_support.h"
#include "zedevgrp_plugin.h"

namespace {

using testing_support::Bytes;
using testing_support::Cat;
using testing_support::EndRow;
using testing_support::Literal;
using testing_support::RunOf;

Bytes Noise(std::int32_t width, std::int32_t height, std::uint32_t seed) {
  Bytes pixels(static_cast<std::size_t>(width) * height);
  for (auto& p : pixels) {
    seed = seed * 1103515245u + 12345u;
    const std::uint32_t r = seed >> 16;
    // Mostly short runs, with values on both sides of 0x80.
    p = (r & 3) == 0 && &p != pixels.data() ? *(&p - 1) : static_cast<std::uint8_t>(r % 255);
  }
  return grp::EncodeGrp(pixels, width, height);
}

struct Picture {
  const char* name;
  Bytes bytes;
};

std::vector<Picture> Pictures() {
  return {
      {"worked example 5x3",
       Cat({RunOf(0x01, 4), Literal(0x02), EndRow(), Literal(3), Literal(4), Literal(5), Literal(6),
            Literal(7), EndRow(), RunOf(0x7F, 5), EndRow(), EndRow()})},
      {"empty rows and zero-length runs",
       Cat({RunOf(0x05, 0), Literal(1), Literal(2), EndRow(), EndRow(), RunOf(0x90, 2), EndRow(),
            RunOf(0x11, 0), EndRow(), EndRow()})},
      {"longest runs 126x2", Cat({RunOf(5, 126), EndRow(), RunOf(0xFE, 126), EndRow(), EndRow()})},
      {"noise 24x12", Noise(24, 12, 7)},
  };
}

struct Mutation {
  const char* name;
  int variants;  // per byte position
  std::function<std::uint8_t(std::uint8_t, int)> apply;
};

const Mutation kMutations[] = {
    {"inverted", 1, [](std::uint8_t b, int) { return static_cast<std::uint8_t>(~b); }},
    {"bit flipped", 8, [](std::uint8_t b, int bit) { return static_cast<std::uint8_t>(b ^ (1 << bit)); }},
    {"zeroed", 1, [](std::uint8_t, int) { return std::uint8_t{0}; }},
    {"set to 0xFF", 1, [](std::uint8_t, int) { return std::uint8_t{0xFF}; }},
};

// The pixel count of every row the token rules find, terminated ones first;
// the last entry is the tail's.
std::vector<std::size_t> RowPixelCounts(const Bytes& bytes) {
  std::vector<std::size_t> counts(1, 0);
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i] == 0xFF) {
      counts.push_back(0);
      i += 1;
    } else if (i + 1 < bytes.size() && bytes[i + 1] >= 0x80 && bytes[i + 1] != 0xFF) {
      counts.back() += bytes[i + 1] - 0x80u;
      i += 2;
    } else {
      counts.back() += 1;
      i += 1;
    }
  }
  return counts;
}

// Checks one mutant at the byte level. Returns the first broken promise, or
// an empty string.
std::string CheckBytes(const Bytes& mutant) {
  // An exactly sized copy, so that ASan sees a read past the end.
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[mutant.size() + (mutant.empty())]);
  if (!mutant.empty()) std::memcpy(exact.get(), mutant.data(), mutant.size());
  const std::span<const std::uint8_t> bytes(exact.get(), mutant.size());

  const auto dims = grp::ScanGrpBytes(bytes);
  const auto plain_dims = grp::plain::ScanGrpBytes(bytes);
  if (dims.has_value() != plain_dims.has_value() ||
      (dims && (dims->width != plain_dims->width || dims->height != plain_dims->height)))
    return "fast and plain scans disagree";
  if (!dims) return "";

  const auto counts = RowPixelCounts(mutant);
  const auto terminators = std::count(mutant.begin(), mutant.end(), std::uint8_t{0xFF});
  if (dims->width < 1 || dims->height < 1) return "accepted with a dimension below 1";
  if (terminators != dims->height + 1) return "0xFF count is not height + 1";
  if (counts[0] != static_cast<std::size_t>(dims->width)) return "first row is not width pixels";
  for (std::int32_t r = 1; r <= dims->height; ++r)
    if (counts[r] != 0 && counts[r] != static_cast<std::size_t>(dims->width))
      return "a row holds neither width pixels nor none";

  const auto size = grp::PixelBlockSize(*dims, 1u << 24);
  if (!size) return "";
  constexpr std::size_t kGuard = 32;
  for (const bool plain : {false, true}) {
    Bytes block(*size + 2 * kGuard, 0xA5);
    std::fill(block.begin() + kGuard, block.end() - kGuard, 0);
    std::int32_t hook_calls = 0;
    const auto hook = [](void* context, std::int32_t y, std::int32_t) {
      return (*static_cast<std::int32_t*>(context))++ == y;
    };
    const auto decode = plain ? grp::plain::DecodeGrpRows : grp::DecodeGrpRows;
    if (decode(bytes, *dims, {block.data() + kGuard, static_cast<std::size_t>(*size)}, hook,
               &hook_calls) != grp::DecodeResult::Completed)
      return "decode of an accepted file did not complete";
    if (hook_calls != dims->height) return "hook not called once per row";
    for (std::size_t i = 0; i < kGuard; ++i)
      if (block[i] != 0xA5 || block[block.size() - 1 - i] != 0xA5)
        return "decoder stored outside the block";
    const auto stride = static_cast<std::size_t>(grp::RowStride(dims->width));
    for (std::int32_t y = 0; y < dims->height; ++y) {
      const std::uint8_t* row =
          block.data() + kGuard + static_cast<std::size_t>(dims->height - 1 - y) * stride;
      if (std::find(row, row + stride, 0xFF) != row + stride) return "0xFF stored as a pixel";
      if (std::any_of(row + dims->width, row + stride, [](std::uint8_t b) { return b != 0; }))
        return "padding byte written";
      if (counts[y] == 0 && std::any_of(row, row + stride, [](std::uint8_t b) { return b != 0; }))
        return "an empty row is not all zero";
    }
  }
  return "";
}

// Every mutant of `picture`, with a name for the failure message.
void ForEachMutant(const Bytes& picture,
                   const std::function<void(const std::string&, const Bytes&)>& visit) {
  for (const Mutation& m : kMutations) {
    for (std::size_t at = 0; at < picture.size(); ++at) {
      for (int variant = 0; variant < m.variants; ++variant) {
        Bytes mutant = picture;
        mutant[at] = m.apply(mutant[at], variant);
        if (mutant == picture) continue;
        visit(std::string(m.name) + " at " + std::to_string(at) +
                  (m.variants > 1 ? " bit " + std::to_string(variant) : ""),
              mutant);
      }
    }
  }
  for (std::size_t length = 0; length < picture.size(); ++length)
    visit("truncated to " + std::to_string(length), Bytes(picture.begin(), picture.begin() + length));
}

TEST(MutationSweep, EveryMutantKeepsTheScannersPromises) {
  for (const Picture& picture : Pictures()) {
    SCOPED_TRACE(picture.name);
    ASSERT_TRUE(grp::ScanGrpBytes(picture.bytes).has_value());
    long mutants = 0, accepted = 0;
    ForEachMutant(picture.bytes, [&](const std::string& name, const Bytes& mutant) {
      ++mutants;
      accepted += grp::ScanGrpBytes(mutant).has_value();
      const std::string broken = CheckBytes(mutant);
      EXPECT_EQ(broken, "") << name;
    });
    // The sweep is only worth something if it reaches both outcomes.
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, mutants);
  }
}

// The whole request path on every mutant of the smaller pictures: the
// status follows the scan, a success hands over exactly two unlocked blocks
// of the scanned size, and nothing else stays allocated, locked or open.
TEST(MutationSweep, RequestPathOnEveryMutant) {
  testing_support::TempDir dir;
  const std::string path = dir.File("m.GRP");
  grp::PaletteTable table{};
  dir.Write("m.PAL", grp::EncodePalette(table));
  const long descriptors = testing_support::OpenDescriptors();

  const auto pictures = Pictures();
  for (const Picture& picture : {pictures[0], pictures[1]}) {
    SCOPED_TRACE(picture.name);
    ForEachMutant(picture.bytes, [&](const std::string& name, const Bytes& mutant) {
      SCOPED_TRACE(name);
      dir.Write("m.GRP", mutant);
      const auto dims = grp::ScanGrpBytes(mutant);
      standin::Reset();

      PictureInfo info{};
      ASSERT_EQ(GetPictureInfo(path.c_str(), 0, 0, &info), dims ? StatusOk : StatusFileReadError);
      if (dims) {
        EXPECT_TRUE(info.width == dims->width && info.height == dims->height);
      }

      HLOCAL h_info = nullptr, h_bits = nullptr;
      const int status = GetPicture(path.c_str(), 0, 0, &h_info, &h_bits, nullptr, 0);
      const standin::LocalStats stats = standin::Stats();
      EXPECT_EQ(stats.bad_handles, 0);
      EXPECT_EQ(stats.locked_blocks, 0);
      if (dims) {
        ASSERT_EQ(status, StatusOk);
        EXPECT_EQ(stats.live_blocks, 2);
        EXPECT_EQ(standin::BlockSize(h_info), 1068);
        EXPECT_EQ(standin::BlockSize(h_bits),
                  static_cast<long>(*grp::PixelBlockSize(*dims, 0x7FFFFFFF)));
        LocalFree(h_info);
        LocalFree(h_bits);
      } else {
        EXPECT_EQ(status, StatusFileReadError);
        EXPECT_EQ(stats.live_blocks, 0);
        EXPECT_EQ(stats.allocs, 0);
      }
      EXPECT_EQ(standin::Stats().live_blocks, 0);
      EXPECT_EQ(testing_support::OpenDescriptors(), descriptors);
    });
  }
  standin::Reset();
}

}  // namespace
