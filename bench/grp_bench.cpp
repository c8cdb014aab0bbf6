// Benchmark of the GRP scanner, the decoder and the whole decode request,
// each beside the floor of the request (the same reads and a zero-filled
// block written once) and beside the formats a user would pick instead.
//
// Every picture is generated, written to a scratch directory as GRP + PAL,
// PNG and TGA, and every result is checked once before anything is timed.
// After the runs, a table per measure gives the median ns per pixel and the
// ratios. Before those, the request and the decoder are timed in every form
// of the codec this processor runs, in rounds interleaved in this process
// with their order rotated, as ratios to the floor of the same round.
// Flags are Google Benchmark's (--benchmark_repetitions sets how many runs
// each median is taken from), plus --reuse_memory, --form_rounds=N (the
// rounds of the forms table, 0 for none) and --forms_only.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "grp_encoder.h"
#include "grp_picture.h"
#include "grp_form_override.h"
#include "grp_forms.h"
#include "peer_formats.h"
#include "picture_kinds.h"
#include "test_support.h"
#include "zedevgrp_plugin.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Picture {
  std::string name;
  pictures::Kind kind;
  int width, height;
  Bytes indices;
  Bytes grp, png, tga;
  std::string grp_path, pal_path, png_path, tga_path;
  std::size_t block_size = 0;
  double pixels() const { return static_cast<double>(width) * height; }
};

grp::PaletteTable MakePalette() {
  grp::PaletteTable table{};
  pictures::Random random(7);
  for (int i = 0; i < 128; ++i) {
    // Colours that survive the 5-bit round trip of a PAL file.
    auto channel = [&] {
      const unsigned v = static_cast<unsigned>(random.Between(0, 31));
      return static_cast<std::uint8_t>(v << 3 | v >> 2);
    };
    table[i] = {channel(), channel(), channel(), 0};
  }
  return table;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  const grp::FilePtr f(std::fopen(path.c_str(), "wb"));
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

[[noreturn]] void Fail(const Picture& picture, const char* what) {
  std::fprintf(stderr, "%s: check failed: %s\n", picture.name.c_str(), what);
  std::exit(1);
}

// The indices as the decoder lays them out: bottom-up rows of RowStride.
Bytes ExpectedBlock(const Picture& picture) {
  const std::size_t stride = static_cast<std::size_t>(grp::RowStride(picture.width));
  Bytes block(picture.block_size, 0);
  for (int y = 0; y < picture.height; ++y)
    std::memcpy(block.data() + (picture.height - 1 - y) * stride,
                picture.indices.data() + static_cast<std::size_t>(y) * picture.width,
                picture.width);
  return block;
}

int WINAPI NoProgress(int, int, LONG_PTR) { return 0; }
bool NoStop(void*, std::int32_t, std::int32_t) { return true; }

// ------------------------------------------------------------ the timed work

// What the request must do at the least: read the palette, read the picture
// whole twice, and write every byte of a zero-filled block once.
void Floor(const Picture& picture) {
  {
    const grp::FilePtr pal(std::fopen(picture.pal_path.c_str(), "rb"));
    std::uint8_t words[grp::kPaletteFileBytes];
    if (!pal || std::fread(words, 1, sizeof words, pal.get()) != sizeof words) std::abort();
    benchmark::DoNotOptimize(words);
  }
  for (int pass = 0; pass < 2; ++pass) {
    grp::WholeFile file;
    if (grp::ReadWholeFile(picture.grp_path.c_str(), file) != grp::ReadStatus::Ok) std::abort();
    benchmark::DoNotOptimize(file.data.get());
  }
  auto* block = static_cast<std::uint8_t*>(std::calloc(picture.block_size, 1));
  if (!block) std::abort();
  // A page at a time: one memset of the whole block would switch to
  // non-temporal stores, which on freshly zeroed pages are slower than the
  // plain stores a decoder makes, and the floor would not be one.
  for (std::size_t at = 0; at < picture.block_size; at += 4096)
    std::memset(block + at, 0x11, std::min<std::size_t>(4096, picture.block_size - at));
  benchmark::DoNotOptimize(block);
  benchmark::ClobberMemory();
  std::free(block);
}

using ScanFn = std::optional<grp::GrpDimensions> (*)(std::span<const std::uint8_t>);
using DecodeFn = grp::DecodeResult (*)(std::span<const std::uint8_t>, grp::GrpDimensions,
                                       std::span<std::uint8_t>, grp::RowHook, void*);

// The codec path GetPicture runs, with a chosen scanner and decoder, over
// calloc in place of LocalAlloc.
void CodecPath(const Picture& picture, ScanFn scan, DecodeFn decode) {
  grp::PaletteTable palette;
  if (!testing_support::LoadPaletteTable(picture.grp_path.c_str(), palette)) std::abort();
  std::optional<grp::GrpDimensions> dims;
  {
    grp::WholeFile file;
    if (grp::ReadWholeFile(picture.grp_path.c_str(), file) != grp::ReadStatus::Ok) std::abort();
    dims = scan(file.span());
  }
  if (!dims) std::abort();
  const auto size = grp::PixelBlockSize(*dims, grp::kBlockLimit);
  auto* block = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(*size), 1));
  grp::WholeFile file;
  if (!block || grp::ReadWholeFile(picture.grp_path.c_str(), file) != grp::ReadStatus::Ok)
    std::abort();
  decode(file.span(), *dims, {block, static_cast<std::size_t>(*size)}, NoStop, nullptr);
  benchmark::DoNotOptimize(block);
  benchmark::ClobberMemory();
  std::free(block);
}

