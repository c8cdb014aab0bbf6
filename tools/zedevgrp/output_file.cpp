/*
 * Writes bytes out with any failure put in words, and compares two paths by file identity, then by
 * resolved path.
 */
#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform_layer.h"

namespace zedevgrp {

bool WriteBytes(std::FILE* file, const void* data, std::size_t size, std::string& error) {
  int e = grp::platform::WriteAll(file, data, size);
  // A full disk may show only here, when buffered bytes leave the stream.
  if (e == 0 && std::fflush(file) != 0) e = grp::platform::WriteFailure();
  if (e == 0) return true;
  error = std::string("write failed: ") + std::strerror(e);
  return false;
}

bool SameFile(const std::string& a, const std::string& b) {
  // Testing id first keeps two paths without an identity from matching as equal empty optionals.
  if (const std::optional<FileId> id = IdentityOf(a); id && id == IdentityOf(b)) return true;
  std::error_code ec;
  const std::filesystem::path ca = std::filesystem::weakly_canonical(PathOf(a), ec);
  if (ec) return false;
  const std::filesystem::path cb = std::filesystem::weakly_canonical(PathOf(b), ec);
  return !ec && ca == cb;
}

}  // namespace zedevgrp
