// Writes the seed corpus of the fuzz targets: pictures of our own made with
// the encoder (small, wide, tall, noisy, with runs at their length limits and
// values of 0x80 and more), a few deliberately broken variants of them, and
// palettes and path-like names.
//   fuzz_make_seeds OUT_DIR
// creates OUT_DIR/<target>/seed-NNN for every target.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "grp_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Lcg {
  std::uint32_t state;
  std::uint8_t Next(std::uint8_t below) {
    state = state * 1103515245u + 12345u;
    return static_cast<std::uint8_t>((state >> 16) % below);
  }
};

Bytes Picture(std::int32_t width, std::int32_t height, std::uint32_t seed, int kind) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  Lcg lcg{seed};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    switch (kind) {
      case 0: pixels[i] = lcg.Next(255); break;                           // noise, all values
      case 1: pixels[i] = static_cast<std::uint8_t>((i / 7) % 3 + 0x7E); break;  // runs around 0x80
      case 2: pixels[i] = static_cast<std::uint8_t>(i % 254); break;      // literals
      default: pixels[i] = static_cast<std::uint8_t>(lcg.Next(2) ? 0x90 : 0x10); break;
    }
  }
  return grp::EncodeGrp(pixels, width, height);
}

std::vector<Bytes> Pictures() {
  std::vector<Bytes> out;
  out.push_back({0x01, 0x84, 0x02, 0xFF, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFF, 0x7F, 0x85, 0xFF, 0xFF});
  out.push_back({0x05, 0xFF, 0xFF});
  out.push_back({0x01, 0x02, 0xFF, 0xFF, 0x01, 0x02, 0xFF, 0xFF});        // empty row
  out.push_back({0x05, 0x80, 0x01, 0x02, 0xFF, 0x01, 0x02, 0xFF, 0xFF});  // zero-length run
  out.push_back({0x01, 0x02, 0xFF, 0x01, 0x02, 0xFF, 0xFF, 0x07, 0x7F, 0x85});  // tail
  out.push_back({0x05, 0x83, 0xFF, 0x01, 0x02, 0xFF, 0xFF});              // ragged: refused
  out.push_back({0x05, 0xFE, 0xFF, 0x07, 0xFE, 0xFF, 0xFF});              // longest runs
  const std::int32_t sizes[][2] = {{1, 1}, {3, 2}, {5, 4}, {16, 16}, {126, 2}, {127, 3},
                                   {128, 2}, {253, 3}, {40, 40}, {2, 200}};
  std::uint32_t seed = 1;
  for (const auto& size : sizes)
    for (int kind = 0; kind < 4; ++kind) out.push_back(Picture(size[0], size[1], seed++, kind));
  // Broken variants: no end mark, one byte short, a pixel added to a row.
  const Bytes base = Picture(8, 4, 99, 0);
  out.push_back(Bytes(base.begin(), base.end() - 1));
  out.push_back(Bytes(base.begin(), base.end() - 3));
  Bytes widened = base;
  widened.insert(widened.begin() + static_cast<std::ptrdiff_t>(widened.size() - 3), 0x01);
  out.push_back(widened);
  return out;
}

void Write(const std::filesystem::path& dir, int& n, const Bytes& bytes) {
  std::filesystem::create_directories(dir);
  char name[32];
  std::snprintf(name, sizeof name, "seed-%03d", n++);
  std::FILE* f = std::fopen((dir / name).c_str(), "wb");
  if (!f) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const auto pictures = Pictures();

  int n = 0;
  for (const Bytes& p : pictures) Write(out / "scanner", n, p);
  n = 0;
  for (const Bytes& p : pictures) Write(out / "decoder", n, p);

  // Request: one setting byte, then the picture; settings across palettes,
  // progress kinds and faults.
  n = 0;
  const std::uint8_t settings[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x08, 0x10, 0x18,
                                   0x80, 0xA0, 0xC0, 0xE0};
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    Bytes b{settings[i % sizeof settings]};
    b.insert(b.end(), pictures[i].begin(), pictures[i].end());
    Write(out / "request", n, b);
  }

  // Differential: four setting bytes, then the picture.
  n = 0;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const auto k = static_cast<std::uint8_t>(i);
    Bytes b{static_cast<std::uint8_t>(16 + k % 9), static_cast<std::uint8_t>(4 + k % 5), 128,
            static_cast<std::uint8_t>((i % 3 == 0 ? 0xFC : (k << 2)) | (i % 4 == 1 ? 1 : 0))};
    b.insert(b.end(), pictures[i].begin(), pictures[i].end());
    Write(out / "differential", n, b);
  }

  // Palette: palettes of the important lengths, and path-like names.
  n = 0;
  grp::PaletteTable table{};
  for (int i = 0; i < 128; ++i)
    table[i] = grp::RgbQuad{static_cast<std::uint8_t>(i * 2), static_cast<std::uint8_t>(255 - i),
                            static_cast<std::uint8_t>(i * 7), 0};
  const Bytes palette = grp::EncodePalette(table);
  Write(out / "palette", n, palette);
  Write(out / "palette", n, Bytes(palette.begin(), palette.end() - 1));
  Bytes longer = palette;
  longer.insert(longer.end(), 44, 0xEE);
  Write(out / "palette", n, longer);
  Write(out / "palette", n, Bytes(256, 0xFF));
  for (const std::string& name :
       {std::string("D:\\pics\\SCENE01.GRP"), std::string("X.GRP"), std::string("ab"),
        std::string("abc"), std::string("abcd"), std::string(258, 'p'), std::string(259, 'q'),
        std::string(260, 'r')})
    Write(out / "palette", n, Bytes(name.begin(), name.end()));
  return 0;
}
