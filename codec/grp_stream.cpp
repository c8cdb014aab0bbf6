#include "grp_stream.h"

#include "decode_row.h"

#include <cstdlib>
#include <cstring>

namespace grp {

bool ChunkBuffer::Ready(std::size_t at_most) {
  if (data_) return true;
  std::size_t size = at_most < chunk_ ? at_most : chunk_;
  if (size == 0) size = 1;
  data_.reset(static_cast<std::uint8_t*>(std::malloc(size)));
  capacity_ = data_ ? size : 0;
  return data_ != nullptr;
}

bool ChunkBuffer::Grow(std::size_t keep) {
  if (capacity_ >= most_) return false;
  const std::size_t grown = capacity_ > most_ / 2 ? most_ : capacity_ * 2;
  std::unique_ptr<std::uint8_t, FreeDeleter> more(static_cast<std::uint8_t*>(std::malloc(grown)));
  if (!more) return false;
  if (keep != 0) std::memcpy(more.get(), data_.get(), keep);
  data_ = std::move(more);
  capacity_ = grown;
  return true;
}

namespace {

// The scanner's rule over pieces of a stream: whole rows are scanned by
// ScanGrpBytes (the form the processor is best at), and what that cannot
// take (a row split between chunks, a chunk of one row, a chunk starting
// with an empty row it would refuse) byte by byte.
class ChunkScanner {
 public:
  // Bytes that end in a 0xFF; the first of their rows may continue one the
  // pieces before began.
  bool Rows(std::span<const std::uint8_t> rows) {
    if (in_row_) {
      const auto* first_end =
          static_cast<const std::uint8_t*>(std::memchr(rows.data(), kRowTerminator, rows.size()));
      const std::size_t n = static_cast<std::size_t>(first_end - rows.data()) + 1;
      if (!Plainly(rows.first(n))) return false;
      rows = rows.subspan(n);
    }
    // Empty rows in front: a first row that ScanGrpBytes refuses.
    std::size_t empty = 0;
    while (empty < rows.size() && rows[empty] == kRowTerminator) {
      if (!EndRow(0)) return false;
      ++empty;
    }
    rows = rows.subspan(empty);
    if (rows.empty()) return true;
    if (const std::optional<GrpDimensions> dims = ScanGrpBytes(rows)) {
      // Every row holds dims->width pixels or none: the first sets or
      // meets the width, and the rest meet it too.
      if (!EndRow(static_cast<std::uint64_t>(dims->width))) return false;
      terminators_ += static_cast<std::uint64_t>(dims->height);
      return true;
    }
    return Plainly(rows);
  }

  // Bytes of a row that goes on past them.
  void Piece(std::span<const std::uint8_t> piece) {
    // A later row already wider than the picture is refused if a 0xFF ever
    // ends it, and is the tail if none does: its pixels no longer matter.
    // (Counts only grow, but for the 1 of a value byte whose count byte,
    // still to come, says 0.)
    if (terminators_ != 0 && row_pixels_ > width_ + 1) return;
    Plainly(piece);
  }

  // Whether what has been read already promises more than `limit` (or no
  // picture at all): the block of the rows ended so far, or a first row
  // wider than any block within the limit.
  bool PastLimit(std::uint64_t limit) const {
    if (terminators_ == 0)
      return row_pixels_ > limit || row_pixels_ > static_cast<std::uint64_t>(kMaxWidth);
    if (terminators_ < 2) return false;
    return !CheckedMul(static_cast<std::uint64_t>(RowStride(static_cast<std::int32_t>(width_))),
                       terminators_ - 1, limit);
  }

  std::optional<GrpDimensions> Result() const {
    if (terminators_ < 2 || width_ == 0) return std::nullopt;
    if (terminators_ - 1 > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
    return GrpDimensions{static_cast<std::int32_t>(width_),
                         static_cast<std::int32_t>(terminators_ - 1)};
  }

 private:
  bool EndRow(std::uint64_t pixels) {
    ++terminators_;
    if (terminators_ == 1) {
      width_ = pixels;
      return pixels != 0 && pixels <= static_cast<std::uint64_t>(kMaxWidth);
    }
    return pixels == width_ || pixels == 0;
  }

  // Byte by byte, a value byte's count byte possibly in the next piece.
  bool Plainly(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
      if (pending_value_) {
        pending_value_ = false;
        if (IsRunCount(b)) {
          row_pixels_ += static_cast<std::uint64_t>(b - kRunBase) - 1;  // the value counted 1
          continue;
        }
      }
      if (b == kRowTerminator) {
        if (!EndRow(row_pixels_)) return false;
        row_pixels_ = 0;
        in_row_ = false;
      } else {
        ++row_pixels_;
        pending_value_ = true;
        in_row_ = true;
      }
    }
    return true;
  }

