// Replays files through a fuzz target without libFuzzer, so that the corpus
// and every crasher ever found run as ordinary tests in any build:
//   <target>_replay DIR_OR_FILE...
// Each file is read whole and handed to LLVMFuzzerTestOneInput; a broken
// invariant aborts, as it does under the fuzzer. A path that names no file
// or directory, or nothing at all to replay, is an error, so that a
// misplaced corpus cannot pass unnoticed. Files whose names begin with a dot
// (the .keep of an empty crasher folder) are not inputs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"

// Targets that need set-up define it; the others leave it out.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> InputsOf(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
  } else if (std::filesystem::is_regular_file(path, error)) {
    files.push_back(path);
  } else {
    std::fprintf(stderr, "%s: no such file or directory\n", path.c_str());
    std::exit(2);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const auto files = InputsOf(argv[i]);
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<char> contents((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
      if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 2;
      }
      // The target copies again into an exactly sized buffer of its own.
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(contents.data()),
                             contents.size());
      ++replayed;
    }
    std::printf("%s: %zu inputs\n", argv[i], files.size());
  }
  if (replayed == 0) {
    std::fprintf(stderr, "nothing to replay\n");
    return 1;
  }
  std::printf("replayed %zu inputs\n", replayed);
  return 0;
}
