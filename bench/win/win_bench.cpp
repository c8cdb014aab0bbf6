// GetPicture of one or more builds of the plug-in against the floor of its
// request, timed in one Windows process: each module is loaded with
// LoadLibrary as a host loads it. The floor is the work no decoder can
// skip: read the palette, read the picture whole twice, and write every
// byte of a zero-filled movable local block once (with the 1068-byte info
// block beside it).
//
//   win_bench.exe [-r repetitions] [label=]module[@form] ...
//
// A module named with @form runs that form of the codec (plain, sse2,
// avx2, avx512), pinned as ZEDEVGRP_FORM pins it: the module is copied to
// a file of its own, so that each form is a module instance of its own, and
// loaded and asked for a first picture with ZEDEVGRP_FORM set; a form this
// processor cannot run leaves the module's own choice.
//
// Every repetition times the floor and each module once, starting one
// place further round each time: all of them see the same state of the
// machine, and none always runs first (timed in processes one after
// another, whichever module ran first measured up to a tenth slower).
// Prints, per picture, the median ns per pixel of the floor, and for each
// module the median over the repetitions of its time over the floor's in
// the same repetition, with their range; each module's pixel block is
// checked against the picture once before timing.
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

struct FreeModule {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};

struct Module {
  std::string label;
  std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeModule> handle;
  GetPictureFn get_picture;
  std::string copy;  // the module's own copy, for a pinned form; deleted at the end
};

struct Picture {
  std::string grp_path, pal_path;
  std::vector<std::uint8_t> indices;
  int width, height;
  std::size_t stride, block_size;
};

// Writes `shape` as base.grp and base.PAL.
bool WritePicture(const std::string& base, pictures::Kind kind, int width, int height,
                  Picture& picture) {
  grp::PaletteTable palette{};
  for (int i = 0; i < 128; ++i)
    palette[i] = {static_cast<std::uint8_t>(i * 2), static_cast<std::uint8_t>(255 - i),
                  static_cast<std::uint8_t>(i), 0};
  picture.indices = pictures::Indices(kind, width, height);
  picture.grp_path = base + ".grp";
  picture.pal_path = base + ".PAL";
  picture.width = width;
  picture.height = height;
  picture.stride = static_cast<std::size_t>(grp::RowStride(width));
  picture.block_size = picture.stride * static_cast<std::size_t>(height);
  return WriteFile(picture.grp_path, grp::EncodeGrp(picture.indices, width, height)) &&
         WriteFile(picture.pal_path, grp::EncodePalette(palette));
}

// Every row of the module's picture in its place, bottom-up.
bool SamePixels(const Module& m, const Picture& picture) {
  HLOCAL info = nullptr;
  HLOCAL bits = nullptr;
  if (m.get_picture(picture.grp_path.c_str(), 0, 0, &info, &bits, NoProgress, 0) != 0)
    return false;
  const auto* pixels = static_cast<const std::uint8_t*>(LocalLock(bits));
  bool same = pixels && LocalSize(bits) == picture.block_size;
  for (int y = 0; same && y < picture.height; ++y)
    same = std::memcmp(pixels + (picture.height - 1 - y) * picture.stride,
                       picture.indices.data() + static_cast<std::size_t>(y) * picture.width,
                       static_cast<std::size_t>(picture.width)) == 0;
  LocalUnlock(bits);
  LocalFree(bits);
  LocalFree(info);
  return same;
}

// Loads `arg` ([label=]module[@form]); a pinned form's module is a copy of
// its own, asked for `first` once with ZEDEVGRP_FORM set, which fixes its
// choice.
bool LoadModule(const std::string& arg, const std::string& base, int number,
                const Picture& first, std::vector<Module>& modules) {
  const std::size_t equals = arg.find('=');
  std::string label = equals == std::string::npos ? arg : arg.substr(0, equals);
  std::string path = equals == std::string::npos ? arg : arg.substr(equals + 1);
  std::string form;
  if (const std::size_t at = path.rfind('@'); at != std::string::npos) {
    form = path.substr(at + 1);
    path = path.substr(0, at);
  }
  Module m;
  m.label = std::move(label);
  if (!form.empty()) {
    m.copy = base + "-module" + std::to_string(number) + path.substr(path.rfind('.'));
    if (!CopyFileA(path.c_str(), m.copy.c_str(), FALSE)) {
      std::fprintf(stderr, "cannot copy %s\n", path.c_str());
      return false;
    }
    path = m.copy;
    _putenv(("ZEDEVGRP_FORM=" + form).c_str());
  }
  m.handle.reset(LoadLibraryA(path.c_str()));
  m.get_picture = m.handle ? reinterpret_cast<GetPictureFn>(reinterpret_cast<void*>(
                                 GetProcAddress(m.handle.get(), "GetPicture")))
                           : nullptr;
  const bool ok = m.get_picture && SamePixels(m, first);
  _putenv("ZEDEVGRP_FORM=");
  if (!ok) std::fprintf(stderr, "cannot load %s, or its first picture differs\n", path.c_str());
  modules.push_back(std::move(m));
  return ok;
}

