// Which of the scanner's and decoder's wide forms the processor running the
// code can execute, and the declarations of those forms.
//
// On 32-bit x86 the module is built for every processor its Windows version
// admits, SSE2 or not: only grp_scan_fast.cpp and grp_decode_fast.cpp are
// compiled for SSE2, and the public functions run them only where cpuid
// says the processor has SSE2. The answer is asked once and kept in one
// atomic word (see cpu_features.cpp): nothing is set up when the module
// loads, and no thread can see a torn answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "grp_codec.h"

// x86 builds, and any build whose whole target has SSE2 (emscripten's
// -msse2 maps it onto WebAssembly SIMD).
#if defined(__x86_64__) || defined(__i386__) || defined(__SSE2__)
#define ZEDEV_HAVE_SSE2_FORMS 1
#else
#define ZEDEV_HAVE_SSE2_FORMS 0
#endif

namespace grp {

namespace detail {

// True when the processor executes SSE2 instructions (always on x86-64).
bool CpuHasSse2();

}  // namespace detail

#if ZEDEV_HAVE_SSE2_FORMS
// The wide forms, compiled for SSE2 whatever the rest of the build targets;
// call them only when CpuHasSse2() holds.
namespace sse2 {
std::optional<GrpDimensions> ScanGrpBytes(std::span<const std::uint8_t> bytes);
DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context);
}  // namespace sse2
#endif

}  // namespace grp
