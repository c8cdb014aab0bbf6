// The processor's answers, asked anew at each call: only the choice of a
// form (grp_forms.cpp) asks them, once. This file is compiled for the
// build's baseline processor, never for SSE2.
#include "cpu_features.h"

#if ZEDEV_HAVE_AVX512_FORMS || ZEDEV_HAVE_AVX2_FORMS
#include <cpuid.h>
#endif

namespace grp::detail {

bool CpuHasSse2() {
#if defined(__SSE2__)
  return true;  // the whole build targets SSE2 (every x86-64)
#elif defined(__i386__)
  // __get_cpuid checks first that the processor has cpuid at all (a 486
  // may not) and that leaf 1 exists.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (edx & bit_SSE2) != 0;
#else
  return false;
#endif
}

#if ZEDEV_HAVE_AVX512_FORMS || ZEDEV_HAVE_AVX2_FORMS
namespace {

// Whether the operating system saves every register of `state`, a set of
// XCR0 bits (XGETBV exists only where cpuid's OSXSAVE says so).
bool OsSavesState(unsigned state) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE)) return false;
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  return (xcr0_low & state) == state;
}

}  // namespace
#endif

bool CpuHasAvx512Forms() {
#if ZEDEV_HAVE_AVX512_FORMS
  // The SSE and AVX halves, the mask registers and both upper parts of ZMM.
  constexpr unsigned kZmmState = 0xE6;
  if (!OsSavesState(kZmmState)) return false;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_AVX512F) && (ebx & bit_AVX512BW) && (ebx & bit_AVX512VL) &&
         (ebx & bit_BMI) && (ecx & bit_AVX512VBMI);
#else
  return false;
#endif
}

bool CpuHasAvx2Forms() {
#if ZEDEV_HAVE_AVX2_FORMS
  // The SSE and AVX halves of YMM.
  constexpr unsigned kYmmState = 0x6;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_AVX)) return false;
  if (!OsSavesState(kYmmState)) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_AVX2) && (ebx & bit_BMI);
#else
  return false;
#endif
}

}  // namespace grp::detail
