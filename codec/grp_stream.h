// Pictures read from a stream in chunks, for front ends that do not need
// the file whole. The last 0xFF ends the picture, so its height is known
// only at the file's end: one pass scans the stream in the chunk's memory
// alone, and, the size known and checked against the caller's limit, a
// second pass reads it again and decodes the rows a RowRequest wants. Each
// chunk is handed on up to a row's end, so the decoder sees whole rows.
// Nothing here throws; the chunk is malloc'ed.
//
//   ChunkBuffer       the memory a stream is read through
//   ScanGrpStream     a stream -> its size, refused early past a limit
//   DecodeGrpStream   a stream -> the rows a request wants, where it says
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "grp_codec.h"
#include "grp_picture.h"

namespace grp {

// The chunk a stream is read in.
inline constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// The memory a stream is read through: `chunk` bytes (at least 1),
// allocated at first use, grown (doubling) only for a wanted row longer
// than that, never past `most` bytes (nor below `chunk`).
class ChunkBuffer {
 public:
  explicit ChunkBuffer(std::size_t most = kChunkBytes, std::size_t chunk = kChunkBytes)
      : chunk_(chunk == 0 ? 1 : chunk), most_(most < chunk_ ? chunk_ : most) {}
  std::uint8_t* data() const { return data_.get(); }
  std::size_t capacity() const { return capacity_; }
  // The chunk's memory, no more than `at_most` bytes of it (at least 1)
  // for a stream known to be that short; false when it cannot be
  // allocated. Memory already there is kept.
  bool Ready(std::size_t at_most = SIZE_MAX);
  // Twice the memory, the first `keep` bytes kept; false at `most` or when
  // the memory cannot be allocated (the old memory is kept then).
  bool Grow(std::size_t keep);

 private:
  std::unique_ptr<std::uint8_t, FreeDeleter> data_;
  std::size_t capacity_ = 0;
  std::size_t chunk_;
  std::size_t most_;
};

// What the scan pass found.
struct StreamScan {
  GrpDimensions dims{};
  bool end_mark = false;   // the stream's last two bytes are FF FF
  std::uint64_t size = 0;  // bytes read
  // The whole stream fitted in the chunk at once and is held there still:
  // StreamRows takes it from there without reading again.
  bool held_whole = false;
};

// Scans `stream`, one nothing has read from yet (it is made unbuffered:
// the chunk is its buffer), from its start to its end, a chunk at a time, as
// ScanGrpBytes scans bytes: NotGrp where that refuses, PictureShortRead
// when a read fails, PictureSizeFailed when the stream cannot be rewound,
// NoMemory without a chunk. TooLarge when the pixel block (PixelBlockSize)
// passes `limit`, and as soon as that is certain: a first row alone past
// the limit is refused without reading on. On None `out` holds the scan.
Refusal ScanGrpStream(std::FILE* stream, ChunkBuffer& chunk, std::uint64_t limit, StreamScan& out);

// The decode pass, a part of a request at a time: each Next decodes the
// rows its request wants from where the last one stopped reading, so that a
// caller can take a picture's rows a strip at a time in one read of the
// stream (later parts want later rows).
class StreamRows {
 public:
  // Reads `stream` from its start, through `chunk`; both stay the caller's
  // and must outlive this reader. With `scan`, the scan of this stream into
  // this chunk, a stream it left held whole there is not read again.
  // PictureSizeFailed when it cannot rewind, NoMemory without a chunk.
  Refusal Begin(std::FILE* stream, ChunkBuffer& chunk, const StreamScan* scan = nullptr);
  // DecodeRows of the rows `request` wants (its bytes_row and
  // bytes_end_picture are the reader's own) from here on. TooLarge when a
  // wanted row is longer than the chunk can grow to, PictureShortRead when
  // a read fails; `done` says how the decode ended.
  Refusal Next(const RowRequest& request, RowsDone& done);

 private:
  std::FILE* stream_ = nullptr;
  ChunkBuffer* chunk_ = nullptr;
  std::size_t start_ = 0;  // the bytes not yet done with: chunk[start_, end_)
  std::size_t end_ = 0;
  std::int32_t row_ = 0;  // the row they begin with (or are inside, if not wanted)
  bool at_end_ = false;
};

// Reads `stream` again from its start and decodes the rows `request` wants
// with DecodeRows (the request's bytes_row and bytes_end_picture are the
// reader's own). Stores stay inside request.to.memory whatever the stream
// holds now. TooLarge when a wanted row is longer than the chunk can grow
// to, PictureShortRead when a read fails, NoMemory without a chunk;
// `done` says how the decode ended.
Refusal DecodeGrpStream(std::FILE* stream, ChunkBuffer& chunk, const RowRequest& request,
                        RowsDone& done);

}  // namespace grp
