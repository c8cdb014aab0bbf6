// Every form of the scanner and the decoder this processor runs: the public
// ones, and each wide form on its own, whichever the public ones dispatch to
// here. Tests and fuzzers hold each of them against the byte-at-a-time form.
#pragma once

#include <optional>
#include <vector>

#include "cpu_features.h"
#include "grp_codec.h"

namespace testing_support {

using ScanForm = std::optional<grp::GrpDimensions> (*)(std::span<const std::uint8_t>);
using DecodeForm = grp::DecodeResult (*)(std::span<const std::uint8_t>, grp::GrpDimensions,
                                         std::span<std::uint8_t>, grp::RowHook, void*);

struct WideForm {
  const char* name;
  // Either may be null: a form of one alone, in a width the other lacks.
  ScanForm scan;
  DecodeForm decode;
};

inline std::vector<WideForm> WideForms() {
  std::vector<WideForm> forms{{"public", grp::ScanGrpBytes, grp::DecodeGrpRows}};
#if ZEDEV_HAVE_SSE2_FORMS
  if (grp::detail::CpuHasSse2()) {
    forms.push_back({"sse2", grp::sse2::ScanGrpBytes, grp::sse2::DecodeGrpRows});
    forms.push_back({"sse2, 32-byte blocks", grp::sse2::ScanGrpBytes32, nullptr});
  }
#endif
#if ZEDEV_HAVE_AVX512_FORMS
  if (grp::detail::CpuHasAvx512Forms()) {
    forms.push_back({"avx512", grp::avx512::ScanGrpBytes, grp::avx512::DecodeGrpRows});
    forms.push_back({"avx512, 32-byte blocks", nullptr, grp::avx512::DecodeGrpRows32});
  }
#endif
  return forms;
}

}  // namespace testing_support
