/*
 * Allocates zeroed blocks with calloc, advising Linux to back large ones with huge pages, and
 * tunes glibc's malloc thresholds.
 */
#include "fresh_memory.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace grp {

std::uint8_t* AllocateFreshZeroed(std::size_t size) {
  // calloc(0) may answer null, which would look like a failed allocation.
  auto* block = static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (block && size >= kHugePageBlock) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    // Start rounds up and end down, keeping the advice inside the block: 5 MiB from address 1 MiB
    // gives 2 to 6 MiB.
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kHuge - 1);
    // Advice only: where the system refuses it, the pages are small ones.
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
#endif
  return block;
}

void KeepFreedBlocksForReuse() {
#if defined(__GLIBC__)
  // Setting either threshold also turns off glibc's own adjusting of them.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace grp
