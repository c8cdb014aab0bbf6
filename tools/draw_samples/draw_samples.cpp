// Draws the sample pictures as PNG files into a directory:
//   SCENE.png  160 x 120 RGB: a sky in 5-bit steps, a sun, hills, a house.
//   TILES.png  128 x 96 indexed: tiles of indices 0..15 and of the black
//              indices 128 and up, single pixels of 0x80 and more between
//              others, and bands of zero rows.
//   RAMP.png   320 x 32 indexed: every row two runs longer than one token
//              holds, through a 128-colour ramp.
//   THIN.png   1 x 64 indexed: a picture one pixel wide.
// zedevgrp from-png turns them into GRP and PAL files.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "png_io.h"

namespace {

using zedevgrp::Rgba;

// Channel values that survive the 5-bit palette unchanged.
constexpr std::uint8_t Q(int v) { return static_cast<std::uint8_t>((v < 0 ? 0 : v > 255 ? 255 : v) & 0xF8); }
constexpr Rgba Colour(int r, int g, int b) { return Rgba{Q(r), Q(g), Q(b), 255}; }

struct Canvas {
  std::uint32_t width, height;
  std::vector<std::uint8_t> rgba;
  Canvas(std::uint32_t w, std::uint32_t h) : width(w), height(h), rgba(std::size_t{w} * h * 4) {}
  void Set(int x, int y, Rgba c) {
    if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height)) return;
    std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
  }
};

Canvas DrawScene() {
  Canvas c(160, 120);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) {
      Rgba colour;
      if (y < 80) {
        colour = Colour(40 + y, 90 + y * 2, 160 + y);  // sky, lighter towards the horizon
      } else {
        colour = Colour(40, 110 + (y - 80), 40);  // meadow
      }
      c.Set(x, y, colour);
    }
  // Sun with a soft rim.
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) {
      const double d = std::hypot(x - 124.0, y - 24.0);
      if (d < 13) c.Set(x, y, Colour(255, 232, 64));
      else if (d < 16) c.Set(x, y, Colour(255, 200, 96));
    }
  // Two hills.
  for (int x = 0; x < 160; ++x) {
    const int top1 = 80 - static_cast<int>(22 * std::exp(-std::pow((x - 40) / 30.0, 2)));
    const int top2 = 80 - static_cast<int>(14 * std::exp(-std::pow((x - 110) / 25.0, 2)));
    for (int y = top2; y < 80; ++y) c.Set(x, y, Colour(72, 144, 72));
    for (int y = top1; y < 80; ++y) c.Set(x, y, Colour(48, 120 + (y - top1), 56));
  }
  // A house: walls, door, window, roof.
  for (int y = 70; y < 100; ++y)
    for (int x = 70; x < 106; ++x) c.Set(x, y, Colour(232, 216, 176));
  for (int y = 82; y < 100; ++y)
    for (int x = 80; x < 90; ++x) c.Set(x, y, Colour(120, 64, 32));
  for (int y = 76; y < 86; ++y)
    for (int x = 94; x < 102; ++x) c.Set(x, y, (x == 97 || y == 80) ? Colour(64, 64, 64) : Colour(160, 208, 248));
  for (int y = 52; y < 70; ++y) {
    const int half = (y - 52) * 22 / 18;
    for (int x = 88 - half; x <= 88 + half; ++x) c.Set(x, y, Colour(176, 48, 40));
  }
  // A path to the door.
  for (int y = 100; y < 120; ++y)
    for (int x = 82 - (y - 100) / 2; x < 88 + (y - 100) / 2; ++x) c.Set(x, y, Colour(200, 176, 120));
  return c;
}

struct Indexed {
  std::uint32_t width, height;
  std::vector<std::uint8_t> pixels;
  std::array<Rgba, 256> palette{};
  Indexed(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t{w} * h) {
    palette.fill(Rgba{0, 0, 0, 255});
  }
  std::uint8_t& At(std::uint32_t x, std::uint32_t y) { return pixels[std::size_t{y} * width + x]; }
};

Indexed DrawTiles() {
  Indexed t(128, 96);
  for (int i = 1; i < 16; ++i)
    t.palette[i] = Colour(64 + 12 * i, 255 - 14 * i, (i * 53) % 256);
  for (std::uint32_t y = 0; y < 96; ++y) {
    const std::uint32_t band = y / 16;
    if (band == 3 && y % 16 >= 4 && y % 16 < 12) continue;  // rows of zeros: empty GRP rows
    for (std::uint32_t x = 0; x < 128; ++x) {
      const std::uint32_t tile = x / 16 + band;
      std::uint8_t v;
      if (tile % 2 == 0) {
        v = static_cast<std::uint8_t>(1 + (tile * 5 + (x + y) / 8) % 15);
      } else {
        v = static_cast<std::uint8_t>(0x80 + (tile * 9 + y) % 0x7F);  // black, >= 0x80
      }
      // Lines where a colour pixel and a black high index alternate one by
      // one: a value of 0x80 or more right after a single pixel.
      if (y % 16 == 15) v = x % 2 == 0 ? static_cast<std::uint8_t>(1 + x % 15) : static_cast<std::uint8_t>(0x90 + x % 0x60);
      t.At(x, y) = v;
    }
  }
  return t;
}

Indexed DrawRamp() {
  Indexed r(320, 32);
  for (int i = 0; i < 128; ++i) {
    const double a = i * 6.283185307179586 / 128;
    r.palette[i] = Colour(static_cast<int>(128 + 127 * std::cos(a)),
                          static_cast<int>(128 + 127 * std::cos(a - 2.094)),
                          static_cast<int>(128 + 127 * std::cos(a + 2.094)));
  }
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 320; ++x)
      r.At(x, y) = static_cast<std::uint8_t>(x < 160 ? (y * 4) % 128 : 127 - (y * 4) % 128);
  return r;
}

Indexed DrawThin() {
  Indexed t(1, 64);
  for (int i = 0; i < 64; ++i) t.palette[i] = Colour(i * 4, 255 - i * 4, 128);
  for (std::uint32_t y = 0; y < 64; ++y) t.At(0, y) = static_cast<std::uint8_t>(y);
  return t;
}

bool Save(const std::string& path, const Indexed& picture) {
  std::string error;
  const zedevgrp::IndexedRows rows{picture.pixels.data(), static_cast<std::ptrdiff_t>(picture.width)};
  if (zedevgrp::WriteIndexedPng(path, picture.width, picture.height, rows, picture.palette, error))
    return true;
  std::fprintf(stderr, "draw_samples: %s: %s\n", path.c_str(), error.c_str());
  return false;
}

bool Save(const std::string& path, const Canvas& canvas) {
  std::string error;
  if (zedevgrp::WriteRgbaPng(path, canvas.width, canvas.height, canvas.rgba, error)) return true;
  std::fprintf(stderr, "draw_samples: %s: %s\n", path.c_str(), error.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_samples DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  int failed = 0;
  failed += !Save(dir + "/SCENE.png", DrawScene());
  failed += !Save(dir + "/TILES.png", DrawTiles());
  failed += !Save(dir + "/RAMP.png", DrawRamp());
  failed += !Save(dir + "/THIN.png", DrawThin());
  return failed == 0 ? 0 : 1;
}
