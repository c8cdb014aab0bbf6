// Linked into each GoogleTest program: when the program runs with
// ZEDEVGRP_FORM set, the form it names must be the one the public scanner
// and decoder run, or every test would silently run another form. Where
// this processor cannot run that form, the program runs no test and exits
// with ZEDEV_FORM_SKIP_CODE, which ctest reports as skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "grp_forms.h"

namespace {

class PinnedForm : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* pinned = std::getenv("ZEDEVGRP_FORM");
    if (!pinned) return;
    const grp::Form* form = grp::detail::FindForm(pinned);
    ASSERT_NE(form, nullptr) << "ZEDEVGRP_FORM=" << pinned << " names no form of this build";
    if (!form->runs_here()) {
      std::printf("ZEDEVGRP_FORM: this processor does not run %s\n", pinned);
      std::fflush(stdout);
      std::_Exit(ZEDEV_FORM_SKIP_CODE);
    }
    ASSERT_STREQ(grp::ChosenForm().name, form->name);
  }
};

[[maybe_unused]] const ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new PinnedForm);

}  // namespace
