// Shared by the fuzz targets: libFuzzer's entry point, the invariant check
// that aborts, and control values carved out of inputs. The token model,
// exact-size copies, guarded blocks and the hook log are the test-support
// library's (grp_model.h), here under fuzz:: too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "decoder_forms.h"
#include "grp_model.h"

// libFuzzer's entry point; the replay main calls the same one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

using namespace testing_support;

[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzz::Fail(__FILE__, __LINE__, #condition))

// Reads a little-endian number of up to 4 bytes from `bytes` at `at`,
// treating missing bytes as 0; used to carve control values out of inputs.
inline std::uint32_t ControlBytes(std::span<const std::uint8_t> bytes, std::size_t at,
                                  int count) {
  std::uint32_t v = 0;
  for (int i = 0; i < count; ++i)
    if (at + i < bytes.size()) v |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  return v;
}

}  // namespace fuzz
