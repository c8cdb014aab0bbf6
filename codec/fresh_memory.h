// Large blocks a front end owns (a decoded picture, never the plug-in's,
// which its host frees), allocated so that their first touches are cheap.
// A fresh block's pages are mapped one fault at a time as the decoder first
// stores into them; on Linux, with transparent huge pages offered for the
// asking (madvise), a 2 MiB page takes the place of 512 of those faults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grp {

// Blocks at least this large are offered huge pages.
inline constexpr std::size_t kHugePageBlock = std::size_t{4} << 20;

// `size` zero bytes from std::calloc (free them with std::free), or null;
// a block of kHugePageBlock or more has the 2 MiB-aligned pages inside it
// marked for huge pages where the system offers them. Never throws.
std::uint8_t* AllocateFreshZeroed(std::size_t size);

// For a process that decodes picture after picture: blocks of up to 32 MiB
// come from the allocator's heap, and up to 64 MiB freed at its top stays
// mapped, so that the next picture's block reuses pages already faulted in
// rather than mapping and faulting fresh ones (glibc's mallopt thresholds;
// elsewhere nothing). Call once, before the first picture.
void KeepFreedBlocksForReuse();

}  // namespace grp
