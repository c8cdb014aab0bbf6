// The GRP token rules written apart from the codec, so that a test or a
// fuzz target can hold the codec's answer against one worked out
// independently; and the harness pieces every such check needs: exact-size
// input copies, guarded pixel blocks, the row-hook log, and the one mutant
// generator with the pictures the sweeps start from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "grp_encoder.h"

namespace testing_support {

// memcmp that also takes empty (possibly null) ranges.
inline bool SameBytes(const void* a, const void* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

// The input copied into a heap buffer of exactly its size: a read one byte
// past the end lands outside the allocation, where ASan sees it.
class ExactCopy {
 public:
  ExactCopy(const std::uint8_t* data, std::size_t size)
      : bytes_(size ? new std::uint8_t[size] : nullptr), size_(size) {
    if (size) std::memcpy(bytes_.get(), data, size);
  }
  std::span<const std::uint8_t> span() const { return {bytes_.get(), size_}; }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
};

// A pixel block with guard zones on both sides. The block starts zero-filled
// (as LocalAlloc's LMEM_ZEROINIT gives it); the guards hold a pattern that
// no store may disturb.
class GuardedBlock {
 public:
  static constexpr std::size_t kGuard = 64;
  static constexpr std::uint8_t kGuardByte = 0xA5;

  explicit GuardedBlock(std::size_t size)
      : storage_(new std::uint8_t[size + 2 * kGuard]), size_(size) {
    std::memset(storage_.get(), kGuardByte, kGuard);
    std::memset(storage_.get() + kGuard, 0, size);
    std::memset(storage_.get() + kGuard + size, kGuardByte, kGuard);
  }
  std::span<std::uint8_t> span() { return {storage_.get() + kGuard, size_}; }
  const std::uint8_t* data() const { return storage_.get() + kGuard; }
  std::size_t size() const { return size_; }
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (storage_[i] != kGuardByte) return false;
      if (storage_[kGuard + size_ + i] != kGuardByte) return false;
    }
    return true;
  }

 private:
  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t size_;
};

// One row as the token rules split the bytes: its pixels and whether a 0xFF
// ended it (only the last row, the tail, can lack one).
struct ReferenceRow {
  std::vector<std::uint8_t> pixels;
  bool terminated = false;
};

// Splits `bytes` into rows: a 0xFF where a token would begin ends the row;
// a value byte followed by 0x80..0xFE is a run of (count - 0x80) pixels;
// any other value byte is one literal pixel. The result always ends with the
// unterminated tail (empty when the bytes end in 0xFF).
inline std::vector<ReferenceRow> ReferenceRows(std::span<const std::uint8_t> bytes) {
  std::vector<ReferenceRow> rows(1);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    if (b == 0xFF) {
      rows.back().terminated = true;
      rows.emplace_back();
      i += 1;
    } else if (i + 1 < bytes.size() && bytes[i + 1] >= 0x80 && bytes[i + 1] <= 0xFE) {
      rows.back().pixels.insert(rows.back().pixels.end(), bytes[i + 1] - 0x80u, b);
      i += 2;
    } else {
      rows.back().pixels.push_back(b);
      i += 1;
    }
  }
  return rows;
}

// The dimensions the rows allow: at least two terminated rows, a first row
// of 1..kMaxWidth pixels, and every later terminated row of width pixels or
// none. The height is the number of terminated rows minus one.
inline std::optional<grp::GrpDimensions> ReferenceScan(const std::vector<ReferenceRow>& rows) {
  const std::size_t terminated = rows.size() - 1;
  if (terminated < 2) return std::nullopt;
  const std::size_t width = rows[0].pixels.size();
  if (width == 0 || width > static_cast<std::size_t>(grp::kMaxWidth)) return std::nullopt;
  for (std::size_t r = 1; r < terminated; ++r) {
    const std::size_t n = rows[r].pixels.size();
    if (n != width && n != 0) return std::nullopt;
  }
  return grp::GrpDimensions{static_cast<std::int32_t>(width),
                            static_cast<std::int32_t>(terminated - 1)};
}

// What the decoder must leave in a zero-filled block of `block_size` bytes:
// row y (y < height, y < rows.size(), and y < rows_decoded) stored from offset
// (height - 1 - y) * RowStride(width) on, one byte per pixel, each store past
// the block's end dropped. RowStride counts as 0 for a width outside
// 1..kMaxWidth.
inline std::vector<std::uint8_t> ReferenceBlock(const std::vector<ReferenceRow>& rows,
                                                grp::GrpDimensions dims,
                                                std::size_t block_size,
                                                std::int64_t rows_decoded) {
  std::vector<std::uint8_t> block(block_size, 0);
  if (dims.height <= 0) return block;
  const std::uint64_t stride = dims.width >= 1 && dims.width <= grp::kMaxWidth
                                   ? static_cast<std::uint64_t>(grp::RowStride(dims.width))
                                   : 0;
  for (std::int64_t y = 0; y < dims.height && y < rows_decoded; ++y) {
    if (static_cast<std::uint64_t>(y) >= rows.size()) break;
    std::uint64_t pos = static_cast<std::uint64_t>(dims.height - 1 - y) * stride;
    for (const std::uint8_t v : rows[static_cast<std::size_t>(y)].pixels) {
      if (pos >= block_size) break;
      block[static_cast<std::size_t>(pos++)] = v;
    }
  }
  return block;
}

