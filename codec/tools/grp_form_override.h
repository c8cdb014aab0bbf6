// The tools' and benchmarks' side of ZEDEVGRP_FORM: a name this build's
// table of forms lacks (a typo, or a form left out of this build) would
// otherwise run or time the chosen form unnoticed, so they refuse it before
// they start. The DLLs ignore such a name (grp_forms.h).
#pragma once

#include <cstdio>
#include <cstdlib>

#include "grp_forms.h"

namespace grp {

// The exit status of a program refused for its ZEDEVGRP_FORM, as for any
// other mistake in how it was started.
inline constexpr int kFormOverrideExitStatus = 2;

// True when ZEDEVGRP_FORM is unset, empty or names a form of the table.
// Otherwise says so on standard error, "PROGRAM: ZEDEVGRP_FORM=NAME names
// no form of this build (FORMS)", and returns false.
inline bool AcceptFormOverride(const char* program) {
  if (ReadFormOverride() != FormOverride::kUnknown) return true;
  std::fprintf(stderr, "%s: ZEDEVGRP_FORM=%s names no form of this build (", program,
               std::getenv("ZEDEVGRP_FORM"));
  const char* separator = "";
  for (const Form& form : Forms()) {
    std::fprintf(stderr, "%s%s", separator, form.name);
    separator = ", ";
  }
  std::fputs(")\n", stderr);
  return false;
}

}  // namespace grp
