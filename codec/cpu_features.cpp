// The public scanner and decoder: the wide forms where the processor has
// them, otherwise the byte-at-a-time ones. This file is compiled for the
// build's baseline processor, never for SSE2.
//
// ZEDEV_PIN_PLAIN (a test flavour of the codec, never the shipped one) pins
// both to the byte-at-a-time forms, so that the acceptance tests can run the
// whole plug-in the way a processor without SSE2 runs it.
#include "cpu_features.h"

#if (defined(__i386__) && !defined(__SSE2__)) || ZEDEV_HAVE_AVX512_FORMS
#include <cpuid.h>

#include <atomic>
#endif

namespace grp {

namespace detail {

namespace {

#if (defined(__i386__) && !defined(__SSE2__)) || ZEDEV_HAVE_AVX512_FORMS
// Asks `ask` once and keeps its answer in `answer`: 0 not yet, 1 no, 2 yes.
// cpuid is slow where a hypervisor answers it (several microseconds a call
// on the virtual machines this is built on), so it is asked once. The word
// is constant-initialised (nothing runs when the module loads); threads
// that race to ask first each store the same answer, and an atomic word is
// never seen half-written.
bool AskOnce(std::atomic<int>& answer, bool (*ask)()) {
  int known = answer.load(std::memory_order_relaxed);
  if (known == 0) {
    known = ask() ? 2 : 1;
    answer.store(known, std::memory_order_relaxed);
  }
  return known == 2;
}
#endif

#if defined(__i386__) && !defined(__SSE2__)
bool AskCpuForSse2() {
  // __get_cpuid checks first that the processor has cpuid at all (a 486
  // may not) and that leaf 1 exists.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (edx & bit_SSE2) != 0;
}

std::atomic<int> sse2_answer{0};
#endif

#if ZEDEV_HAVE_AVX512_FORMS
bool AskCpuForAvx512Forms() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE)) return false;
  // The operating system saves the vector registers that AVX-512 uses: the
  // SSE and AVX halves, the mask registers and both upper parts of ZMM.
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  constexpr unsigned kZmmState = 0xE6;
  if ((xcr0_low & kZmmState) != kZmmState) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_AVX512F) && (ebx & bit_AVX512BW) && (ebx & bit_AVX512VL) &&
         (ebx & bit_BMI) && (ecx & bit_AVX512VBMI);
}

std::atomic<int> avx512_answer{0};
#endif

}  // namespace

bool CpuHasSse2() {
#if defined(__SSE2__)
  return true;  // the whole build targets SSE2 (every x86-64)
#elif defined(__i386__)
  return AskOnce(sse2_answer, AskCpuForSse2);
#else
  return false;
#endif
}

bool CpuHasAvx512Forms() {
#if ZEDEV_HAVE_AVX512_FORMS
  return AskOnce(avx512_answer, AskCpuForAvx512Forms);
#else
  return false;
#endif
}

}  // namespace detail

#if defined(ZEDEV_PIN_PLAIN) || !ZEDEV_HAVE_SSE2_FORMS

std::optional<GrpDimensions> ScanGrpBytes(std::span<const std::uint8_t> bytes) {
  return plain::ScanGrpBytes(bytes);
}

DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context) {
  return plain::DecodeGrpRows(bytes, dims, block, hook, context);
}

#else

std::optional<GrpDimensions> ScanGrpBytes(std::span<const std::uint8_t> bytes) {
#if ZEDEV_HAVE_AVX512_FORMS && defined(__x86_64__)
  // 32-bit builds keep the SSE2 scanner: there the AVX-512 one's 64-bit
  // masks spill to the stack, and it measured slower.
  if (detail::CpuHasAvx512Forms()) return avx512::ScanGrpBytes(bytes);
#endif
#if defined(__i386__)
  // Blocks of 32 bytes: their masks are 32-bit words.
  if (detail::CpuHasSse2()) return sse2::ScanGrpBytes32(bytes);
#else
  if (detail::CpuHasSse2()) return sse2::ScanGrpBytes(bytes);
#endif
  return plain::ScanGrpBytes(bytes);
}

DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context) {
#if ZEDEV_HAVE_AVX512_FORMS
#if defined(__i386__)
  if (detail::CpuHasAvx512Forms())
    return avx512::DecodeGrpRows32(bytes, dims, block, hook, context);
#else
  if (detail::CpuHasAvx512Forms())
    return avx512::DecodeGrpRows(bytes, dims, block, hook, context);
#endif
#endif
  if (detail::CpuHasSse2()) return sse2::DecodeGrpRows(bytes, dims, block, hook, context);
  return plain::DecodeGrpRows(bytes, dims, block, hook, context);
}

#endif

}  // namespace grp
