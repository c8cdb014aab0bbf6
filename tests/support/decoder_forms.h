// Every form of the decoder this processor runs: the public one, and each
// wide form on its own, whichever the public one dispatches to here. Tests
// and fuzzers hold each of them against the byte-at-a-time form.
#pragma once

#include <vector>

#include "cpu_features.h"
#include "grp_codec.h"

namespace testing_support {

using DecodeForm = grp::DecodeResult (*)(std::span<const std::uint8_t>, grp::GrpDimensions,
                                         std::span<std::uint8_t>, grp::RowHook, void*);

struct NamedDecodeForm {
  const char* name;
  DecodeForm decode;
};

inline std::vector<NamedDecodeForm> WideDecodeForms() {
  std::vector<NamedDecodeForm> forms{{"public", grp::DecodeGrpRows}};
#if ZEDEV_HAVE_SSE2_FORMS
  if (grp::detail::CpuHasSse2()) forms.push_back({"sse2", grp::sse2::DecodeGrpRows});
#endif
#if ZEDEV_HAVE_AVX512_FORMS
  if (grp::detail::CpuHasAvx512Forms()) forms.push_back({"avx512", grp::avx512::DecodeGrpRows});
#endif
  return forms;
}

}  // namespace testing_support