  std::uint64_t width_ = 0;
  std::uint64_t terminators_ = 0;
  std::uint64_t row_pixels_ = 0;
  bool pending_value_ = false;
  bool in_row_ = false;  // bytes of a row not ended yet have been taken
};

// A stream's position in 64 bits, whatever `long` holds; -1 on failure.
std::int64_t StreamPosition(std::FILE* stream) {
#if defined(_WIN32)
  return _ftelli64(stream);
#else
  return static_cast<std::int64_t>(ftello(stream));
#endif
}

}  // namespace

Refusal ScanGrpStream(std::FILE* stream, ChunkBuffer& chunk, std::uint64_t limit, StreamScan& out) {
  out = StreamScan{};
  // The chunk is the stream's buffer: read straight into it, the stream
  // costs no buffer of its own and no calls to size one.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  // A file shorter than a chunk takes a chunk of its own size, one byte
  // more, so that one read meets its end.
  // A stream that cannot say where its end is cannot be read twice either.
  if (std::fseek(stream, 0, SEEK_END) != 0) return Refusal::PictureSizeFailed;
  const std::int64_t end = StreamPosition(stream);
  if (end < 0) return Refusal::PictureSizeFailed;
  const std::size_t at_most =
      static_cast<std::uint64_t>(end) < SIZE_MAX ? static_cast<std::size_t>(end) + 1 : SIZE_MAX;
  if (!chunk.Ready(at_most)) return Refusal::NoMemory;
  if (std::fseek(stream, 0, SEEK_SET) != 0) return Refusal::PictureSizeFailed;
  ChunkScanner scanner;
  std::uint8_t* const buffer = chunk.data();
  const std::size_t capacity = chunk.capacity();
  std::size_t held = 0;
  std::uint8_t last_two[2] = {0, 0};
  for (;;) {
    const std::size_t n = std::fread(buffer + held, 1, capacity - held, stream);
    if (n == 0) {
      if (std::ferror(stream)) return Refusal::PictureShortRead;
      break;
    }
    out.size += n;
    if (out.size == n && n < capacity && std::feof(stream)) {
      // The whole stream in one read: scanned where it is, and kept.
      const std::optional<GrpDimensions> dims = ScanGrpBytes({buffer, n});
      if (!dims) return Refusal::NotGrp;
      if (!PixelBlockSize(*dims, limit)) return Refusal::TooLarge;
      out.dims = *dims;
      out.end_mark = n >= 2 && IsEndMark({buffer + n - 2, 2});
      out.held_whole = true;
      return Refusal::None;
    }
    const std::size_t filled = held + n;
    if (filled >= 2) {
      last_two[0] = buffer[filled - 2];
      last_two[1] = buffer[filled - 1];
    } else {
      last_two[0] = last_two[1];
      last_two[1] = buffer[0];
    }
    if (const std::uint8_t* last = detail::LastTerminator(buffer, buffer + filled)) {
      const std::size_t rows = static_cast<std::size_t>(last - buffer) + 1;
      if (!scanner.Rows({buffer, rows})) return Refusal::NotGrp;
      held = filled - rows;
      std::memmove(buffer, buffer + rows, held);
    } else {
      // No row ends here: the bytes are all one row's (a count byte in the
      // next chunk finds its value byte remembered).
      scanner.Piece({buffer, filled});
      held = 0;
    }
    if (scanner.PastLimit(limit)) return Refusal::TooLarge;
  }
  // What is held after the last 0xFF is the tail, which no row counts.
  const std::optional<GrpDimensions> dims = scanner.Result();
  if (!dims) return Refusal::NotGrp;
  if (!PixelBlockSize(*dims, limit)) return Refusal::TooLarge;
  out.dims = *dims;
  out.end_mark = out.size >= 2 && last_two[0] == kRowTerminator && last_two[1] == kRowTerminator;
  return Refusal::None;
}

Refusal StreamRows::Begin(std::FILE* stream, ChunkBuffer& chunk, const StreamScan* scan) {
  *this = StreamRows{};
  if (!chunk.Ready()) return Refusal::NoMemory;
  stream_ = stream;
  chunk_ = &chunk;
  if (scan && scan->held_whole && scan->size <= chunk.capacity()) {
    end_ = static_cast<std::size_t>(scan->size);
    at_end_ = true;
    return Refusal::None;
  }
  if (std::fseek(stream, 0, SEEK_SET) != 0) {
    stream_ = nullptr;
    return Refusal::PictureSizeFailed;
  }
  return Refusal::None;
}

Refusal StreamRows::Next(const RowRequest& request, RowsDone& done) {
  done = RowsDone{};
  if (!stream_) return Refusal::PictureSizeFailed;
  RowRequest piece = request;
  for (;;) {
    if (end_ != start_ || at_end_) {
      piece.bytes_row = row_;
      piece.bytes_end_picture = at_end_;
      done = DecodeRows({chunk_->data() + start_, end_ - start_}, piece);
      start_ += done.consumed;
      row_ = done.next_row;
      if (!done.more || done.result == DecodeResult::Stopped) return Refusal::None;
    }
    // More bytes: what is left moves to the front, and the chunk grows when
    // a row fills it.
    if (start_ != 0) {
      std::memmove(chunk_->data(), chunk_->data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == chunk_->capacity() && !chunk_->Grow(end_)) return Refusal::TooLarge;
    const std::size_t n = std::fread(chunk_->data() + end_, 1, chunk_->capacity() - end_, stream_);
    if (n == 0) {
      if (std::ferror(stream_)) return Refusal::PictureShortRead;
      at_end_ = true;
    }
    end_ += n;
  }
}

Refusal DecodeGrpStream(std::FILE* stream, ChunkBuffer& chunk, const RowRequest& request,
                        RowsDone& done) {
  done = RowsDone{};
  StreamRows rows;
  if (const Refusal r = rows.Begin(stream, chunk); r != Refusal::None) return r;
  return rows.Next(request, done);
}

}  // namespace grp
