// The decoder alone, in every form this build runs, on generated pictures
// held in memory: built natively beside grp_bench, and by
// bench/run_wasm_bench.sh for WebAssembly with SIMD and without, run in
// node, so that the browser's decoder is timed on the same pictures as the
// native forms. Each round decodes every picture in every form once, in an
// order rotated by one from the round before; each form's output is checked
// against the plain form's once, and five untimed rounds go first. Prints,
// per picture and form, GB/s of file as median [min - max] of the rounds,
// and the time of the form named by --over (sse2 by default, where it runs)
// over this one's in the same round.
//   decode_forms_bench [--rounds=N] [--over=FORM]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "grp_codec.h"
#include "grp_encoder.h"
#include "grp_forms.h"
#include "picture_kinds.h"

namespace {

struct Shape {
  const char* name;
  pictures::Kind kind;
  int width, height;
};

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 21;
  std::string over = "sse2";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(arg.c_str() + 9));
    } else if (arg.rfind("--over=", 0) == 0) {
      over = arg.substr(7);
    } else {
      std::fprintf(stderr, "usage: decode_forms_bench [--rounds=N] [--over=FORM]\n");
      return 2;
    }
  }
  std::vector<const grp::Form*> forms;
  std::size_t reference = 0;  // the form --over names, or none
  for (const grp::Form& form : grp::Forms()) {
    if (!form.runs_here()) continue;
    if (over == form.name) reference = forms.size() + 1;
    forms.push_back(&form);
  }
  const Shape shapes[] = {{"mixed 640x400", pictures::Kind::MixedArt, 640, 400},
                          {"dense 640x400", pictures::Kind::Dense, 640, 400},
                          {"mixed 4096x4096", pictures::Kind::MixedArt, 4096, 4096},
                          {"dense 4096x4096", pictures::Kind::Dense, 4096, 4096},
                          {"noise 2048", pictures::Kind::Noise, 2048, 2048}};

  std::printf("The decoder alone, GB/s of file, median [min - max] of %d rounds in one process, "
              "order rotated",
              rounds);
  if (reference)
    std::printf(";\nx %s = %s's time over this form's in the same round", over.c_str(),
                over.c_str());
  std::printf(".\n%-16s", "picture");
  for (const grp::Form* form : forms) {
    std::printf(" | %-20s", form->name);
    if (reference) std::printf("   x %-15s", over.c_str());
  }
  std::printf("\n");

  for (const Shape& shape : shapes) {
    const auto indices = pictures::Indices(shape.kind, shape.width, shape.height);
    const auto file = grp::EncodeGrp(indices, shape.width, shape.height);
    const grp::GrpDimensions dims{shape.width, shape.height};
    const std::size_t size = static_cast<std::size_t>(grp::RowStride(shape.width)) *
                             static_cast<std::size_t>(shape.height);
    std::vector<std::uint8_t> expected(size, 0), block(size, 0);
    grp::plain::DecodeGrpRows(file, dims, expected, nullptr, nullptr);
    for (const grp::Form* form : forms) {
      std::fill(block.begin(), block.end(), 0);
      if (form->decode(file, dims, block, nullptr, nullptr) != grp::DecodeResult::Completed ||
          block != expected) {
        std::fprintf(stderr, "%s: the %s form decodes it otherwise\n", shape.name, form->name);
        return 1;
      }
    }
    const std::size_t n = forms.size();
    // Untimed rounds first: a WebAssembly engine runs a module's first calls
    // in code compiled quickly, and its optimised code only later.
    for (int r = 0; r < 5; ++r)
      for (const grp::Form* form : forms) form->decode(file, dims, block, nullptr, nullptr);
    std::vector<std::vector<double>> seconds(n);
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t step = 0; step < n; ++step) {
        const std::size_t f = (static_cast<std::size_t>(r) + step) % n;
        const double t0 = Seconds();
        forms[f]->decode(file, dims, block, nullptr, nullptr);
        seconds[f].push_back(Seconds() - t0);
      }
    }
    std::printf("%-16s", shape.name);
    for (std::size_t f = 0; f < n; ++f) {
      std::vector<double> speeds, ratios;
      for (int r = 0; r < rounds; ++r) {
        speeds.push_back(static_cast<double>(file.size()) / 1e9 / seconds[f][r]);
        if (reference) ratios.push_back(seconds[reference - 1][r] / seconds[f][r]);
      }
      const auto [slow, fast] = std::minmax_element(speeds.begin(), speeds.end());
      std::printf(" | %5.2f [%5.2f - %5.2f]", Median(speeds), *slow, *fast);
      if (reference) {
        const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf(" %5.2fx [%4.2f - %4.2f]", Median(ratios), *least, *most);
      }
    }
    std::printf("\n");
  }
  return 0;
}