// A row hook that records every call and answers stop at row `stop_at`.
struct HookLog {
  std::int64_t stop_at = -1;  // -1: never stop
  std::vector<std::int32_t> rows;
  bool height_mismatch = false;
  std::int32_t expected_height = 0;

  static bool Call(void* context, std::int32_t y, std::int32_t height) {
    auto* log = static_cast<HookLog*>(context);
    log->rows.push_back(y);
    if (height != log->expected_height) log->height_mismatch = true;
    return y != log->stop_at;
  }
};

// The pixel count of every row ReferenceRows finds, terminated ones first;
// the last entry is the tail's.
inline std::vector<std::size_t> RowPixelCounts(std::span<const std::uint8_t> bytes) {
  std::vector<std::size_t> counts;
  for (const ReferenceRow& row : ReferenceRows(bytes)) counts.push_back(row.pixels.size());
  return counts;
}

// The pictures the mutation sweeps start from: every token kind, empty rows,
// zero-length runs, high values as literals and as runs, the longest runs.
struct SweepPicture {
  const char* name;
  std::vector<std::uint8_t> bytes;
};

inline std::vector<std::uint8_t> NoisePicture(std::int32_t width, std::int32_t height,
                                              std::uint32_t seed) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (auto& p : pixels) {
    seed = seed * 1103515245u + 12345u;
    const std::uint32_t r = seed >> 16;
    // Mostly short runs, with values on both sides of 0x80.
    p = (r & 3) == 0 && &p != pixels.data() ? *(&p - 1) : static_cast<std::uint8_t>(r % 255);
  }
  return grp::EncodeGrp(pixels, width, height);
}

inline std::vector<SweepPicture> SweepPictures() {
  return {
      {"worked example 5x3",
       {0x01, 0x84, 0x02, 0xFF, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFF, 0x7F, 0x85, 0xFF, 0xFF}},
      {"empty rows and zero-length runs",
       {0x05, 0x80, 0x01, 0x02, 0xFF, 0xFF, 0x90, 0x82, 0xFF, 0x11, 0x80, 0xFF, 0xFF}},
      {"high literals and an empty zero row 4x3",
       grp::EncodeGrp(std::vector<std::uint8_t>{1, 0x90, 0x90, 2, 3, 0, 0, 0, 0x85, 4, 4, 4}, 4,
                      3, {.empty_zero_rows = true})},
      {"longest runs 126x2", {0x05, 0xFE, 0xFF, 0xFE, 0xFE, 0xFF, 0xFF}},
      {"noise 24x12", NoisePicture(24, 12, 7)},
  };
}

// Calls visit(name, mutant) for every mutant of `picture`: each byte
// inverted, each bit flipped, each byte set to 0x00, 0x80 and 0xFF, each
// byte's 0x81 bits flipped (a value becomes a count and back), each byte
// removed and each doubled, and every truncation. Mutants equal to the
// picture are left out.
inline void ForEachMutant(
    const std::vector<std::uint8_t>& picture,
    const std::function<void(const std::string&, const std::vector<std::uint8_t>&)>& visit) {
  struct Mutation {
    const char* name;
    int variants;  // per byte position
    std::uint8_t (*apply)(std::uint8_t, int);
  };
  static constexpr Mutation kMutations[] = {
      {"inverted", 1, [](std::uint8_t b, int) { return static_cast<std::uint8_t>(~b); }},
      {"bit flipped", 8,
       [](std::uint8_t b, int bit) { return static_cast<std::uint8_t>(b ^ (1 << bit)); }},
      {"0x81 flipped", 1, [](std::uint8_t b, int) { return static_cast<std::uint8_t>(b ^ 0x81); }},
      {"zeroed", 1, [](std::uint8_t, int) { return std::uint8_t{0}; }},
      {"set to 0x80", 1, [](std::uint8_t, int) { return std::uint8_t{0x80}; }},
      {"set to 0xFF", 1, [](std::uint8_t, int) { return std::uint8_t{0xFF}; }},
  };
  for (const Mutation& m : kMutations) {
    for (std::size_t at = 0; at < picture.size(); ++at) {
      for (int variant = 0; variant < m.variants; ++variant) {
        std::vector<std::uint8_t> mutant = picture;
        mutant[at] = m.apply(mutant[at], variant);
        if (mutant == picture) continue;
        visit(std::string(m.name) + " at " + std::to_string(at) +
                  (m.variants > 1 ? " bit " + std::to_string(variant) : ""),
              mutant);
      }
    }
  }
  for (std::size_t at = 0; at < picture.size(); ++at) {
    const auto here = picture.begin() + static_cast<std::ptrdiff_t>(at);
    std::vector<std::uint8_t> removed(picture.begin(), here);
    removed.insert(removed.end(), here + 1, picture.end());
    visit("removed at " + std::to_string(at), removed);
    std::vector<std::uint8_t> doubled(picture.begin(), here + 1);
    doubled.insert(doubled.end(), here, picture.end());
    visit("doubled at " + std::to_string(at), doubled);
  }
  for (std::size_t length = 0; length < picture.size(); ++length)
    visit("truncated to " + std::to_string(length),
          std::vector<std::uint8_t>(picture.begin(), picture.begin() + length));
}

}  // namespace testing_support
