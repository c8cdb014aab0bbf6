// Every form of the scanner and the decoder this processor runs, from the
// codec's table of forms: the public functions, and each wide form's kernels
// on their own, without the rule that hands tall and narrow pictures to the
// plain form, so that those reach the wide kernels too. Tests and fuzzers
// hold each of them against the byte-at-a-time form.
#pragma once

#include <vector>

#include "cpu_features.h"
#include "grp_codec.h"
#include "grp_forms.h"

namespace testing_support {

using ScanForm = grp::ScanFunction;
using DecodeForm = grp::DecodeFunction;

struct WideForm {
  const char* name;
  // Either may be null: a form of one alone, in a width the other lacks.
  ScanForm scan;
  DecodeForm decode;
};

inline std::vector<WideForm> WideForms() {
  std::vector<WideForm> forms{{"public", grp::ScanGrpBytes, grp::DecodeGrpRows}};
  for (const grp::Form& form : grp::Forms()) {
    if (!form.runs_here()) continue;
    const ScanForm scan = form.scan == grp::plain::ScanGrpBytes ? nullptr : form.scan;
    const DecodeForm decode = form.decode == grp::plain::DecodeGrpRows ? nullptr : form.decode;
    if (scan || decode) forms.push_back({form.name, scan, decode});
  }
  // The same forms in the block width the other x86 word size dispatches,
  // so that both are held against the plain form on every x86 machine.
  struct OtherWidth {
    const char* form;
    const char* name;
    ScanForm scan;
    DecodeForm decode;
  };
  const OtherWidth other_widths[] = {
#if defined(__x86_64__)
      {"sse2", "sse2, 32-byte blocks", grp::sse2::ScanGrpBytes32, nullptr},
      {"avx512", "avx512, 32-byte blocks", nullptr, grp::avx512::DecodeGrpRows32},
#elif defined(__i386__)
      {"sse2", "sse2, 64-byte blocks", grp::sse2::ScanGrpBytes, nullptr},
      {"avx512", "avx512, 64-byte blocks", grp::avx512::ScanGrpBytes, grp::avx512::DecodeGrpRows},
#endif
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const OtherWidth& other : other_widths) {
    if (!other.form) continue;
    const grp::Form* form = grp::detail::FindForm(other.form);
    if (form && form->runs_here()) forms.push_back({other.name, other.scan, other.decode});
  }
  return forms;
}

// Every form of DecodeRows this processor runs: the public entry, each
// table form's own (plain included: it is the reference the others meet),
// and the AVX-512 form in the block width the other word size dispatches.
struct RowsForm {
  const char* name;
  grp::RowsFunction rows;
};

inline std::vector<RowsForm> RowsForms() {
  std::vector<RowsForm> forms{{"public", grp::DecodeRows}};
  for (const grp::Form& form : grp::Forms())
    if (form.runs_here()) forms.push_back({form.name, form.rows});
#if ZEDEV_HAVE_AVX512_FORMS
  if (const grp::Form* form = grp::detail::FindForm("avx512"); form && form->runs_here()) {
#if defined(__x86_64__)
    forms.push_back({"avx512, 32-byte blocks", grp::avx512::DecodeRows32});
#else
    forms.push_back({"avx512, 64-byte blocks", grp::avx512::DecodeRows});
#endif
  }
#endif
  return forms;
}

}  // namespace testing_support
