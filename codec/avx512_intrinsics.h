// The intrinsics, for the files of the AVX-512 forms (*_avx512.cpp), the
// only files compiled with the avx512 flags of instruction_sets.txt; each
// includes this where ZEDEV_HAVE_AVX512_FORMS is set.
#pragma once

#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512VL__) || \
    !defined(__AVX512VBMI__)
#error "this file holds an AVX-512 form: compile it with -mavx512{f,bw,vl,vbmi}"
#endif
// GCC 12's own AVX-512 header starts some intrinsics from an undefined
// vector and then warns that it may be used uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
