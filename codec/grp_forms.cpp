// The table of forms, the choice among them and the public scanner and
// decoder. This file is compiled for the build's baseline processor, never
// for a wide form's instructions.
#include "grp_forms.h"

#include <atomic>
#include <cstdlib>

#include "cpu_features.h"

namespace grp {

namespace {

bool Always() { return true; }

// Best first. 32-bit builds scan in 32-byte blocks, whose masks are their
// machine word; there the AVX-512 scanner's 64-bit masks spill to the stack
// and measured slower than the SSE2 one, so their AVX-512 form scans with
// SSE2; their AVX-512 form colours thumbnails with the plain pass, whose
// wide form wants more vector registers than they have.
constexpr Form kForms[] = {
#if ZEDEV_HAVE_AVX512_FORMS
#if defined(__x86_64__)
    {"avx512", detail::CpuHasAvx512Forms, avx512::ScanGrpBytes, avx512::DecodeGrpRows, avx512::DecodeRows,
     avx512::ColourSampledRows},
#else
    {"avx512", detail::CpuHasAvx512Forms, sse2::ScanGrpBytes32, avx512::DecodeGrpRows32, avx512::DecodeRows32,
     plain::ColourSampledRows},
#endif
#endif
#if ZEDEV_HAVE_AVX2_FORMS
#if defined(__x86_64__)
    {"avx2", detail::CpuHasAvx2Forms, sse2::ScanGrpBytes, avx2::DecodeGrpRows, avx2::DecodeRows,
     plain::ColourSampledRows},
#else
    {"avx2", detail::CpuHasAvx2Forms, sse2::ScanGrpBytes32, avx2::DecodeGrpRows, avx2::DecodeRows,
     plain::ColourSampledRows},
#endif
#endif
#if ZEDEV_HAVE_SSE2_FORMS
#if defined(__i386__)
    {"sse2", detail::CpuHasSse2, sse2::ScanGrpBytes32, sse2::DecodeGrpRows, sse2::DecodeRows,
     plain::ColourSampledRows},
#else
    {"sse2", detail::CpuHasSse2, sse2::ScanGrpBytes, sse2::DecodeGrpRows, sse2::DecodeRows,
     plain::ColourSampledRows},
#endif
#endif
    {"plain", Always, plain::ScanGrpBytes, plain::DecodeGrpRows, plain::DecodeRows,
     plain::ColourSampledRows},
};
constexpr int kFormCount = static_cast<int>(sizeof(kForms) / sizeof(kForms[0]));

// The first form of the table this processor runs, or the one the override
// names if it runs here.
int Choose() {
  if (const char* pinned = std::getenv("ZEDEVGRP_FORM")) {
    const Form* form = detail::FindForm(pinned);
    if (form && form->runs_here()) return static_cast<int>(form - kForms);
  }
  for (int i = 0; i < kFormCount; ++i)
    if (kForms[i].runs_here()) return i;
  return kFormCount - 1;
}

// The chosen form's index plus 1, or 0 before the first choice. Threads
// that race to choose first each store the same answer. cpuid is asked only
// here: where a hypervisor answers it, a call costs microseconds.
std::atomic<int> chosen{0};

}  // namespace

std::span<const Form> Forms() { return kForms; }

FormOverride ReadFormOverride() {
  const char* pinned = std::getenv("ZEDEVGRP_FORM");
  if (!pinned || !*pinned) return FormOverride::kUnset;
  return detail::FindForm(pinned) ? FormOverride::kKnown : FormOverride::kUnknown;
}

const Form& ChosenForm() {
  int known = chosen.load(std::memory_order_relaxed);
  if (known == 0) {
    known = Choose() + 1;
    chosen.store(known, std::memory_order_relaxed);
  }
  return kForms[known - 1];
}

bool TakesPlainScan(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 64) return false;
  int terminators = 0;
  for (int i = 0; i < 64; ++i) terminators += bytes[i] == kRowTerminator;
  return terminators >= 16;
}

namespace detail {

const Form* FindForm(std::string_view name) {
  for (const Form& form : kForms)
    if (name == form.name) return &form;
  return nullptr;
}

void PinForm(const Form& form) {
  chosen.store(static_cast<int>(&form - kForms) + 1, std::memory_order_relaxed);
}

}  // namespace detail

std::optional<GrpDimensions> ScanGrpBytes(std::span<const std::uint8_t> bytes) {
  if (TakesPlainScan(bytes)) return plain::ScanGrpBytes(bytes);
  return ChosenForm().scan(bytes);
}

DecodeResult DecodeGrpRows(std::span<const std::uint8_t> bytes, GrpDimensions dims,
                           std::span<std::uint8_t> block, RowHook hook, void* context) {
  if (TakesPlainDecode(dims)) return plain::DecodeGrpRows(bytes, dims, block, hook, context);
  return ChosenForm().decode(bytes, dims, block, hook, context);
}

RowsDone DecodeRows(std::span<const std::uint8_t> bytes, const RowRequest& request) {
  if (TakesPlainDecode(request.dims)) return plain::DecodeRows(bytes, request);
  return ChosenForm().rows(bytes, request);
}

void ColourSampledRows(const ColourRows& job) { ChosenForm().colour(job); }

}  // namespace grp
