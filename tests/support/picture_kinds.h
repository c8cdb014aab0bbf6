// The generated pictures the benchmark times and the fast-path tests check:
// palette indices, top row first, made by a small deterministic generator
// so that every build and every machine sees the same pictures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace pictures {

enum class Kind {
  MixedArt,         // game-art-like: flat areas, short runs, dithered detail
  LiteralsOnly,     // no two neighbours alike: every pixel a literal
  LongestRuns,      // runs of 126 only
  LiteralsAndRuns,  // one literal, one run, one literal, ...
  Noise,            // every index 0..254 equally likely
  Dense,            // dithered art: few colours, runs of 1-4 mostly, ~2.5 px per file byte
};

inline const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::MixedArt: return "mixed";
    case Kind::LiteralsOnly: return "literals";
    case Kind::LongestRuns: return "runs126";
    case Kind::LiteralsAndRuns: return "lit+run";
    case Kind::Noise: return "noise";
    case Kind::Dense: return "dense";
  }
  return "?";
}

inline constexpr Kind kAllKinds[] = {Kind::MixedArt, Kind::LiteralsOnly, Kind::LongestRuns,
                                     Kind::LiteralsAndRuns, Kind::Noise, Kind::Dense};

// xorshift64*: small, fast, and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  // Uniform in lo..hi, both included.
  int Between(int lo, int hi) {
    return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool Chance(int percent) { return Between(0, 99) < percent; }

 private:
  std::uint64_t state_;
};

namespace detail {

// One fresh row of game art from `x` on: flat background spans, short
// sprite runs and stretches of dithered single pixels, mostly within the
// palette's 128 colours.
inline void ArtSpan(Random& random, std::uint8_t* row, int from, int to) {
  int x = from;
  while (x < to) {
    const int kind = random.Between(0, 99);
    int n;
    if (kind < 30) {  // background
      n = random.Between(8, 220);
      std::fill(row + x, row + std::min(to, x + n), static_cast<std::uint8_t>(random.Between(0, 7)));
    } else if (kind < 65) {  // sprite detail: short runs
      n = random.Between(2, 9);
      std::fill(row + x, row + std::min(to, x + n),
                static_cast<std::uint8_t>(random.Between(8, 127)));
    } else if (kind < 98) {  // dithering, outlines, text: single pixels
      n = random.Between(1, 12);
      for (int i = x; i < std::min(to, x + n); ++i)
        row[i] = static_cast<std::uint8_t>(random.Between(8, 127));
    } else {  // the odd pixel from the upper half of the table
      n = random.Between(1, 4);
      for (int i = x; i < std::min(to, x + n); ++i)
        row[i] = static_cast<std::uint8_t>(random.Between(128, 254));
    }
    x += n;
  }
}

// One row of dithered art: a palette of `colours` indices from 8 on,
// neighbouring spans always of different colours; two tokens in five are
// single pixels, about half are runs of 2-4 and the rest runs of 5-24.
inline void DenseRow(Random& random, std::uint8_t* row, int width, int colours) {
  int x = 0;
  int last = -1;
  while (x < width) {
    const int kind = random.Between(0, 99);
    const int n = kind < 40 ? 1 : kind < 85 ? random.Between(2, 4) : random.Between(5, 24);
    int v = 8 + random.Between(0, colours - 1);
    if (v == last) v = v + 1 < 8 + colours ? v + 1 : 8;
    std::fill(row + x, row + std::min(width, x + n), static_cast<std::uint8_t>(v));
    last = v;
    x += n;
  }
}

}  // namespace detail

inline std::vector<std::uint8_t> Indices(Kind kind, int width, int height,
                                         std::uint64_t seed = 1) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height);
  Random random(seed);
  int colours = 0;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = px.data() + static_cast<std::size_t>(y) * width;
    switch (kind) {
      case Kind::MixedArt:
        // Most rows repeat the one above with a few spans redrawn, as art
        // does; the rest are drawn afresh.
        if (y > 0 && random.Chance(70)) {
          std::copy(row - width, row, row);
          for (int edits = random.Between(0, 3); edits > 0; --edits) {
            const int from = random.Between(0, width - 1);
            detail::ArtSpan(random, row, from, std::min(width, from + random.Between(4, 64)));
          }
        } else {
          detail::ArtSpan(random, row, 0, width);
        }
        break;
      case Kind::LiteralsOnly:
        for (int x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>((x * 37 + y * 11) % 127);
        break;
      case Kind::LongestRuns:
        for (int x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>((x / 126 + y) % 255);
        break;
      case Kind::LiteralsAndRuns: {
        int x = 0;
        for (int token = 0; x < width; ++token) {
          const int n = token % 2 == 0 ? 1 : 2 + (token / 2 + y) % 40;
          const auto v = static_cast<std::uint8_t>((token * 29 + y) % 127);
          std::fill(row + x, row + std::min(width, x + n), v);
          x += n;
        }
        break;
      }
      case Kind::Noise:
        for (int x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(random.Between(0, 254));
        break;
      case Kind::Dense:
        // 16 to 64 colours, chosen once per picture.
        if (y == 0) colours = random.Between(16, 64);
        detail::DenseRow(random, row, width, colours);
        break;
    }
  }
  return px;
}

}  // namespace pictures
