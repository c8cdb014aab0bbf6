// Fuzz target: the palette loader and the naming rule.
//  - PaletteFromBytes on the input: nothing below 256 bytes; otherwise
//    entries 0..127 from the big-endian words (each 5-bit channel widened by
//    bit replication), 128..255 black, every reserved byte 0. The same bytes
//    read through a stream give the same table.
//  - The input as a path of arbitrary bytes (NULs included): each name form
//    is built exactly when it fits, keeps the path's bytes before the
//    replaced part and ends in "PAL" / "A.PAL" and a terminator; the opener
//    is asked for exactly the forms that can be built, first form first.
#include <string>

#include "fuzz_support.h"

namespace {

std::uint8_t Widen(unsigned five_bits) {
  return static_cast<std::uint8_t>(five_bits * 8 + (five_bits >> 2));
}

void CheckTable(std::span<const std::uint8_t> bytes) {
  const auto table = grp::PaletteFromBytes(bytes);
  FUZZ_CHECK(table.has_value() == (bytes.size() >= 256));
  if (!table) return;
  for (int i = 0; i < 256; ++i) {
    const grp::RgbQuad q = (*table)[i];
    FUZZ_CHECK(q.rgbReserved == 0);
    if (i >= 128) {
      FUZZ_CHECK(q.rgbBlue == 0 && q.rgbGreen == 0 && q.rgbRed == 0);
      continue;
    }
    const unsigned hi = bytes[2 * i], lo = bytes[2 * i + 1];
    FUZZ_CHECK(q.rgbGreen == Widen(hi >> 3));
    FUZZ_CHECK(q.rgbRed == Widen((hi & 7) << 2 | lo >> 6));
    FUZZ_CHECK(q.rgbBlue == Widen((lo >> 1) & 0x1F));
  }

  // The stream reader over the same bytes (fmemopen needs at least one).
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
  FUZZ_CHECK(stream != nullptr);
  grp::PaletteTable from_stream{};
  FUZZ_CHECK(grp::ReadPaletteStream(stream, from_stream));
  std::fclose(stream);
  FUZZ_CHECK(from_stream == *table);
}

template <typename Char>
void CheckNames(const Char* path, std::size_t length) {
  static constexpr char kForms[2][6] = {"PAL", "A.PAL"};
  // Exactly sized name buffers on the heap, so that a store past the 260th
  // character is an ASan report.
  std::unique_ptr<Char[][grp::kMaxPath]> names(new Char[2][grp::kMaxPath]);
  for (int form = 0; form < 2; ++form) {
    const std::size_t replaced = form == 0 ? 3 : 4;
    const std::size_t added = form == 0 ? 3 : 5;
    const bool fits = length >= replaced && length - replaced + added + 1 <= grp::kMaxPath;
    const bool built = grp::BuildPaletteName(path, length, form, names[form]);
    FUZZ_CHECK(built == fits);
    if (!built) continue;
    const std::size_t kept = length - replaced;
    for (std::size_t i = 0; i < kept; ++i) FUZZ_CHECK(names[form][i] == path[i]);
    for (std::size_t i = 0; i < added; ++i)
      FUZZ_CHECK(names[form][kept + i] == static_cast<Char>(kForms[form][i]));
    FUZZ_CHECK(names[form][kept + added] == Char{0});
  }

  // The opener sees the buildable forms in order, and a form that opens
  // ends the search.
  for (int opens_at = -1; opens_at < 2; ++opens_at) {
    std::vector<std::basic_string<Char>> asked;
    char contents[1] = {0};
    auto open = [&](const Char* name) {
      asked.emplace_back(name);
      const bool opens = static_cast<int>(asked.size()) - 1 == opens_at;
      return grp::FilePtr(opens ? fmemopen(contents, sizeof contents, "rb") : nullptr);
    };
    const grp::FilePtr result = grp::OpenCompanionPaletteWith(path, length, open);
    std::vector<std::basic_string<Char>> buildable;
    for (int form = 0; form < 2; ++form) {
      Char name[grp::kMaxPath];
      if (grp::BuildPaletteName(path, length, form, name)) buildable.emplace_back(name);
    }
    const std::size_t expected_asks =
        opens_at >= 0 && static_cast<std::size_t>(opens_at) < buildable.size()
            ? static_cast<std::size_t>(opens_at) + 1
            : buildable.size();
    FUZZ_CHECK(asked.size() == expected_asks);
    for (std::size_t i = 0; i < asked.size(); ++i) FUZZ_CHECK(asked[i] == buildable[i]);
    FUZZ_CHECK((result != nullptr) == (opens_at >= 0 && static_cast<std::size_t>(opens_at) <
                                                            buildable.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::ExactCopy input(data, size);
  const auto bytes = input.span();
  if (!bytes.empty()) CheckTable(bytes);
  else FUZZ_CHECK(!grp::PaletteFromBytes(bytes));

  CheckNames(reinterpret_cast<const char*>(input.data()), input.size());
  // The same rule over 16-bit characters made of byte pairs.
  const std::size_t wide_length = size / 2;
  std::unique_ptr<char16_t[]> wide(wide_length ? new char16_t[wide_length] : nullptr);
  for (std::size_t i = 0; i < wide_length; ++i)
    wide[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  CheckNames(wide.get(), wide_length);
  return 0;
}