void Request(const Picture& picture) {
  HLOCAL info = nullptr;
  HLOCAL bits = nullptr;
  if (GetPicture(picture.grp_path.c_str(), 0, 0, &info, &bits, NoProgress, 0) != StatusOk)
    std::abort();
  LocalFree(info);
  LocalFree(bits);
}

void Png(const Picture& picture, Bytes& out) {
  grp::WholeFile file;
  if (grp::ReadWholeFile(picture.png_path.c_str(), file) != grp::ReadStatus::Ok) std::abort();
  if (!peers::DecodePng(file.data.get(), file.size, out)) std::abort();
}

void TgaIndices(const Picture& picture, Bytes& out) {
  grp::WholeFile file;
  if (grp::ReadWholeFile(picture.tga_path.c_str(), file) != grp::ReadStatus::Ok) std::abort();
  if (!peers::DecodeTgaIndices(file.data.get(), file.size, out)) std::abort();
}

void Tga(const Picture& picture) {
  grp::WholeFile file;
  if (grp::ReadWholeFile(picture.tga_path.c_str(), file) != grp::ReadStatus::Ok) std::abort();
  peers::StbPixels pixels;
  if (!peers::DecodeTga(file.data.get(), file.size, pixels)) std::abort();
  benchmark::DoNotOptimize(pixels.data);
}

// ------------------------------------------------------------ checks

void CheckOnce(const Picture& picture, const grp::PaletteTable& palette) {
  const auto scanned = grp::ScanGrpBytes(picture.grp);
  const auto scanned_plain = grp::plain::ScanGrpBytes(picture.grp);
  if (!scanned || !scanned_plain || scanned->width != picture.width ||
      scanned->height != picture.height || scanned_plain->width != picture.width ||
      scanned_plain->height != picture.height)
    Fail(picture, "scan");

  const Bytes expected = ExpectedBlock(picture);
  for (const DecodeFn decode : {DecodeFn{grp::DecodeGrpRows}, DecodeFn{grp::plain::DecodeGrpRows}}) {
    Bytes block(picture.block_size, 0);
    decode(picture.grp, *scanned, block, nullptr, nullptr);
    if (block != expected) Fail(picture, "decode");
  }

  // The request in every form this processor runs, as the forms table
  // times it.
  const grp::Form& chosen = grp::ChosenForm();
  for (const grp::Form& form : grp::Forms()) {
    if (!form.runs_here()) continue;
    Bytes block(picture.block_size, 0);
    form.decode(picture.grp, *scanned, block, nullptr, nullptr);
    if (block != expected) Fail(picture, form.name);
    grp::detail::PinForm(form);
    HLOCAL info = nullptr;
    HLOCAL bits = nullptr;
    if (GetPicture(picture.grp_path.c_str(), 0, 0, &info, &bits, NoProgress, 0) != StatusOk)
      Fail(picture, "GetPicture");
    const auto* pixels = static_cast<const std::uint8_t*>(LocalLock(bits));
    const bool same = pixels && std::memcmp(pixels, expected.data(), expected.size()) == 0;
    LocalUnlock(bits);
    LocalFree(info);
    LocalFree(bits);
    if (!same) Fail(picture, "GetPicture pixels");
  }
  grp::detail::PinForm(chosen);

  Bytes png_indices;
  Png(picture, png_indices);
  if (png_indices != picture.indices) Fail(picture, "PNG indices");

  if (!picture.tga.empty()) {
    Bytes tga_indices;
    TgaIndices(picture, tga_indices);
    if (tga_indices != picture.indices) Fail(picture, "TGA indices");
    peers::StbPixels rgb;
    if (!peers::DecodeTga(picture.tga.data(), picture.tga.size(), rgb) || rgb.channels != 3 ||
        rgb.width != picture.width || rgb.height != picture.height)
      Fail(picture, "TGA decode");
    for (std::size_t i = 0; i < picture.indices.size(); ++i) {
      const grp::RgbQuad c = palette[picture.indices[i]];
      if (rgb.data[3 * i] != c.rgbRed || rgb.data[3 * i + 1] != c.rgbGreen ||
          rgb.data[3 * i + 2] != c.rgbBlue)
        Fail(picture, "TGA colours");
    }
  }
}

