// GetPicture of one or more builds of the plug-in against the floor of its
// request, timed in one Windows process: each module is loaded with
// LoadLibrary as a host loads it. The floor is the work no decoder can
// skip: read the palette, read the picture whole twice, and write every
// byte of a zero-filled movable local block once (with the 1068-byte info
// block beside it).
//
//   win_bench.exe [-r repetitions] [label=]module [[label=]module ...]
//
// Every repetition times the floor and each module once, starting one
// place further round each time: all of them see the same state of the
// machine, and none always runs first (timed in processes one after
// another, whichever module ran first measured up to a tenth slower).
// Prints, per picture, the median ns per pixel of the floor and of each
// module with its ratio to the floor; each module's pixel block is checked
// against the picture once before timing.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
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
  int repetitions = 15;
  struct FreeModule {
    void operator()(HMODULE module) const { FreeLibrary(module); }
  };
  struct Module {
    std::string label;
    std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeModule> handle;
    GetPictureFn get_picture;
  };
  std::vector<Module> modules;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
      repetitions = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    const std::string arg = argv[i];
    const std::size_t equals = arg.find('=');
    const std::string path = equals == std::string::npos ? arg : arg.substr(equals + 1);
    std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeModule> handle(
        LoadLibraryA(path.c_str()));
    if (!handle) {
      std::fprintf(stderr, "cannot load %s\n", path.c_str());
      return 1;
    }
    const auto get_picture = reinterpret_cast<GetPictureFn>(
        reinterpret_cast<void*>(GetProcAddress(handle.get(), "GetPicture")));
    if (!get_picture) {
      std::fprintf(stderr, "%s has no GetPicture\n", path.c_str());
      return 1;
    }
    modules.push_back({equals == std::string::npos ? arg : arg.substr(0, equals),
                       std::move(handle), get_picture});
  }
  if (modules.empty()) {
    std::fprintf(stderr, "usage: win_bench [-r repetitions] [label=]module ...\n");
    return 2;
  }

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
  std::printf("GetPicture in ns per pixel and times the floor; medians of %d repetitions, "
              "spread = the largest (max - min) / median of the row\n",
              repetitions);
  std::printf("%-20s %9s", "picture", "floor");
  for (const Module& m : modules) std::printf(" | %18.18s", m.label.c_str());
  std::printf(" | spread\n");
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

    // The check, once per module: every row in its place, bottom-up.
    for (const Module& m : modules) {
      HLOCAL info = nullptr;
      HLOCAL bits = nullptr;
      if (m.get_picture(grp_path.c_str(), 0, 0, &info, &bits, NoProgress, 0) != 0) return 1;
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
        std::fprintf(stderr, "%s: %s: GetPicture's pixels differ\n", shape.name,
                     m.label.c_str());
        return 1;
      }
    }

    // Entry 0 is the floor, entry k the module k - 1.
    const int inner = shape.width * shape.height >= 4000000 ? 1 : 20;
    const std::size_t entries = modules.size() + 1;
    std::vector<std::vector<double>> times(entries);
    for (int r = 0; r < repetitions; ++r) {
      for (std::size_t step = 0; step < entries; ++step) {
        const std::size_t e = (static_cast<std::size_t>(r) + step) % entries;
        const double t0 = Now();
        for (int i = 0; i < inner; ++i) {
          if (e == 0) {
            Floor(grp_path, pal_path, block_size);
            continue;
          }
          HLOCAL info = nullptr;
          HLOCAL bits = nullptr;
          if (modules[e - 1].get_picture(grp_path.c_str(), 0, 0, &info, &bits, NoProgress, 0) !=
              0)
            status = 1;
          LocalFree(bits);
          LocalFree(info);
        }
        times[e].push_back((Now() - t0) / inner);
      }
    }
    const double pixels_count = static_cast<double>(shape.width) * shape.height;
    const double floor = Median(times[0]) / pixels_count;
    double spread = 0;
    for (const auto& t : times) {
      const auto [lo, hi] = std::minmax_element(t.begin(), t.end());
      spread = std::max(spread, 100 * (*hi - *lo) / Median(t));
    }
    std::printf("%-20s %9.3f", shape.name, floor);
    for (std::size_t e = 1; e < entries; ++e) {
      const double request = Median(times[e]) / pixels_count;
      std::printf(" | %10.3f %6.2fx", request, request / floor);
    }
    std::printf(" | %4.0f %%\n", spread);
    DeleteFileA(grp_path.c_str());
    DeleteFileA(pal_path.c_str());
  }
  return status;
}
