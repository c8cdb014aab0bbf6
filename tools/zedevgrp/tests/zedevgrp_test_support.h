// Helpers for the zedevgrp tests: running the command, reading files back,
// palettes, PNG inputs, and decoding through the native plug-in.
#pragma once

#include <sys/wait.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "png_io.h"
#include "test_support.h"
#include "native/windows_standin.h"
#include "zedevgrp_plugin.h"

namespace zedevgrp_test {

using testing_support::Bytes;
using testing_support::TempDir;

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::string ReadText(const std::string& path) {
  const Bytes b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Appends `v` as four big-endian bytes, as PNG files hold numbers.
inline void Put32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Appends a PNG chunk with its CRC; its length field says `declared` (its
// data's size unless given), so that tests can make chunks that lie.
inline void Chunk(Bytes& png, const char* type, const Bytes& data, std::int64_t declared = -1) {
  Put32(png, static_cast<std::uint32_t>(declared < 0 ? static_cast<std::int64_t>(data.size())
                                                     : declared));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  Put32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Runs zedevgrp with `args` (shell words) in `dir`, capturing both streams;
// `wrapper` (shell words, such as "timeout 20") runs it when not empty.
inline RunResult RunZedevgrp(const TempDir& dir, const std::string& args,
                            const std::string& wrapper = "") {
  const std::string out = dir.File(".stdout"), err = dir.File(".stderr");
  const std::string command = "cd '" + dir.path().string() + "' && " + wrapper + " '" ZEDEVGRP_PATH
                              "' " + args +
                              " >'" + out + "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  RunResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadText(out);
  r.err = ReadText(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// Every name in `dir` and below, hidden ones included, relative and sorted.
inline std::set<std::string> ListTree(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    names.insert(std::filesystem::relative(e.path(), dir).string());
  return names;
}

// A palette whose entries 0..127 are distinct colours the 5-bit palette
// holds exactly, and 128..255 black, as to-png writes it.
inline std::array<zedevgrp::Rgba, 256> TestPalette() {
  std::array<zedevgrp::Rgba, 256> p{};
  for (int i = 0; i < 256; ++i) {
    if (i < 128) {
      const grp::RgbQuad q = grp::ExpandPaletteWord(static_cast<std::uint16_t>(i * 0x1F3 + 0x0842));
      p[i] = zedevgrp::Rgba{q.rgbRed, q.rgbGreen, q.rgbBlue, 255};
    } else {
      p[i] = zedevgrp::Rgba{0, 0, 0, 255};
    }
  }
  return p;
}

// The colour table the plug-in makes from TestPalette's PAL file.
inline grp::PaletteTable TestTable() {
  grp::PaletteTable t{};
  const auto p = TestPalette();
  for (int i = 0; i < 128; ++i) t[i] = grp::RgbQuad{p[i].b, p[i].g, p[i].r, 0};
  return t;
}

// Writes `indices` (rows top first) as an indexed PNG with TestPalette.
inline std::string WriteIndexed(const TempDir& dir, const std::string& name, std::uint32_t width,
                                std::uint32_t height, const Bytes& indices,
                                const std::array<zedevgrp::Rgba, 256>& palette = TestPalette()) {
  std::string error;
  const std::string path = dir.File(name);
  zedevgrp::WriteIndexedPng(path, width, height,
                           {indices.data(), static_cast<std::ptrdiff_t>(width)}, palette, error);
  return path;
}

// What the native plug-in's GetPicture hands over for `path`.
struct PluginPicture {
  int status = -1;
  std::int32_t width = 0, height = 0;
  Bytes pixels;  // the bottom-up block
  grp::PaletteTable table{};
};

inline PluginPicture DecodeWithPlugin(const std::string& path) {
  PluginPicture pic;
  HLOCAL info = nullptr, bits = nullptr;
  pic.status = GetPicture(path.c_str(), 0, 0, &info, &bits, nullptr, 0);
  if (pic.status != StatusOk) return pic;
  const auto* header = static_cast<const std::uint8_t*>(LocalLock(info));
  auto get32 = [&](int at) {
    return static_cast<std::int32_t>(header[at] | header[at + 1] << 8 | header[at + 2] << 16 |
                                     static_cast<std::uint32_t>(header[at + 3]) << 24);
  };
  pic.width = get32(4);
  pic.height = get32(8);
  std::memcpy(pic.table.data(), header + 40, sizeof pic.table);
  LocalUnlock(info);
  const auto* pixels = static_cast<const std::uint8_t*>(LocalLock(bits));
  pic.pixels.assign(pixels, pixels + standin::BlockSize(bits));
  LocalUnlock(bits);
  LocalFree(info);
  LocalFree(bits);
  return pic;
}

// The rows of a bottom-up block, top first and without padding.
inline Bytes TopDown(const Bytes& block, std::int32_t width, std::int32_t height) {
  Bytes out;
  const std::size_t stride = static_cast<std::size_t>(grp::RowStride(width));
  for (std::int32_t y = 0; y < height; ++y) {
    const auto row = block.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * stride);
    out.insert(out.end(), row, row + width);
  }
  return out;
}

}  // namespace zedevgrp_test
