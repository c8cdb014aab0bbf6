// ZEDEVGRP_FORM as the tools read it: a typo must be told apart from a
// form of the table and from no override at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "grp_form_override.h"
#include "grp_forms.h"

namespace {

// Sets ZEDEVGRP_FORM for one case and puts back what it was.
class FormVariable {
 public:
  explicit FormVariable(const char* value) {
    if (const char* old = std::getenv("ZEDEVGRP_FORM")) saved_ = old, had_ = true;
    if (value)
      setenv("ZEDEVGRP_FORM", value, 1);
    else
      unsetenv("ZEDEVGRP_FORM");
  }
  ~FormVariable() {
    if (had_)
      setenv("ZEDEVGRP_FORM", saved_.c_str(), 1);
    else
      unsetenv("ZEDEVGRP_FORM");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(FormOverride, TellsNoneAFormAndATypoApart) {
  struct Case {
    const char* value;
    grp::FormOverride expected;
  };
  const Case cases[] = {
      {nullptr, grp::FormOverride::kUnset},
      {"", grp::FormOverride::kUnset},
      {"plain", grp::FormOverride::kKnown},
      {"avx3", grp::FormOverride::kUnknown},
      {"PLAIN", grp::FormOverride::kUnknown},
      {"plain ", grp::FormOverride::kUnknown},
      {"sse", grp::FormOverride::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::string("ZEDEVGRP_FORM=\"") + c.value + "\"" : "unset");
    FormVariable pinned(c.value);
    EXPECT_EQ(grp::ReadFormOverride(), c.expected);
    EXPECT_EQ(grp::AcceptFormOverride("test"), c.expected != grp::FormOverride::kUnknown);
  }
  // Every form of the table is known by its own name.
  for (const grp::Form& form : grp::Forms()) {
    SCOPED_TRACE(form.name);
    FormVariable pinned(form.name);
    EXPECT_EQ(grp::ReadFormOverride(), grp::FormOverride::kKnown);
  }
}

}  // namespace
