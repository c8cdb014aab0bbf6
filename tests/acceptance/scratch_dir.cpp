/*
 * Ties a directory's life to an object: construction creates it, Write puts files in it and
 * returns their full paths, and destruction removes the tree, ignoring errors.
 */
#include <cstdio>

#include "harness.h"
#include "test_support.h"

namespace acceptance {

ScratchDir::ScratchDir() : path_(testing_support::FreshTempDirectory("zedev-accept")) {}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, const Bytes& bytes) const {
  const std::string full = File(name);
  if (std::FILE* f = std::fopen(full.c_str(), "wb")) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return full;
}

}  // namespace acceptance
