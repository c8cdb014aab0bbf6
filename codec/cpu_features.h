// Which of the scanner's and decoder's wide forms the processor running the
// code can execute, and the declarations of those forms.
//
// Each has two: an SSE2 form, and on x86 an AVX-512 form for processors
// with AVX-512 F, BW, VL and VBMI. grp_scan_avx512.cpp and grp_decode_avx512.cpp
// alone are compiled for those instructions, and the public functions run
// them only where cpuid says the processor has them and the operating
// system keeps their registers (XGETBV).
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

// x86 builds, 32-bit and 64-bit, the Windows modules too. The AVX-512
// forms keep values in ZMM and mask registers only between calls (the
// Windows calling conventions let a callee change them, so none is kept
// across the decoder's row hook), and they take no exception while they
// work. Under Wine a signal that interrupts them, such as a thread's
// suspension, returns through the kernel's whole saved register state.
// Wine 8 keeps only the SSE and AVX parts across its system calls and
// across an exception it hands to the program, and the forms hold nothing
// in the other parts at either.
#if defined(__x86_64__) || defined(__i386__)
#define ZEDEV_HAVE_AVX512_FORMS 1
#else
#define ZEDEV_HAVE_AVX512_FORMS 0
#endif

namespace grp {

namespace detail {

// True when the processor executes SSE2 instructions (always on x86-64).
bool CpuHasSse2();

// True when the processor executes the AVX-512 form's instructions and the
// operating system saves their registers.
bool CpuHasAvx512Forms();

}  // namespace detail

#if ZEDEV_HAVE_SSE2_FORMS
// The wide forms, compiled for SSE2 whatever the rest of the build targets;
// call them only when CpuHasSse2() holds.
namespace sse2 {
// The scanner in blocks of 64 bytes, and in blocks of 32: the 32-bit
// build's form, whose masks fit its registers.
std::optional<GrpDimensions> ScanGrpBytes(std::span<const std::uint8_t> bytes);
std::optional<GrpDimensions> ScanGrpBytes32(std::span<const std::uint8_t> bytes);
DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context);
}  // namespace sse2
#endif

#if ZEDEV_HAVE_AVX512_FORMS
// The AVX-512 scanner and decoder; call them only when CpuHasAvx512Forms()
// holds.
namespace avx512 {
std::optional<GrpDimensions> ScanGrpBytes(std::span<const std::uint8_t> bytes);
// The decoder in blocks of 64 bytes, and in blocks of 32: the 32-bit
// build's form, whose vectors and masks fit its registers.
DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context);
DecodeResult DecodeGrpRows32(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                             std::span<std::uint8_t> block, RowHook hook, void* context);
}  // namespace avx512
#endif

}  // namespace grp
