#include "printable.h"

#include <cstdint>

namespace zedevgrp {
namespace {

// The length of the valid UTF-8 sequence of a printable character at the
// start of `s`, or 0 when its first byte must be escaped.
std::size_t PrintableSequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = b(0);
  if (lead < 0x20 || lead == 0x7F) return 0;
  if (lead < 0x80) return 1;
  // The range the second byte must lie in, which rules out overlong forms,
  // surrogates and code points past U+10FFFF; later bytes are 80-BF.
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead == 0xC2) {
    length = 2, low = 0xA0;  // C2 80..C2 9F are the C1 controls
  } else if (lead >= 0xC3 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3, low = 0xA0;
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xED) high = 0x9F;
  } else if (lead == 0xF0) {
    length = 4, low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length || b(1) < low || b(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return length;
}

void MakePrintable(std::string& name) { name = Printable(name); }

void MakePrintable(grp::PaletteSearch& search) {
  MakePrintable(search.found);
  for (grp::PaletteCandidate& candidate : search.tried) MakePrintable(candidate.name);
}

}  // namespace

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t n = PrintableSequence(text);
    if (n != 0) {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
      continue;
    }
    const auto byte = static_cast<std::uint8_t>(text.front());
    out += "\\x";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
    text.remove_prefix(1);
  }
  return out;
}

grp::Examination WithPrintableNames(grp::Examination e) {
  MakePrintable(e.path);
  MakePrintable(e.palette);
  MakePrintable(e.companion);
  return e;
}

}  // namespace zedevgrp
