#!/usr/bin/env bash
# Checks a built 32-bit module's disassembly for instructions a processor
# without SSE2 cannot run: XMM, YMM, ZMM, MMX and mask registers, and the
# SSE instructions that name none (fences, non-temporal stores, prefetches,
# MXCSR). Only functions of the dispatched wide forms (grp::sse2,
# grp::avx2, grp::avx512) may use them, and the forms the 32-bit module
# runs must: the SSE2 scanner in 32-byte blocks, the SSE2 and AVX2
# decoders and the AVX-512 decoder in 32-byte blocks.
#   check_sse_use.sh OBJDUMP MODULE
set -euo pipefail
objdump=$1
module=$2

listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
"$objdump" -d --no-show-raw-insn "$module" >"$listing"
# The demangler of the same toolchain (Windows' 32-bit symbols carry an
# extra leading underscore).
demangle="${objdump%objdump}c++filt"
command -v "$demangle" >/dev/null || demangle=c++filt

# Without the symbol table every function would be anonymous and the check
# would prove nothing.
if ! grep -q 'ScanGrpBytes' "$listing"; then
  echo "$module: no symbols in the disassembly; cannot tell functions apart" >&2
  exit 1
fi

# One line per function that uses such an instruction, with the first one,
# marked "inside" when the function belongs to the wide forms. That is told
# from its mangled name, which starts with its own namespaces (a demangled
# template's name starts with its return type).
users=$(awk '
  /^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); sub(/>:$/, "", name); next }
  /%[xyz]?mm[0-9]|%k[0-7]|[lms]fence|movnt|prefetch|[ls]dmxcsr|fxsave|fxrstor/ {
    if (!(name in seen)) {
      seen[name] = 1
      sub(/^[ \t]*[0-9a-f]+:[ \t]*/, "")
      place = name ~ /^_*ZZ?N3grp(4sse2|4avx2|6avx512)/ ? "inside" : "outside"
      print place " " name " :: " $0
    }
  }' "$listing" | "$demangle")

outside=$(sed -n 's/^outside //p' <<<"$users")
inside=$(sed -n 's/^inside //p' <<<"$users")

status=0
if [ -n "$outside" ]; then
  echo "$module: SSE instructions outside the dispatched wide forms:" >&2
  echo "$outside" >&2
  status=1
fi
for form in 'grp::sse2::(anonymous namespace)::ScanInBlocks<unsigned int>' \
            'grp::sse2::DecodeGrpRows' \
            'grp::avx2::(anonymous namespace)::DecodeRowBlocks' \
            'grp::avx512::(anonymous namespace)::DecodeRowBlocks<grp::avx512::(anonymous namespace)::Ymm>'; do
  if ! grep -q -F "$form" <<<"$inside"; then
    echo "$module: $form is missing or uses no XMM register" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "$module: SSE instructions only in: $(sed 's/ :: .*//' <<<"$inside" | sort -u | paste -sd ';')"
exit $status
