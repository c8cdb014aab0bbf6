// The tree before's thumbnail, beside today's (bench/thumbnail_before.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace before_tree {

// The `size` px thumbnail of the picture at `path`, BGRA, malloc'ed (the
// caller frees it), its byte count in `bytes`; null when refused.
std::uint8_t* Thumbnail(const std::string& path, std::uint32_t size, std::size_t& bytes);

}  // namespace before_tree
