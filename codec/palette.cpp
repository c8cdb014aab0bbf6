// The companion palette: finding the PAL file beside a picture and turning
// its 128 colour words into a DIB colour table.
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

bool ReadPaletteStream(std::FILE* stream, PaletteTable& table, std::size_t& bytes_read) {
  std::uint8_t words[kPaletteFileBytes];
  // Only the first 256 bytes matter; a read error counts as the end of file.
  bytes_read = std::fread(words, 1, sizeof words, stream);
  if (bytes_read != sizeof words) return false;
  table = *PaletteFromBytes(words);
  return true;
}

bool ReadPaletteStream(std::FILE* stream, PaletteTable& table) {
  std::size_t bytes_read = 0;
  return ReadPaletteStream(stream, table, bytes_read);
}

}  // namespace grp
