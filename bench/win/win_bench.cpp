// GetPicture of the built plug-in against the floor of its request, timed
// in one Windows process: the module is loaded with LoadLibrary as a host
// loads it. The floor is the work no decoder can skip: read the palette,
// read the picture whole twice, and write every byte of a zero-filled
// movable local block once (with the 1068-byte info block beside it).
//
//   win_bench.exe <path of zedevGRP.spi> [repetitions]
//
// Prints, per picture, the median ns per pixel of each and their ratio;
// the pixel block is checked against the picture once before timing.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "grp_encoder.h"
#include "picture_kinds.h"

namespace {

using GetPictureFn = int(WINAPI*)(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*,
                                  int(WINAPI*)(int, int, LONG_PTR), LONG_PTR);

int WINAPI NoProgress(int, int, LONG_PTR) { return 0; }

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

void ReadWhole(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) std::abort();
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  void* buffer = std::malloc(static_cast<std::size_t>(size));
  if (!buffer || std::fread(buffer, 1, static_cast<std::size_t>(size), f) !=
                     static_cast<std::size_t>(size))
    std::abort();
  std::fclose(f);
  std::free(buffer);
}

void Floor(const std::string& grp_path, const std::string& pal_path, std::size_t block_size) {
  {
    std::FILE* pal = std::fopen(pal_path.c_str(), "rb");
    std::uint8_t words[256];
    if (!pal || std::fread(words, 1, sizeof words, pal) != sizeof words) std::abort();
    std::fclose(pal);
  }
  ReadWhole(grp_path.c_str());
  ReadWhole(grp_path.c_str());
  HLOCAL info = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 1068);
  HLOCAL bits = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, block_size);
  auto* pixels = static_cast<std::uint8_t*>(LocalLock(bits));
  if (!info || !pixels) std::abort();
  // A page at a time, as a decoder writes, not one long (possibly
  // non-temporal) memset.
  for (std::size_t at = 0; at < block_size; at += 4096)
    std::memset(pixels + at, 0x11, std::min<std::size_t>(4096, block_size - at));
  LocalUnlock(bits);
  LocalFree(bits);
  LocalFree(info);
}

double Median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  const std::size_t n = t.size();
  return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: win_bench <zedevGRP.spi> [repetitions]\n");
    return 2;
  }
  const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  HMODULE module = LoadLibraryA(argv[1]);
  if (!module) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  const auto get_picture =
      reinterpret_cast<GetPictureFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetPicture")));
  if (!get_picture) return 1;

  char temp[MAX_PATH];
  if (!GetTempPathA(MAX_PATH, temp)) return 1;
  const std::string base = std::string(temp) + "zedev-win-bench-" +
                           std::to_string(GetCurrentProcessId());
  grp::PaletteTable palette{};
  for (int i = 0; i < 128; ++i)
    palette[i] = {static_cast<std::uint8_t>(i * 2), static_cast<std::uint8_t>(255 - i),
                  static_cast<std::uint8_t>(i), 0};

  struct Shape {
    const char* name;
    pictures::Kind kind;
    int width, height;
  };
  const Shape shapes[] = {{"mixed 4096x4096", pictures::Kind::MixedArt, 4096, 4096},
                        {"mixed 640x400", pictures::Kind::MixedArt, 640, 400},
                        {"noise 2048", pictures::Kind::Noise, 2048, 2048},
                        {"dense 4096x4096", pictures::Kind::Dense, 4096, 4096},
                        {"tall 1x1000000", pictures::Kind::MixedArt, 1, 1000000},
                        {"tall noise 1x1000000", pictures::Kind::Noise, 1, 1000000}};
  std::printf("%-20s %12s %12s %8s   (median of %d, spread = (max - min) / median)\n",
              "picture", "floor ns/px", "GetPicture", "x floor", repetitions);
  int status = 0;
  for (const Shape& shape : shapes) {
    const std::vector<std::uint8_t> indices =
        pictures::Indices(shape.kind, shape.width, shape.height);
    const std::string grp_path = base + ".grp";
    const std::string pal_path = base + ".PAL";
    if (!WriteFile(grp_path, grp::EncodeGrp(indices, shape.width, shape.height)) ||
        !WriteFile(pal_path, grp::EncodePalette(palette)))
      return 1;
    const std::size_t stride = static_cast<std::size_t>(grp::RowStride(shape.width));
    const std::size_t block_size = stride * static_cast<std::size_t>(shape.height);

    // The check, once: every row in its place, bottom-up.
    HLOCAL info = nullptr;
    HLOCAL bits = nullptr;
    if (get_picture(grp_path.c_str(), 0, 0, &info, &bits, NoProgress, 0) != 0) return 1;
    const auto* pixels = static_cast<const std::uint8_t*>(LocalLock(bits));
    bool same = pixels && LocalSize(bits) == block_size;
    for (int y = 0; same && y < shape.height; ++y)
      same = std::memcmp(pixels + (shape.height - 1 - y) * stride,
                         indices.data() + static_cast<std::size_t>(y) * shape.width,
                         static_cast<std::size_t>(shape.width)) == 0;
    LocalUnlock(bits);
    LocalFree(bits);
    LocalFree(info);
    if (!same) {
      std::fprintf(stderr, "%s: GetPicture's pixels differ\n", shape.name);
      return 1;
    }

    // Alternating runs, so that both see the same state of the machine.
    const int inner = shape.width * shape.height >= 4000000 ? 1 : 20;
    std::vector<double> floor_times, request_times;
    for (int r = 0; r < repetitions; ++r) {
      double t0 = Now();
      for (int i = 0; i < inner; ++i) Floor(grp_path, pal_path, block_size);
      double t1 = Now();
      for (int i = 0; i < inner; ++i) {
        if (get_picture(grp_path.c_str(), 0, 0, &info, &bits, NoProgress, 0) != 0) status = 1;
        LocalFree(bits);
        LocalFree(info);
      }
      double t2 = Now();
      floor_times.push_back((t1 - t0) / inner);
      request_times.push_back((t2 - t1) / inner);
    }
    const double pixels_count = static_cast<double>(shape.width) * shape.height;
    const double floor = Median(floor_times) / pixels_count;
    const double request = Median(request_times) / pixels_count;
    auto spread = [](const std::vector<double>& t) {
      const auto [lo, hi] = std::minmax_element(t.begin(), t.end());
      return 100 * (*hi - *lo) / Median(t);
    };
    std::printf("%-20s %12.3f %12.3f %7.2fx   spread %.0f %% / %.0f %%\n", shape.name, floor,
                request, request / floor, spread(floor_times), spread(request_times));
    DeleteFileA(grp_path.c_str());
    DeleteFileA(pal_path.c_str());
  }
  FreeLibrary(module);
  return status;
}
