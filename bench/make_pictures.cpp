// Writes generated pictures for timing whole commands:
//   make_pictures KIND WIDTH HEIGHT COUNT DIR
// DIR/P0000.GRP .. with one shared-looking palette each (P0000.PAL ..), the
// pictures of picture_kinds.h with seeds 1..COUNT.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "grp_encoder.h"
#include "picture_kinds.h"

namespace {

// Succeeds only if every byte was written and the close worked too. fclose stands first in the
// return so that it runs even after a short write, and its result counts because buffered data may
// reach the disk only then.
bool Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: make_pictures KIND WIDTH HEIGHT COUNT DIR\n");
    return 2;
  }
  const std::string kind_name = argv[1];
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), count = std::atoi(argv[4]);
  const std::string dir = argv[5];
  const pictures::Kind* kind = nullptr;
  for (const pictures::Kind& k : pictures::kAllKinds)
    if (kind_name == pictures::KindName(k)) kind = &k;
  // atoi gives 0 for text that is not a number, so such a size or count is rejected here together
  // with an unknown kind, which leaves the pointer null.
  if (!kind || width < 1 || height < 1 || count < 1) {
    std::fprintf(stderr, "make_pictures: no such kind or size\n");
    return 2;
  }
  grp::PaletteTable table{};
  // Entry 1, for example, comes from the word 0x01F3 + 0x0842 = 0x0A35. The cast keeps the low 16
  // bits.
  for (int i = 0; i < grp::kPaletteWords; ++i)
    table[i] = grp::ExpandPaletteWord(static_cast<std::uint16_t>(i * 0x1F3 + 0x0842));
  const std::vector<std::uint8_t> pal = grp::EncodePalette(table);
  for (int n = 0; n < count; ++n) {
    char name[32];
    // The name carries its own slash, so it can be appended straight to the directory, which must
    // already exist. Number 0 gives /P0000 and is drawn with seed 1.
    std::snprintf(name, sizeof name, "/P%04d", n);
    const std::vector<std::uint8_t> grp =
        grp::EncodeGrp(pictures::Indices(*kind, width, height, static_cast<std::uint64_t>(n) + 1),
                       width, height);
    if (grp.empty() || !Write(dir + name + ".GRP", grp) || !Write(dir + name + ".PAL", pal)) {
      std::fprintf(stderr, "make_pictures: cannot write %s%s\n", dir.c_str(), name);
      return 1;
    }
  }
  return 0;
}