struct Shape {
  const char* name;
  pictures::Kind kind;
  int width, height;
};

// The floor and every module, `repetitions` rounds in rotated order: the
// seconds of each, entry 0 the floor, entry k module k - 1.
std::vector<std::vector<double>> TimeRounds(const std::vector<Module>& modules,
                                            const Picture& picture, int repetitions,
                                            int& status) {
  const int inner = picture.width * picture.height >= 4000000 ? 1 : 20;
  const std::size_t entries = modules.size() + 1;
  std::vector<std::vector<double>> times(entries);
  for (int r = 0; r < repetitions; ++r) {
    for (std::size_t step = 0; step < entries; ++step) {
      const std::size_t e = (static_cast<std::size_t>(r) + step) % entries;
      const double t0 = Now();
      for (int i = 0; i < inner; ++i) {
        if (e == 0) {
          Floor(picture.grp_path, picture.pal_path, picture.block_size);
          continue;
        }
        HLOCAL info = nullptr;
        HLOCAL bits = nullptr;
        if (modules[e - 1].get_picture(picture.grp_path.c_str(), 0, 0, &info, &bits,
                                       NoProgress, 0) != 0)
          status = 1;
        LocalFree(bits);
        LocalFree(info);
      }
      times[e].push_back((Now() - t0) / inner);
    }
  }
  return times;
}

void PrintRow(const char* name, const Picture& picture,
              const std::vector<std::vector<double>>& times) {
  const double pixels_count = static_cast<double>(picture.width) * picture.height;
  std::printf("%-20s %9.3f", name, Median(times[0]) / pixels_count);
  for (std::size_t e = 1; e < times.size(); ++e) {
    std::vector<double> ratios;
    for (std::size_t r = 0; r < times[e].size(); ++r) ratios.push_back(times[e][r] / times[0][r]);
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf(" | %5.2fx [%4.2f-%4.2f]", Median(ratios), *lo, *hi);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 15;
  std::vector<std::string> module_args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
      repetitions = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    module_args.push_back(argv[i]);
  }
  if (module_args.empty()) {
    std::fprintf(stderr, "usage: win_bench [-r repetitions] [label=]module[@form] ...\n");
    return 2;
  }

  char temp[MAX_PATH];
  if (!GetTempPathA(MAX_PATH, temp)) return 1;
  const std::string base = std::string(temp) + "zedev-win-bench-" +
                           std::to_string(GetCurrentProcessId());
  Picture first;
  if (!WritePicture(base + "-first", pictures::Kind::MixedArt, 64, 8, first)) return 1;
  std::vector<Module> modules;
  bool loaded = true;
  for (std::size_t i = 0; i < module_args.size() && loaded; ++i)
    loaded = LoadModule(module_args[i], base, static_cast<int>(i), first, modules);

  const Shape shapes[] = {{"mixed 4096x4096", pictures::Kind::MixedArt, 4096, 4096},
                          {"mixed 640x400", pictures::Kind::MixedArt, 640, 400},
                          {"noise 2048", pictures::Kind::Noise, 2048, 2048},
                          {"dense 4096x4096", pictures::Kind::Dense, 4096, 4096},
                          {"tall 1x1000000", pictures::Kind::MixedArt, 1, 1000000},
                          {"tall noise 1x1000000", pictures::Kind::Noise, 1, 1000000}};
  int status = loaded ? 0 : 1;
  if (loaded) {
    std::printf("floor: median ns per pixel; each module: GetPicture / floor in the same round, "
                "median [min-max] of %d rounds\n",
                repetitions);
    std::printf("%-20s %9s", "picture", "floor");
    for (const Module& m : modules) std::printf(" | %-19.19s", m.label.c_str());
    std::printf("\n");
  }
  for (const Shape& shape : shapes) {
    if (!loaded) break;
    Picture picture;
    if (!WritePicture(base, shape.kind, shape.width, shape.height, picture)) {
      status = 1;
      break;
    }
    for (const Module& m : modules) {
      if (!SamePixels(m, picture)) {
        std::fprintf(stderr, "%s: %s: GetPicture's pixels differ\n", shape.name, m.label.c_str());
        status = 1;
      }
    }
    if (status == 0) PrintRow(shape.name, picture, TimeRounds(modules, picture, repetitions, status));
    DeleteFileA(picture.grp_path.c_str());
    DeleteFileA(picture.pal_path.c_str());
  }
  DeleteFileA(first.grp_path.c_str());
  DeleteFileA(first.pal_path.c_str());
  std::vector<std::string> copies;
  for (const Module& m : modules)
    if (!m.copy.empty()) copies.push_back(m.copy);
  modules.clear();  // FreeLibrary before the copies go
  for (const std::string& copy : copies) DeleteFileA(copy.c_str());
  return status;
}
