#include "png_io.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "grp_report.h"
#include "platform_layer.h"

namespace zedevgrp {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng reports errors through this sink: the message is kept and control
// jumps back to the setjmp of the function that made the libpng call.
struct ErrorSink {
  std::jmp_buf jump;
  char message[256] = "";
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp text) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", text);
  std::longjmp(sink->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

std::atomic<int> png_level{kDefaultPngLevel};

constexpr char kNotPng[] = "not a PNG file (its first 8 bytes are not the PNG signature)";

struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct WriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteStructs() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

enum class Outcome { Ok, PngError, Refused };

// The bytes libpng reads come through here: never more than the file held
// when its chunks were checked.
struct Source {
  std::FILE* file;
  std::uint64_t left;  // bytes after the current position
};

void ReadFromSource(png_structp png, png_bytep data, size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (length > source->left) png_error(png, "the file ends in the middle of a chunk");
  if (std::fread(data, 1, length, source->file) != length)
    png_error(png, std::ferror(source->file) ? "reading the file failed"
                                             : "the file became shorter while being read");
  source->left -= length;
}

// Where a PNG's bytes go: gathered into a buffer and written with
// grp::platform::WriteAll, which keeps the system's own reason for a write
// that fails ("No space left on device"). After a failure nothing more is
// written, and error() holds its errno value.
class PngSink {
 public:
  explicit PngSink(std::FILE* file) : file_(file) { buffer_.reserve(kBufferBytes); }

  bool Put(const void* data, std::size_t size) {
    if (error_ != 0) return false;
    if (buffer_.size() + size > kBufferBytes && !Drain()) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (size >= kBufferBytes) {
      error_ = grp::platform::WriteAll(file_, bytes, size);
      return error_ == 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
  }
  // Writes what is gathered and flushes the stream.
  bool Flush() {
    if (!Drain()) return false;
    errno = 0;
    if (std::fflush(file_) != 0) error_ = grp::platform::WriteFailure();
    return error_ == 0;
  }
  int error() const { return error_; }

 private:
  static constexpr std::size_t kBufferBytes = std::size_t{64} << 10;

  bool Drain() {
    if (error_ == 0 && !buffer_.empty())
      error_ = grp::platform::WriteAll(file_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return error_ == 0;
  }

  std::FILE* file_;
  std::vector<std::uint8_t> buffer_;
  int error_ = 0;
};

void WriteToSink(png_structp png, png_bytep data, size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (!sink->Put(data, length)) png_error(png, "write failed");
}

void FlushSink(png_structp) {}  // the sink is flushed once the PNG is whole

std::string WriteFailedWords(const PngSink& sink) {
  return std::string("write failed: ") + std::strerror(sink.error());
}

std::uint32_t Get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::string ChunkName(const unsigned char* type) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    if ((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')) {
      name += static_cast<char>(type[i]);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", type[i]);
      name += hex;
    }
  }
  return name;
}

// Walks the chunk headers of a file of `size` bytes from just after its
// signature up to IEND, without reading any chunk's data: empty when every
// chunk fits in what is left of the file and none but IDAT is longer than
// kMaxChunkBytes, else why not. libpng's own treatment of an over-large
// chunk it would skip has changed between its releases, so the limit is
// applied here, to every chunk alike. `image_data` gets
// the bytes of all IDAT chunks. The stream is left just after the signature.
std::string CheckChunks(std::FILE* file, std::uint64_t size, std::uint64_t& image_data) {
  std::uint64_t at = 8;
  image_data = 0;
  for (;;) {
    unsigned char head[8];
    if (size - at < 8 || std::fseek(file, static_cast<long>(at), SEEK_SET) != 0 ||
        std::fread(head, 1, 8, file) != 8)
      return "damaged PNG: the file ends after " + std::to_string(size) +
             " bytes, before its IEND chunk: it is cut short";
    const std::uint64_t length = Get32(head);
    const std::string where = "chunk " + ChunkName(head + 4) + " at byte " + std::to_string(at);
    if (length > PNG_UINT_31_MAX)
      return "damaged PNG: " + where + " declares " + std::to_string(length) +
             " bytes, more than a PNG chunk can hold: the file is damaged";
    const std::uint64_t left = size - at - 8;
    if (length + 4 > left)
      return "damaged PNG: " + where + " declares " + std::to_string(length) + " bytes, but only " +
             std::to_string(left) +
             " bytes (its CRC included) are left in the file: it is cut short or damaged";
    const bool is_image_data = std::memcmp(head + 4, "IDAT", 4) == 0;
    if (!is_image_data && length > kMaxChunkBytes)
      return "a chunk is longer than the " + std::to_string(kMaxChunkBytes) +
             " bytes zedevgrp takes for one (" + where + " holds " + std::to_string(length) +
             " bytes)";
    at += 8 + length + 4;
    if (is_image_data) image_data += length;
    if (std::memcmp(head + 4, "IEND", 4) == 0) break;
  }
  return std::fseek(file, 8, SEEK_SET) == 0 ? "" : "damaged PNG: cannot read the file again";
}


// The libpng calls of one read. Every object with a destructor lives in the
// caller, so the longjmp out of a libpng error leaves none behind; `rows`
// and `out` are only resized here, never created.
// Deflate turns one byte into at most 1032 (a 258-byte match in two bits).
constexpr std::uint64_t kMaxInflateRatio = 1032;

Outcome ReadPngCalls(Source& source, std::uint64_t image_data, ReadStructs& s, ErrorSink& sink,
                     PngImage& out, std::vector<png_bytep>& rows, SizeCheck size_check,
                     std::string& refusal) {
  if (setjmp(sink.jump)) return Outcome::PngError;
  png_set_read_fn(s.png, &source, ReadFromSource);
  png_set_sig_bytes(s.png, 8);
  // Our own size limits speak first; libpng's default of a million pixels a
  // row would refuse legal GRP widths.
  png_set_user_limits(s.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // Every ancillary chunk but tRNS is skipped unread (its data never held),
  // no chunk but IDAT may be longer than kMaxChunkBytes, few are kept, and
  // what libpng would let pass as a benign error is an error.
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
  png_set_chunk_cache_max(s.png, 16);
  png_set_benign_errors(s.png, 0);
  // Indices beyond the PNG's palette are judged by the caller, in its own
  // words; libpng 1.6.48 and later would refuse them at png_read_end.
#ifdef PNG_CHECK_FOR_INVALID_INDEX_SUPPORTED
  png_set_check_for_invalid_index(s.png, 0);
#endif
  png_read_info(s.png, s.info);

  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  png_get_IHDR(s.png, s.info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
  if (size_check) {
    refusal = size_check(width, height);
    if (!refusal.empty()) return Outcome::Refused;
  }
  if (static_cast<std::uint64_t>(width) * height > kMaxPngPixels) {
    refusal = "picture of " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels is too large";
    return Outcome::Refused;
  }
  // The pixels must be in the file: no memory is taken for a picture whose
  // image data could not hold it even at deflate's highest ratio.
  const std::uint64_t least = static_cast<std::uint64_t>(height) *
                              ((static_cast<std::uint64_t>(width) * bit_depth *
                                    png_get_channels(s.png, s.info) +
                                7) /
                               8);
  if (least > image_data * kMaxInflateRatio + 1024) {
    refusal = "damaged PNG: its image data of " + std::to_string(image_data) +
              " bytes cannot hold " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels (" + std::to_string(least) + " bytes): it is cut short or damaged";
    return Outcome::Refused;
  }

  out.width = width;
  out.height = height;
  out.indexed = color_type == PNG_COLOR_TYPE_PALETTE;
  std::size_t channels = 1;
  if (out.indexed) {
    if (bit_depth < 8) png_set_packing(s.png);
    png_colorp plte = nullptr;
    int entries = 0;
    png_get_PLTE(s.png, s.info, &plte, &entries);
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (png_get_valid(s.png, s.info, PNG_INFO_tRNS))
      png_get_tRNS(s.png, s.info, &alpha, &alphas, nullptr);
    out.palette.resize(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i)
      out.palette[i] = Rgba{plte[i].red, plte[i].green, plte[i].blue,
                            static_cast<std::uint8_t>(i < alphas ? alpha[i] : 255)};
  } else {
    channels = 4;
    if (bit_depth == 16) png_set_strip_16(s.png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
      if (bit_depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
      png_set_gray_to_rgb(s.png);
    }
    const bool has_trns = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
    if (has_trns) png_set_tRNS_to_alpha(s.png);
    if (!(color_type & PNG_COLOR_MASK_ALPHA) && !has_trns)
      png_set_filler(s.png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  if (png_get_rowbytes(s.png, s.info) != width * channels) {
    std::snprintf(sink.message, sizeof sink.message, "unexpected row layout after conversion");
    return Outcome::PngError;
  }

  out.pixels.resize(static_cast<std::size_t>(width) * height * channels);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = out.pixels.data() + static_cast<std::size_t>(y) * width * channels;
  png_read_image(s.png, rows.data());
  png_read_end(s.png, nullptr);
  return Outcome::Ok;
}

Outcome WriteRowsCalls(PngSink& out, WriteStructs& s, ErrorSink& sink, std::uint32_t width,
                       std::uint32_t height, int color_type, const png_color* plte,
                       const png_byte* alpha, int alphas, const std::uint8_t* const* rows) {
  if (setjmp(sink.jump)) return Outcome::PngError;
  png_set_write_fn(s.png, &out, WriteToSink, FlushSink);
  png_set_user_limits(s.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_compression_level(s.png, png_level.load(std::memory_order_relaxed));
  png_set_IHDR(s.png, s.info, width, height, 8, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (plte) png_set_PLTE(s.png, s.info, plte, 256);
  if (alphas > 0) png_set_tRNS(s.png, s.info, alpha, alphas, nullptr);
  png_write_info(s.png, s.info);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(s.png, rows[y]);
  png_write_end(s.png, nullptr);
  return Outcome::Ok;
}

bool WriteRows(std::FILE* file, std::uint32_t width, std::uint32_t height, int color_type,
               const png_color* plte, const png_byte* alpha, int alphas,
               const std::vector<const std::uint8_t*>& rows, std::string& error) {
  ErrorSink sink;
  WriteStructs s;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (!s.png || !s.info) {
    error = "libpng could not start";
    return false;
  }
  PngSink out(file);
  if (WriteRowsCalls(out, s, sink, width, height, color_type, plte, alpha, alphas, rows.data()) !=
      Outcome::Ok) {
    error = out.error() != 0 ? WriteFailedWords(out)
                             : std::string("PNG writing failed: ") + sink.message;
    return false;
  }
  if (!out.Flush()) {
    error = WriteFailedWords(out);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- indexed PNGs
//
// Indexed pictures are written chunk by chunk here, with the whole IDAT
// stream compressed in one call to libdeflate: on dithered art it is about
// 2.5 times as fast as zlib at the same level, and its files are no larger.
// The rows are not filtered (filter type 0 on every row), as libpng too
// leaves palette pictures.

void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// One chunk: length, type, data, and the CRC of type and data.
bool WriteChunk(PngSink& out, const char (&type)[5], const std::uint8_t* data,
                std::size_t size) {
  std::uint8_t head[8];
  Put32(head, static_cast<std::uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  if (size != 0) crc = libdeflate_crc32(crc, data, size);
  std::uint8_t tail[4];
  Put32(tail, crc);
  return out.Put(head, 8) && (size == 0 || out.Put(data, size)) && out.Put(tail, 4);
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The same into a file created at `path` and closed.
template <typename Write>
bool WriteToPath(const std::string& path, std::string& error, Write write) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    error = std::string("cannot create: ") + std::strerror(errno);
    return false;
  }
  if (!write(file.get())) return false;
  if (std::fclose(file.release()) != 0) {
    error = std::string("write failed: ") + std::strerror(grp::platform::WriteFailure());
    return false;
  }
  return true;
}

}  // namespace

bool ReadPng(const std::string& path, PngImage& out, std::string& error, SizeCheck size_check) {
  grp::OpenFailure failure;
  const grp::FilePtr file = grp::OpenNamed(path.c_str(), failure, grp::platform::FileKindAt);
  if (!file) {
    error = grp::DescribeOpenFailure(failure);
    return false;
  }
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0) {
    error = std::string("cannot measure its size: ") + std::strerror(errno);
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  png_byte signature[8] = {};
  if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    error = kNotPng;
    return false;
  }
  std::uint64_t image_data = 0;
  if (error = CheckChunks(file.get(), size, image_data); !error.empty()) return false;
  ErrorSink sink;
  ReadStructs s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (!s.png || !s.info) {
    error = "not enough memory to start libpng";
    return false;
  }
  Source source{file.get(), size - 8};
  std::vector<png_bytep> rows;
  std::string refusal;
  Outcome outcome;
  try {
    outcome = ReadPngCalls(source, image_data, s, sink, out, rows, size_check, refusal);
  } catch (const std::bad_alloc&) {
    error = "not enough memory to hold its " + std::to_string(out.width) + " x " +
            std::to_string(out.height) + " pixels";
    out = PngImage{};
    return false;
  }
  switch (outcome) {
    case Outcome::Ok:
      return true;
    case Outcome::Refused:
      error = refusal;
      return false;
    case Outcome::PngError:
      // libpng says "Insufficient memory" or "Out of memory" when its own
      // allocations fail; that is no damage in the file.
      if (std::strstr(sink.message, "chunk data is too large"))
        error = std::string("a chunk is longer than the ") + std::to_string(kMaxChunkBytes) +
                " bytes zedevgrp takes for one (libpng: " + sink.message + ")";
      else if (std::strstr(sink.message, "emory"))
        error = std::string("not enough memory to read it (libpng: ") + sink.message + ")";
      else
        error = std::string("damaged PNG: ") + sink.message;
      return false;
  }
  return false;
}

std::string NotPngRefusal(const std::string& path) {
  const grp::FilePtr file = grp::OpenFileForReading(path.c_str());
  if (!file) return "";
  png_byte signature[8] = {};
  if (std::fread(signature, 1, 8, file.get()) == 8 && png_sig_cmp(signature, 0, 8) == 0) return "";
  return std::ferror(file.get()) ? "" : kNotPng;
}

std::optional<PngHeader> PeekPngHeader(const std::string& path) {
  const grp::FilePtr file = grp::OpenFileForReading(path.c_str());
  std::uint8_t head[33];
  if (!file || std::fread(head, 1, sizeof head, file.get()) != sizeof head ||
      png_sig_cmp(head, 0, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
    return std::nullopt;
  return PngHeader{static_cast<std::uint32_t>(Get32(head + 16)),
                   static_cast<std::uint32_t>(Get32(head + 20)), head[25] == PNG_COLOR_TYPE_PALETTE};
}

void SetPngLevel(int level) { png_level.store(level, std::memory_order_relaxed); }

bool WriteIndexedPng(std::FILE* file, std::uint32_t width, std::uint32_t height,
                     const RowFill& fill, const std::array<Rgba, 256>& palette, std::string& error) {
  std::uint8_t plte[3 * 256];
  std::uint8_t alpha[256];
  std::size_t alphas = 0;  // a tRNS chunk runs up to the last entry that is not opaque
  for (int i = 0; i < 256; ++i) {
    plte[3 * i] = palette[i].r;
    plte[3 * i + 1] = palette[i].g;
    plte[3 * i + 2] = palette[i].b;
    alpha[i] = palette[i].a;
    if (alpha[i] != 255) alphas = static_cast<std::size_t>(i) + 1;
  }
  if (width == 0 || height == 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) {
    error = "PNG writing failed: a PNG cannot be " + std::to_string(width) + " x " +
            std::to_string(height) + " pixels";
    return false;
  }
  const int level = png_level.load(std::memory_order_relaxed);
  auto no_memory = [&] {
    error = "not enough memory to compress " + std::to_string(width) + " x " +
            std::to_string(height) + " pixels";
    return false;
  };
  PngSink out(file);
  auto write_failed = [&] {
    error = out.error() != 0 ? WriteFailedWords(out)
                             : std::string("PNG writing failed: compression failed");
    return false;
  };

  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::uint8_t ihdr[13];
  Put32(ihdr, width);
  Put32(ihdr + 4, height);
  ihdr[8] = 8;                         // bits per index
  ihdr[9] = 3;                         // colour type: palette
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filters, no interlace
  if (!(out.Put(kSignature, 8) && WriteChunk(out, "IHDR", ihdr, sizeof ihdr) &&
        WriteChunk(out, "PLTE", plte, sizeof plte) &&
        (alphas == 0 || WriteChunk(out, "tRNS", alpha, alphas))))
    return write_failed();

  // IDAT chunks of at most 1 MiB, well below the 2^31 - 1 a chunk may hold.
  constexpr std::size_t kIdatChunk = std::size_t{1} << 20;
  // Each row behind its filter-type byte 0.
  const std::size_t row_bytes = static_cast<std::size_t>(width) + 1;
  const bool whole = row_bytes <= kWholeIdatBytes / height;
  if (whole) {
    // Small enough to compress in one call, which libdeflate does fastest.
    std::vector<std::uint8_t> raw, idat;
    std::size_t idat_size = 0;
    try {
      raw.assign(row_bytes * height, 0);
      for (std::uint32_t y = 0; y < height; ++y)
        if (!fill(y, raw.data() + y * row_bytes + 1, error)) return false;
      const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
          libdeflate_alloc_compressor(level));
      if (!compressor) {
        error = "not enough memory to start the compressor";
        return false;
      }
      idat.resize(libdeflate_zlib_compress_bound(compressor.get(), raw.size()));
      idat_size = libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), idat.data(),
                                           idat.size());
    } catch (const std::bad_alloc&) {
      return no_memory();
    }
    if (idat_size == 0) {
      error = "PNG writing failed: compression failed";
      return false;
    }
    for (std::size_t at = 0; at < idat_size; at += kIdatChunk)
      if (!WriteChunk(out, "IDAT", idat.data() + at, std::min(kIdatChunk, idat_size - at)))
        return write_failed();
  } else {
    // Row by row through zlib's stream, a chunk written whenever the output
    // buffer is full.
    std::unique_ptr<std::uint8_t, grp::FreeDeleter> row(
        static_cast<std::uint8_t*>(std::calloc(row_bytes, 1)));
    std::unique_ptr<std::uint8_t, grp::FreeDeleter> compressed(
        static_cast<std::uint8_t*>(std::malloc(kIdatChunk)));
    if (!row || !compressed) return no_memory();
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK) return no_memory();
    const std::unique_ptr<z_stream, decltype(&deflateEnd)> ender(&z, &deflateEnd);
    z.next_out = compressed.get();
    z.avail_out = kIdatChunk;
    auto drain = [&](int flush) {
      for (;;) {
        const int status = deflate(&z, flush);
        if (status == Z_STREAM_ERROR) return false;
        if (z.avail_out == 0 || (flush == Z_FINISH && status == Z_STREAM_END)) {
          const std::size_t filled = kIdatChunk - z.avail_out;
          if (filled && !WriteChunk(out, "IDAT", compressed.get(), filled)) return false;
          z.next_out = compressed.get();
          z.avail_out = kIdatChunk;
          if (status == Z_STREAM_END) return true;
          continue;
        }
        if (z.avail_in == 0 && flush != Z_FINISH) return true;
      }
    };
    for (std::uint32_t y = 0; y < height; ++y) {
      if (!fill(y, row.get() + 1, error)) return false;
      // zlib's avail_in is 32 bits wide: a row of 2^32 bytes goes in parts.
      for (std::size_t at = 0; at < row_bytes;) {
        const std::size_t take = std::min<std::size_t>(row_bytes - at, 1u << 30);
        z.next_in = row.get() + at;
        z.avail_in = static_cast<uInt>(take);
        if (!drain(Z_NO_FLUSH)) return write_failed();
        at += take;
      }
    }
    if (!drain(Z_FINISH)) return write_failed();
  }
  if (!WriteChunk(out, "IEND", nullptr, 0) || !out.Flush()) return write_failed();
  return true;
}

bool WriteIndexedPng(std::FILE* file, std::uint32_t width, std::uint32_t height,
                     IndexedRows rows, const std::array<Rgba, 256>& palette, std::string& error) {
  return WriteIndexedPng(
      file, width, height,
      [&](std::uint32_t y, std::uint8_t* row, std::string&) {
        std::memcpy(row, rows.Row(y), width);
        return true;
      },
      palette, error);
}

bool WriteIndexedPng(const std::string& path, std::uint32_t width, std::uint32_t height,
                     IndexedRows rows, const std::array<Rgba, 256>& palette, std::string& error) {
  return WriteToPath(path, error, [&](std::FILE* file) {
    return WriteIndexedPng(file, width, height, rows, palette, error);
  });
}

bool WriteRgbaPng(const std::string& path, std::uint32_t width, std::uint32_t height,
                  const std::vector<std::uint8_t>& rgba, std::string& error) {
  bool opaque = true;
  for (std::size_t i = 3; i < rgba.size(); i += 4) opaque = opaque && rgba[i] == 255;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* base = rgba.data();
  std::size_t channels = 4;
  if (opaque) {
    rgb.reserve(rgba.size() / 4 * 3);
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i] + 3);
    base = rgb.data();
    channels = 3;
  }
  std::vector<const std::uint8_t*> row_pointers(height);
  for (std::uint32_t y = 0; y < height; ++y)
    row_pointers[y] = base + static_cast<std::size_t>(y) * width * channels;
  return WriteToPath(path, error, [&](std::FILE* file) {
    return WriteRows(file, width, height, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA,
                     nullptr, nullptr, 0, row_pointers, error);
  });
}

}  // namespace zedevgrp
