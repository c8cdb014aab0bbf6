// The thumbnail as the tree before thumbnails were made from sampled rows
// made it (OpenThumbnailWith there: the file read whole, decoded whole,
// then shrunk), for bench/thumbnail_bench.cpp to time beside today's in
// the same process. Built only with ZEDEV_BEFORE_TREE (a copy of that
// tree's codec/, see bench/run_thumbnail_bench.sh), its codec and this file
// compiled with the namespace grp renamed grp_before.
#include "thumbnail_before.h"

#include "grp_thumbnail.h"

namespace before_tree {

std::uint8_t* Thumbnail(const std::string& path, std::uint32_t size, std::size_t& bytes) {
  grp::Thumbnail thumb;
  if (grp::OpenThumbnailWith(path.c_str(), path.size(), grp::ReadOnlyOpener{}, size,
                             grp::kThumbnailBlockLimit, thumb) != grp::Refusal::None)
    return nullptr;
  bytes = thumb.byte_count();
  return thumb.bgra.release();
}

}  // namespace before_tree
