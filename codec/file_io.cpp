// Whole-file reading shared by the scanner, the decode request and the tools.
#include <climits>
#include <cstdint>
#include <utility>

#include "file_buffer.h"
#include "grp_codec.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#endif

namespace grp {

FilePtr OpenFileForReading(const char* path) {
#if defined(__unix__) || defined(__APPLE__)
  // A path swapped for a FIFO between the two calls can still block; the
  // check keeps ordinary directories and FIFOs from doing so.
  struct stat info;
  if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
#endif
  return FilePtr(std::fopen(path, "rb"));
}

#if defined(_WIN32)
FilePtr OpenFileForReading(const wchar_t* path) { return FilePtr(_wfopen(path, L"rb")); }
#endif

ReadStatus FileBuffer::Read(std::FILE* stream) {
  size_ = 0;
  if (std::fseek(stream, 0, SEEK_END) != 0) return ReadStatus::SizeFailed;
  const long measured = std::ftell(stream);
  // A negative size is ftell's failure; anything past PTRDIFF_MAX could not
  // be indexed by this build even if malloc granted it.
  if (measured < 0 || std::cmp_greater(measured, PTRDIFF_MAX))
    return ReadStatus::SizeFailed;
  const auto size = static_cast<std::size_t>(measured);
  if (std::fseek(stream, 0, SEEK_SET) != 0) return ReadStatus::SizeFailed;

  if (!data_ || size > capacity_) {
    // The old memory goes before the new is asked for, so that the two are
    // never held at once. malloc(0) may answer null; an empty file still
    // gets a real buffer.
    data_.reset();
    capacity_ = 0;
    data_.reset(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size)));
    if (!data_) return ReadStatus::NoMemory;
    capacity_ = size;
  }
  if (size != 0 && std::fread(data_.get(), 1, size, stream) != size) return ReadStatus::ShortRead;
  size_ = size;
  return ReadStatus::Ok;
}

WholeFile FileBuffer::Take() {
  WholeFile bytes;
  bytes.data = std::move(data_);
  bytes.size = size_;
  size_ = 0;
  capacity_ = 0;
  return bytes;
}

ReadStatus ReadWholeStream(std::FILE* stream, WholeFile& out) {
  out = WholeFile{};
  FileBuffer buffer;
  const ReadStatus status = buffer.Read(stream);
  if (status == ReadStatus::Ok) out = buffer.Take();
  return status;
}

ReadStatus ReadWholeFile(const char* path, WholeFile& out) {
  return ReadWholeFileWith(path, ReadOnlyOpener{}, out);
}

}  // namespace grp