// ------------------------------------------------------------ results

struct Measure {
  const char* key;
  const char* label;
};

// Whether a run was skipped or failed: google-benchmark 1.8 replaced
// Run::error_occurred by Run::skipped.
template <typename R>
auto RunSkipped(const R& run, int) -> decltype(static_cast<bool>(run.skipped)) {
  return static_cast<bool>(run.skipped);
}
template <typename R>
bool RunSkipped(const R& run, long) {
  return run.error_occurred;
}

// Medians and spreads of the repetitions, by "picture/measure".
class TableReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override {
    std::printf("%d cpus at %.0f MHz\n", context.cpu_info.num_cpus,
                context.cpu_info.cycles_per_second / 1e6);
    return true;
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || RunSkipped(run, 0)) continue;
      times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }
  }
  void Finalize() override {}

  // Median in ns, or NaN when not measured.
  double Median(const std::string& key) const {
    const auto it = times_.find(key);
    if (it == times_.end() || it->second.empty()) return std::nan("");
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    const std::size_t n = t.size();
    return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
  }
  // (max - min) / median of the repetitions.
  double Spread(const std::string& key) const {
    const auto it = times_.find(key);
    if (it == times_.end() || it->second.size() < 2) return 0;
    const auto [lo, hi] = std::minmax_element(it->second.begin(), it->second.end());
    return (*hi - *lo) / Median(key);
  }
  double MaxSpread() const {
    double worst = 0;
    for (const auto& [key, t] : times_) worst = std::max(worst, Spread(key));
    return worst;
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

void PrintTables(const std::vector<std::unique_ptr<Picture>>& all, const TableReporter& r) {
  auto ns = [&](const Picture& p, const char* what) {
    return r.Median(p.name + "/" + what) / p.pixels();
  };
  auto gbs = [&](const Picture& p, const char* what, double bytes) {
    return bytes / r.Median(p.name + "/" + what);  // bytes per ns = GB/s
  };

  std::printf("\nCodec alone (in memory). ns/px = median ns per pixel.\n");
  std::printf("%-20s %10s %9s | %9s %9s %7s %9s | %9s %9s %7s %9s %9s\n", "picture", "pixels",
              "file B", "scan ns/px", "fast", "speedup", "GB/s file", "dec ns/px", "fast",
              "speedup", "GB/s file", "GB/s px");
  for (const auto& pp : all) {
    const Picture& p = *pp;
    std::printf("%-20s %10.0f %9zu | %9.3f %9.3f %6.1fx %9.2f | %9.3f %9.3f %6.1fx %9.2f %9.2f\n",
                p.name.c_str(), p.pixels(), p.grp.size(), ns(p, "scan_plain"),
                ns(p, "scan_fast"), ns(p, "scan_plain") / ns(p, "scan_fast"),
                gbs(p, "scan_fast", static_cast<double>(p.grp.size())), ns(p, "decode_plain"),
                ns(p, "decode_fast"), ns(p, "decode_plain") / ns(p, "decode_fast"),
                gbs(p, "decode_fast", static_cast<double>(p.grp.size())),
                gbs(p, "decode_fast", p.pixels()));
  }

  std::printf("\nWhole request against its floor (same reads, zero-filled block written once).\n");
  std::printf("%-20s | %9s | %11s %7s | %11s %7s | %11s %7s\n", "picture", "floor", "plain path",
              "x floor", "fast path", "x floor", "GetPicture", "x floor");
  for (const auto& pp : all) {
    const Picture& p = *pp;
    const double floor = ns(p, "floor");
    std::printf("%-20s | %9.3f | %11.3f %6.2fx | %11.3f %6.2fx | %11.3f %6.2fx\n", p.name.c_str(),
                floor, ns(p, "path_plain"), ns(p, "path_plain") / floor, ns(p, "path_fast"),
                ns(p, "path_fast") / floor, ns(p, "GetPicture"), ns(p, "GetPicture") / floor);
  }

  std::printf("\nPeers, end to end (read the file, decode to indices). Ratio = peer time / "
              "GetPicture time.\nTGA idx is our own decoder of the same run-length TGA keeping "
              "indices; stb TGA expands them to RGB\n(3 bytes a pixel), a different job, so it "
              "has no ratio.\n");
  std::printf("%-20s | %9s %9s | %9s %9s %7s | %9s %9s %7s %9s\n", "picture", "GRP B",
              "GetPicture", "PNG B", "libpng", "ratio", "TGA B", "TGA idx", "ratio", "stb RGB");
  for (const auto& pp : all) {
    const Picture& p = *pp;
    const double request = ns(p, "GetPicture");
    std::printf("%-20s | %9zu %9.3f | %9zu %9.3f %6.2fx |", p.name.c_str(), p.grp.size(), request,
                p.png.size(), ns(p, "png"), ns(p, "png") / request);
    if (p.tga.empty())
      std::printf(" %9s %9s %7s %9s\n", "-", "n/a", "-", "n/a");
    else
      std::printf(" %9zu %9.3f %6.2fx %9.3f\n", p.tga.size(), ns(p, "tga_indices"),
                  ns(p, "tga_indices") / request, ns(p, "tga"));
  }
  std::printf("\nLargest spread (max - min) / median over the repetitions of any one measure: "
              "%.0f %%\n",
              100 * r.MaxSpread());
}

std::string ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zedev-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

// The flags of our own, taken out of argv before Google Benchmark sees it.
struct OwnFlags {
  bool reuse_memory = false;
  int form_rounds = 11;
  bool forms_only = false;
};

OwnFlags TakeOwnFlags(int& argc, char** argv) {
  OwnFlags flags;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reuse_memory") {
      flags.reuse_memory = true;
    } else if (arg.rfind("--form_rounds=", 0) == 0) {
      flags.form_rounds = std::max(0, std::atoi(arg.c_str() + 14));
    } else if (arg == "--forms_only") {
      flags.forms_only = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return flags;
}

struct Shape {
  const char* name;
  pictures::Kind kind;
  int width, height;
};

constexpr Shape kShapes[] = {
    {"mixed 256x256", pictures::Kind::MixedArt, 256, 256},
    {"mixed 640x400", pictures::Kind::MixedArt, 640, 400},
    {"mixed 4096x4096", pictures::Kind::MixedArt, 4096, 4096},
    {"literals 2048", pictures::Kind::LiteralsOnly, 2048, 2048},
    {"runs126 2048", pictures::Kind::LongestRuns, 2048, 2048},
    {"lit+run 2048", pictures::Kind::LiteralsAndRuns, 2048, 2048},
    {"noise 2048", pictures::Kind::Noise, 2048, 2048},
    {"dense 640x400", pictures::Kind::Dense, 640, 400},
    {"dense 4096x4096", pictures::Kind::Dense, 4096, 4096},
    {"wide 1000000x2", pictures::Kind::MixedArt, 1000000, 2},
    {"tall 1x1000000", pictures::Kind::MixedArt, 1, 1000000},
    {"tall noise 1x1000000", pictures::Kind::Noise, 1, 1000000},
};

// Every shape encoded, written to `dir` in each format and checked once.
std::vector<std::unique_ptr<Picture>> MakePictures(const std::string& dir,
                                                   const grp::PaletteTable& palette) {
  const Bytes pal_file = grp::EncodePalette(palette);
  std::vector<std::unique_ptr<Picture>> all;
  int number = 0;
  for (const Shape& shape : kShapes) {
    auto p = std::make_unique<Picture>();
    p->name = shape.name;
    p->kind = shape.kind;
    p->width = shape.width;
    p->height = shape.height;
    p->indices = pictures::Indices(shape.kind, shape.width, shape.height);
    p->grp = grp::EncodeGrp(p->indices, shape.width, shape.height);
    p->png = peers::EncodePng(p->indices, shape.width, shape.height, palette);
    if (shape.width <= 0xFFFF && shape.height <= 0xFFFF)  // TGA sizes are 16 bits
      p->tga = peers::EncodeTga(p->indices, shape.width, shape.height, palette);
    p->block_size = static_cast<std::size_t>(
        *grp::PixelBlockSize({shape.width, shape.height}, grp::kBlockLimit));
    const std::string base = dir + "/p" + std::to_string(number++);
    p->grp_path = base + ".grp";
    p->pal_path = base + ".PAL";
    p->png_path = base + ".png";
    p->tga_path = base + ".tga";
    if (p->grp.empty() || p->png.empty()) Fail(*p, "encoding");
    WriteFile(p->grp_path, p->grp);
    WriteFile(p->pal_path, pal_file);
    WriteFile(p->png_path, p->png);
    if (!p->tga.empty()) WriteFile(p->tga_path, p->tga);
    CheckOnce(*p, palette);
    all.push_back(std::move(p));
  }
  return all;
}

void RegisterBenchmarks(const std::vector<std::unique_ptr<Picture>>& all) {
  for (const auto& pp : all) {
    const Picture* p = pp.get();
    const std::string n = p->name + "/";
    auto add = [&](const std::string& what, auto body) {
      benchmark::RegisterBenchmark((n + what).c_str(), body)
          ->Unit(benchmark::kNanosecond)
          ->UseRealTime();
    };
    add("scan_plain", [p](benchmark::State& s) {
      for (auto _ : s) benchmark::DoNotOptimize(grp::plain::ScanGrpBytes(p->grp));
    });
    add("scan_fast", [p](benchmark::State& s) {
      for (auto _ : s) benchmark::DoNotOptimize(grp::ScanGrpBytes(p->grp));
    });
    auto decode_with = [p](DecodeFn decode) {
      return [p, decode](benchmark::State& s) {
        Bytes block(p->block_size, 0);
        const grp::GrpDimensions dims{p->width, p->height};
        for (auto _ : s) {
          decode(p->grp, dims, block, NoStop, nullptr);
          benchmark::ClobberMemory();
        }
      };
    };
    add("decode_plain", decode_with(grp::plain::DecodeGrpRows));
    add("decode_fast", decode_with(grp::DecodeGrpRows));
    add("floor", [p](benchmark::State& s) {
      for (auto _ : s) Floor(*p);
    });
    add("path_plain", [p](benchmark::State& s) {
      for (auto _ : s) CodecPath(*p, grp::plain::ScanGrpBytes, grp::plain::DecodeGrpRows);
    });
    add("path_fast", [p](benchmark::State& s) {
      for (auto _ : s) CodecPath(*p, grp::ScanGrpBytes, grp::DecodeGrpRows);
    });
    add("GetPicture", [p](benchmark::State& s) {
      for (auto _ : s) Request(*p);
    });
    add("png", [p](benchmark::State& s) {
      for (auto _ : s) {
        Bytes out;  // a fresh picture each time, as the other paths make
        Png(*p, out);
      }
    });
    if (!p->tga.empty()) {
      add("tga_indices", [p](benchmark::State& s) {
        for (auto _ : s) {
          Bytes out;  // a fresh picture each time, as the other paths make
          TgaIndices(*p, out);
        }
      });
      add("tga", [p](benchmark::State& s) {
        for (auto _ : s) Tga(*p);
      });
    }
  }
}

// ------------------------------------------------------------ every form

double Seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The request (GetPicture, the form pinned) and the decoder alone in each
// form this processor runs, beside the floor, on the large and tall pictures: each
// round times the floor and every form once, in an order rotated by one
// from the round before. A request's figure is its time over the floor's
// in the same round, given as the median of the rounds and their range.
// A second table gives the decoder's GB/s of file, median and range, and
// its speed over the SSE2 decoder's in the same round, median and range.
void TimeEveryForm(const std::vector<std::unique_ptr<Picture>>& all, int rounds) {
  std::vector<const grp::Form*> forms;
  for (const grp::Form& form : grp::Forms())
    if (form.runs_here()) forms.push_back(&form);
  const grp::Form& chosen = grp::ChosenForm();

  std::size_t sse2 = forms.size();  // the SSE2 decoder's place, if it runs here
  for (std::size_t f = 0; f < forms.size(); ++f)
    if (std::strcmp(forms[f]->name, "sse2") == 0) sse2 = f;

  std::printf("\nEvery form: GetPicture / floor per round, median [min - max] of %d rounds "
              "in one process, order rotated. This processor picks %s.\n",
              rounds, chosen.name);
  std::printf("%-20s %8s", "picture", "floor ns");
  for (const grp::Form* form : forms) std::printf(" | %-20s", form->name);
  std::printf("\n");
  std::string decoders;  // the second table, printed after the first
  char cell[128];
  for (const auto& pp : all) {
    const Picture& p = *pp;
    if (p.pixels() < 1e6) continue;  // the large and the tall ones
    // Entry 0 is the floor, then each form's request, then each decoder.
    const std::size_t n = forms.size();
    std::vector<std::vector<double>> seconds(1 + 2 * n);
    Bytes block(p.block_size, 0);
    const grp::GrpDimensions dims{p.width, p.height};
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t step = 0; step < seconds.size(); ++step) {
        const std::size_t e = (static_cast<std::size_t>(r) + step) % seconds.size();
        const double t0 = Seconds();
        if (e == 0) {
          Floor(p);
        } else if (e <= n) {
          grp::detail::PinForm(*forms[e - 1]);
          Request(p);
        } else {
          const grp::Form& form = *forms[e - 1 - n];
          const auto decode = grp::TakesPlainDecode(dims) ? grp::plain::DecodeGrpRows : form.decode;
          decode(p.grp, dims, block, NoStop, nullptr);
          benchmark::ClobberMemory();
        }
        seconds[e].push_back(Seconds() - t0);
      }
    }
    grp::detail::PinForm(chosen);
    std::printf("%-20s %8.3f", p.name.c_str(), 1e9 * MedianOf(seconds[0]) / p.pixels());
    std::snprintf(cell, sizeof cell, "%-20s", p.name.c_str());
    decoders += cell;
    for (std::size_t f = 0; f < n; ++f) {
      std::vector<double> ratios, speeds, over_sse2;
      for (int r = 0; r < rounds; ++r) {
        ratios.push_back(seconds[1 + f][r] / seconds[0][r]);
        speeds.push_back(static_cast<double>(p.grp.size()) / 1e9 / seconds[1 + n + f][r]);
        if (sse2 < n) over_sse2.push_back(seconds[1 + n + sse2][r] / seconds[1 + n + f][r]);
      }
      const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
      std::printf(" | %5.2fx [%4.2f - %4.2f]", MedianOf(ratios), *lo, *hi);
      const auto [slow, fast] = std::minmax_element(speeds.begin(), speeds.end());
      std::snprintf(cell, sizeof cell, " | %5.2f [%5.2f - %5.2f]", MedianOf(speeds), *slow, *fast);
      decoders += cell;
      if (sse2 < n) {
        const auto [least, most] = std::minmax_element(over_sse2.begin(), over_sse2.end());
        std::snprintf(cell, sizeof cell, " %5.2fx [%4.2f - %4.2f]", MedianOf(over_sse2), *least,
                      *most);
        decoders += cell;
      }
    }
    std::printf("\n");
    decoders += "\n";
  }
  std::printf("\nThe decoder alone in the same rounds: GB/s of file, median [min - max]%s.\n",
              sse2 < forms.size() ? "; then the sse2 decoder's time over this one's" : "");
  std::printf("%-20s", "picture");
  for (const grp::Form* form : forms)
    std::printf(" | %-21s%s", form->name, sse2 < forms.size() ? "   x sse2             " : "");
  std::printf("\n%s", decoders.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (!grp::AcceptFormOverride("grp_bench")) return grp::kFormOverrideExitStatus;
  const OwnFlags flags = TakeOwnFlags(argc, argv);
  // Blocks of 128 KiB and more come fresh from the system on every request,
  // as a Win32 LocalAlloc or HeapAlloc of that size does: their pages are
  // zero-filled on first touch, by the floor, the request and the peers
  // alike. Without this, glibc raises the threshold after the first free
  // and hands the same pages back, zeroing them with memset.
  // --reuse_memory leaves glibc's own policy, for a floor of warm memory.
  if (!flags.reuse_memory) {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const std::string dir = ScratchDirectory();
  const grp::PaletteTable palette = MakePalette();
  const auto all = MakePictures(dir, palette);
  std::printf("All pictures decode correctly by every path; timing, %s.\n",
              flags.reuse_memory ? "large blocks reused by the allocator"
                                 : "large blocks fresh from the system each time");
  if (flags.form_rounds > 0) TimeEveryForm(all, flags.form_rounds);
  if (!flags.forms_only) {
    RegisterBenchmarks(all);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTables(all, reporter);
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
