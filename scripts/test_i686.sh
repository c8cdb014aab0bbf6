#!/usr/bin/env bash
# The Python extension on 32-bit x86: compiles every codec source the
# extension builds (python/codec/*.cpp and python/codec/tools/*.cpp) for
# i686 with g++ -m32 and the flags
# python/setup.py gives each of them on 32-bit x86, links them into
# tests/i686/forms_check.cpp and runs it once per form of the table (pinned
# by ZEDEVGRP_FORM; a form this processor cannot run falls back, which the
# program reports). The extension's own pybind11 source is not compiled:
# Debian offers 32-bit Python headers only at a version other than the
# installed 64-bit ones, and both cannot be installed together.
# Ends with "i686: N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=build/i686
mkdir -p "$work"
passed=0
failed=0
summary() {
  echo "i686: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

# Each source with the flags setup.py gives it on i686 (setup.py imported
# from python/, so that its paths are the package build's).
if ! (cd python && /usr/bin/python3 -c '
import glob, setup
for src in (s for s in setup.sources if s.startswith("codec/")):
    print(src, *setup.form_flags(src, machine="i686", pointer_size=4))
') >"$work/flags.txt"; then
  echo "test_i686: setup.py gave no flags" >&2
  failed=1
  summary
fi
cxx=(g++ -m32 -march=i686 -std=c++20 -O2 -Wall -Wextra -Werror -I"$root/codec" -I"$root/codec/tools")
objects=()
while read -r src flags; do
  obj="$work/$(basename "${src%.cpp}").o"
  # shellcheck disable=SC2086
  if "${cxx[@]}" $flags -c "python/$src" -o "$obj"; then
    objects+=("$obj")
  else
    echo "test_i686: $src does not compile for i686 with: $flags" >&2
    failed=$((failed + 1))
  fi
done <"$work/flags.txt"
[ "$failed" -eq 0 ] && passed=$((passed + 1))
"${cxx[@]}" -I"$root/tests/support" tests/i686/forms_check.cpp "${objects[@]}" \
  -o "$work/forms_check" || { failed=$((failed + 1)); summary; }
for form in "" $(sed -n 's/^\([a-z0-9]*\) = .*/\1/p' codec/instruction_sets.txt) plain; do
  if ZEDEVGRP_FORM=$form "$work/forms_check"; then
    passed=$((passed + 1))
  else
    echo "test_i686: the forms differ with ZEDEVGRP_FORM=$form" >&2
    failed=$((failed + 1))
  fi
done
summary
