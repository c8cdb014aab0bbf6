// What the processor running the code executes, and the kernels of the wide
// forms that grp_forms.cpp lists in its table.
//
// The forms and their instructions:
//   avx512  AVX-512 F, BW, VL and VBMI with BMI1 (grp_scan_avx512.cpp,
//           grp_decode_avx512.cpp, grp_colour_avx512.cpp), where the
//           operating system saves the ZMM and mask registers;
//   avx2    AVX2 with BMI1 (grp_decode_avx2.cpp; it scans with SSE2), where
//           the operating system saves the YMM registers;
//   sse2    SSE2 (grp_scan_sse2.cpp, grp_decode_sse2.cpp);
//   plain   the byte-at-a-time reference (grp_scan.cpp, grp_decode.cpp).
// Only each form's own files are compiled for its instructions (the flags
// are in codec/instruction_sets.txt, which every build reads); everything
// else is compiled for the build's baseline, on 32-bit x86 a processor
// without SSE2, and runs a wide form only after cpuid says the processor
// has it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "grp_codec.h"
#include "grp_forms.h"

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

// x86 builds, 32-bit and 64-bit; what the AVX-512 forms' note says of the
// registers holds for the AVX2 form's YMM registers too.
#if defined(__x86_64__) || defined(__i386__)
#define ZEDEV_HAVE_AVX2_FORMS 1
#else
#define ZEDEV_HAVE_AVX2_FORMS 0
#endif

namespace grp {

namespace detail {

// True when the processor executes SSE2 instructions (always on x86-64).
bool CpuHasSse2();

// True when the processor executes the AVX-512 form's instructions and the
// operating system saves their registers.
bool CpuHasAvx512Forms();

// True when the processor executes the AVX2 form's instructions and the
// operating system saves their registers.
bool CpuHasAvx2Forms();

}  // namespace detail

#if ZEDEV_HAVE_SSE2_FORMS
namespace sse2 {
// The scanner in blocks of 64 bytes, and in blocks of 32: the 32-bit
// build's form, whose masks fit its registers.
std::optional<GrpDimensions> ScanGrpBytes(std::span<const std::uint8_t> bytes);
std::optional<GrpDimensions> ScanGrpBytes32(std::span<const std::uint8_t> bytes);
DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context);
RowsDone DecodeRows(std::span<const std::uint8_t> bytes, const RowRequest& request);
}  // namespace sse2
#endif

#if ZEDEV_HAVE_AVX2_FORMS
namespace avx2 {
// The decoder in blocks of 32 bytes, in 32-bit and 64-bit builds alike.
DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context);
RowsDone DecodeRows(std::span<const std::uint8_t> bytes, const RowRequest& request);
}  // namespace avx2
#endif

#if ZEDEV_HAVE_AVX512_FORMS
namespace avx512 {
std::optional<GrpDimensions> ScanGrpBytes(std::span<const std::uint8_t> bytes);
// The decoder in blocks of 64 bytes, and in blocks of 32: the 32-bit
// build's form, whose vectors and masks fit its registers.
DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context);
DecodeResult DecodeGrpRows32(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                             std::span<std::uint8_t> block, RowHook hook, void* context);
RowsDone DecodeRows(std::span<const std::uint8_t> bytes, const RowRequest& request);
RowsDone DecodeRows32(std::span<const std::uint8_t> bytes, const RowRequest& request);
// Thumbnails' colour pass (grp_colour_avx512.cpp), in 64-bit builds.
void ColourSampledRows(const ColourRows& job);
}  // namespace avx512
#endif

}  // namespace grp
