// Built by scripts/test_i686.sh from the Python extension's codec objects,
// compiled for i686 with the flags setup.py gives them there: each form of
// the table this processor runs, and the public functions under whatever
// ZEDEVGRP_FORM pins, scan and decode generated pictures of every kind
// exactly as the plain form does. Exits 1 on the first difference.
#include <cstdio>
#include <vector>

#include "grp_codec.h"
#include "grp_encoder.h"
#include "grp_forms.h"
#include "picture_kinds.h"

namespace {

bool SameAsPlain(const char* name, grp::ScanFunction scan, grp::DecodeFunction decode,
                 const std::vector<std::uint8_t>& file, pictures::Kind kind) {
  const auto plain_dims = grp::plain::ScanGrpBytes(file);
  const auto dims = scan(file);
  if (!plain_dims || !dims || dims->width != plain_dims->width ||
      dims->height != plain_dims->height) {
    std::printf("%s: %s: the scan differs\n", name, pictures::KindName(kind));
    return false;
  }
  const auto size = grp::PixelBlockSize(*dims, 1u << 26);
  std::vector<std::uint8_t> plain_block(static_cast<std::size_t>(*size));
  std::vector<std::uint8_t> block(plain_block.size());
  grp::plain::DecodeGrpRows(file, *dims, plain_block, nullptr, nullptr);
  decode(file, *dims, block, nullptr, nullptr);
  if (block != plain_block) {
    std::printf("%s: %s: the decode differs\n", name, pictures::KindName(kind));
    return false;
  }
  return true;
}

}  // namespace

int main() {
  int passed = 0, failed = 0;
  for (const pictures::Kind kind : pictures::kAllKinds) {
    for (const auto& [width, height] : {std::pair{333, 20}, std::pair{1, 300}, std::pair{4099, 3}}) {
      const auto file = grp::EncodeGrp(pictures::Indices(kind, width, height, 7), width, height);
      for (const grp::Form& form : grp::Forms()) {
        if (!form.runs_here()) continue;
        (SameAsPlain(form.name, form.scan, form.decode, file, kind) ? passed : failed)++;
      }
      (SameAsPlain("public", grp::ScanGrpBytes, grp::DecodeGrpRows, file, kind) ? passed
                                                                                : failed)++;
    }
  }
  std::printf("i686 forms (%s chosen): %d agree, %d differ\n", grp::ChosenForm().name, passed,
              failed);
  return failed == 0 ? 0 : 1;
}
