// A whole-file buffer that later reads reuse: the decode request reads the
// picture once to scan it and once more, after opening it afresh, to decode
// it, and both reads go into the same memory, which grows only when the
// file grew in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "grp_codec.h"

namespace grp {

class FileBuffer {
 public:
  // Reads `stream` whole from its start, as ReadWholeStream does and with
  // the same answers, into this buffer: its memory is kept when the stream
  // is no longer than any read into it before, and replaced (the old memory
  // freed first) when it is longer. After a failure the buffer holds no
  // bytes. The stream stays the caller's.
  ReadStatus Read(std::FILE* stream);

  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }

  // The bytes of the last read, and the memory they are in, as a WholeFile;
  // the buffer is left empty, with no memory.
  WholeFile Take();

  // Holds no bytes from now on; keeps its memory for the next read.
  void Clear() { size_ = 0; }

 private:
  std::unique_ptr<std::uint8_t, FreeDeleter> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// FileBuffer::Read of the file at `path`, of any character type, opened by
// `open`; a file that does not open leaves the buffer holding no bytes.
template <typename Char, typename Open>
ReadStatus ReadWholeFileInto(const Char* path, Open open, FileBuffer& buffer) {
  const FilePtr stream = open(path);
  if (!stream) {
    buffer.Clear();
    return ReadStatus::OpenFailed;
  }
  return buffer.Read(stream.get());
}

}  // namespace grp
