// The companion palette: finding the PAL file beside a picture and turning
// its 128 colour words into a DIB colour table.
#include <cstring>

#include "grp_codec.h"

namespace grp {

std::optional<PaletteTable> PaletteFromBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kPaletteFileBytes) return std::nullopt;
  PaletteTable table{};  // entries 128..255 stay black
  for (int i = 0; i < kPaletteWords; ++i) {
    const auto word = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    table[i] = ExpandPaletteWord(word);
  }
  return table;
}

FilePtr OpenCompanionPalette(const char* path) {
  return OpenCompanionPaletteWith(path, std::strlen(path), ReadOnlyOpener{});
}

bool ReadPaletteStream(std::FILE* stream, PaletteTable& table) {
  std::uint8_t words[kPaletteFileBytes];
  // Only the first 256 bytes matter; a read error counts as the end of file.
  if (std::fread(words, 1, sizeof words, stream) != sizeof words) return false;
  table = *PaletteFromBytes(words);
  return true;
}

bool LoadPaletteTable(const char* path, PaletteTable& table) {
  return LoadPaletteTableWith(path, std::strlen(path), ReadOnlyOpener{}, table);
}

}  // namespace grp
